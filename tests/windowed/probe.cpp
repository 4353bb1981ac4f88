// The program's windowed half as it runs, with test pages in place of the
// setup page: the core's own setup hook, commands and window-event handler
// on the real shell, plus one command of the test's, "report", whose
// arguments go to standard output. Window events are printed as well:
//   report <json>
//   event close_requested main [refused]
//   event destroyed main
// The page picks what it does from the server's manifest version.
//
//   windowed-probe [--show-fallback-after MS]   (the watchdog's time)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/commands.hpp"
#include "app/settings.hpp"
#include "app/windowed.hpp"
#include "config/shell_config.hpp"

const shell::AssetStore& windowed_pages();

namespace {

void print(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

void report_event(shell::WindowEvent& event) {
  setup::handle_window_event(event);
  bool closing = event.kind == shell::WindowEvent::Kind::close_requested;
  print(std::string("event ") + (closing ? "close_requested " : "destroyed ") +
        event.window.label() + (event.close_prevented ? " refused" : ""));
}

}  // namespace

int main(int argc, char** argv) {
  setup::Settings settings = setup::Settings::compiled();
  if (argc == 3 && std::strcmp(argv[1], "--show-fallback-after") == 0) {
    settings.show_fallback_after = std::chrono::milliseconds(std::atol(argv[2]));
  }
  shell::ShellConfig config = setup::build_shell_config();
  config.assets = &windowed_pages();
  auto app = setup::windowed_shell(settings)
                 .commands([settings](shell::Invocation& call) {
                   if (call.name() != "report") return setup::dispatch_command(call, settings);
                   print("report " + call.arguments().dump());
                   call.resolve(nullptr);
                   return true;
                 })
                 .window_events(report_event)
                 .build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "windowed probe: %s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
