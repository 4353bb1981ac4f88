// One windowed start for bench/window_start.py: the program's own start-up
// (configuration thread, shell, setup hook, window "main" with the real
// page, the core's commands) against the manifest at BASE. It prints the
// monotonic clock in milliseconds at each step, one "name ms" line each, and
// ends once the page has asked to be shown:
//   main config toolkit hook window state-asked state-answered arrival shown
// Usage: window_start BASE
#include <chrono>
#include <cstdio>
#include <string>

#include "app/commands.hpp"
#include "app/hook.hpp"
#include "app/state.hpp"
#include "app/windowed.hpp"

namespace {

void mark(const char* name) {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  std::printf("%s %.3f\n", name, std::chrono::duration<double, std::milli>(now).count());
  std::fflush(stdout);
}

bool timed_command(shell::Invocation& call, const setup::Settings& settings,
                   setup::WorkFolder& work) {
  if (call.name() == "setup_state") {
    mark("state-asked");
    shell::AppHandle app = call.app();
    (void)app.spawn([call = std::move(call), settings]() mutable {
      auto state = setup::setup_state_json(setup::setup_state(settings));
      mark("state-answered");
      call.resolve(state);
      return 0;
    });
    return true;
  }
  if (call.name() != "page_ready") return setup::dispatch_command(call, settings, work);
  mark("arrival");  // the page adds the arrival's class right before it asks
  shell::AppHandle app = call.app();
  setup::page_ready(std::move(call));
  mark("shown");
  (void)app.request_exit(0);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  mark("main");
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_start BASE\n");
    return 2;
  }
  setup::Settings settings = setup::Settings::compiled();
  settings.download_base = argv[1];
  shell::ShellConfig config = setup::build_shell_config();
  mark("config");
  auto run = std::make_shared<setup::WindowedRun>();
  auto app = setup::windowed_shell(settings, run)
                 .commands([settings, run](shell::Invocation& call) {
                   return timed_command(call, settings, run->work);
                 })
                 .setup([settings, run](shell::AppHandle app) {
                   mark("hook");
                   Status prepared = setup::prepare_shell(app, settings, *run);
                   mark("window");
                   return prepared;
                 })
                 .build(std::move(config));
  mark("toolkit");
  if (!app) {
    std::fprintf(stderr, "window_start: %s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
