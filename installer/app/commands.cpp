#include "app/commands.hpp"

#include "app/choose_dir.hpp"
#include "app/install.hpp"
#include "app/installed.hpp"
#include "app/log.hpp"
#include "app/state.hpp"
#include "app/text.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

// Moves the whole call into a task that nothing waits for.
template <class Body>
void detach(shell::Invocation& call, Body body) {
  shell::AppHandle app = call.app();
  (void)app.spawn([call = std::move(call), body = std::move(body)]() mutable {
    body(std::move(call));
    return true;
  });
}

}  // namespace

bool dispatch_command(shell::Invocation& call, const Settings& settings) {
  const std::string& name = call.name();
  if (name == "setup_state") {
    detach(call, [settings](shell::Invocation call) {
      call.resolve(setup_state_json(setup_state(settings)));
    });
  } else if (name == "install") {
    detach(call, [settings](shell::Invocation call) { install(std::move(call), settings); });
  } else if (name == "choose_dir") {
    detach(call,
           [](shell::Invocation call) { call.resolve(choose_dir_json(choose_dir(call.app()))); });
  } else if (name == "page_ready") {
    page_ready(std::move(call));
  } else if (name == "exit_setup") {
    exit_setup(std::move(call));
  } else if (name == "open_launcher") {
    open_launcher(std::move(call));
  } else {
    return false;
  }
  return true;
}

void page_ready(shell::Invocation call) {
  if (auto window = call.app().window(MAIN_WINDOW_LABEL)) {
    (void)window->show();
    (void)window->focus();
  }
  call.resolve(nullptr);
}

void exit_setup(shell::Invocation call) {
  remove_work_dir_later();
  shell::AppHandle app = call.app();
  if (!app.request_exit(0)) {
    app.clean_up();
    os::exit_process(0);
  }
  call.resolve(nullptr);
}

void open_launcher(shell::Invocation call) {
  auto installed = read_installed();
  if (!installed) return call.reject("not installed");
  std::string program = join_path(installed->install_location, installed->main_binary_name);
  // Detached: neither waited for nor watched.
  auto started = os::start_detached(program, {}, installed->install_location);
  if (!started) {
    log("open: " + started.error());
    return call.reject(started.error());
  }
  call.resolve(nullptr);
}

void handle_window_event(shell::WindowEvent& event) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      if (SETUP_RUNNING.load()) event.prevent_close();
      break;
    case shell::WindowEvent::Kind::destroyed:
      if (event.window.label() == MAIN_WINDOW_LABEL) remove_work_dir_later();
      break;
  }
}

}  // namespace setup
