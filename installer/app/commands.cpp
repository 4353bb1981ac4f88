#include "app/commands.hpp"

#include <memory>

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

// Moves the whole call into a task that nothing waits for. When the runtime
// has no thread for it, `refused` answers the call here, with the reason.
template <class Body, class Refused>
void detach(shell::Invocation& call, Body body, Refused refused) {
  shell::AppHandle app = call.app();
  auto held = std::make_shared<shell::Invocation>(std::move(call));
  auto task = app.spawn([held, body = std::move(body)]() mutable {
    body(std::move(*held));
    return true;
  });
  if (auto why = task.refused()) refused(std::move(*held), *why);
}

// Without a thread of its own the state goes without the manifest, which
// would wait on the network here.
void setup_state_refused(shell::Invocation call, const std::string& why) {
  call.resolve(setup_state_json(setup_state_with(error(why))));
}

void choose_dir_refused(shell::Invocation call, const std::string& why) {
  log("choose_dir: " + why);
  call.resolve(nullptr);
}

}  // namespace

bool dispatch_command(shell::Invocation& call, const Settings& settings, WorkFolder& work) {
  const std::string& name = call.name();
  if (name == "setup_state") {
    detach(
        call,
        [settings](shell::Invocation call) {
          call.resolve(setup_state_json(setup_state(settings)));
        },
        setup_state_refused);
  } else if (name == "install") {
    // The folder outlives every command: the shell's handlers hold it.
    detach(
        call,
        [settings, &work](shell::Invocation call) { install(std::move(call), settings, work); },
        install_refused);
  } else if (name == "choose_dir") {
    detach(
        call, [](shell::Invocation call) { call.resolve(choose_dir_json(choose_dir(call.app()))); },
        choose_dir_refused);
  } else if (name == "page_ready") {
    page_ready(std::move(call));
  } else if (name == "exit_setup") {
    exit_setup(std::move(call), work);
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

void exit_setup(shell::Invocation call, WorkFolder& work) {
  remove_work_dir_later(work);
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

void handle_window_event(shell::WindowEvent& event, WorkFolder& work) {
  switch (event.kind) {
    case shell::WindowEvent::Kind::close_requested:
      if (SETUP_RUNNING.load()) event.prevent_close();
      break;
    case shell::WindowEvent::Kind::destroyed:
      if (event.window.label() == MAIN_WINDOW_LABEL) remove_work_dir_later(work);
      break;
  }
}

}  // namespace setup
