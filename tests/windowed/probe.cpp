// The program's windowed half as it runs, with test pages in place of the
// setup page: the core's own setup hook, commands and window-event handler
// on the real shell, plus one command of the test's, "report", whose
// arguments go to standard output with "at", the time they came in seconds
// of the system's monotonic clock. Window events are printed as well:
//   report <json>
//   event close_requested main [refused]
//   event destroyed main
// The page picks what it does from the server's manifest version, or from
// PROBE_MODE when that is set (the reply to its report of the state). A test
// may give the manifest's prefetch and the watchdog more time than the
// program's own 3 s and 3.5 s, in milliseconds in PROBE_PREFETCH_LIMIT_MS and
// PROBE_SHOW_FALLBACK_AFTER_MS.
#include <chrono>
#include <cstdio>
#include <cstdlib>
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

void report_event(shell::WindowEvent& event, setup::WorkFolder& work) {
  setup::handle_window_event(event, work);
  bool closing = event.kind == shell::WindowEvent::Kind::close_requested;
  print(std::string("event ") + (closing ? "close_requested " : "destroyed ") +
        event.window.label() + (event.close_prevented ? " refused" : ""));
}

setup::Settings probe_settings() {
  setup::Settings settings = setup::Settings::compiled();
  if (const char* limit = std::getenv("PROBE_PREFETCH_LIMIT_MS")) {
    settings.prefetch_limit = std::chrono::milliseconds(std::atol(limit));
  }
  if (const char* after = std::getenv("PROBE_SHOW_FALLBACK_AFTER_MS")) {
    settings.show_fallback_after = std::chrono::milliseconds(std::atol(after));
  }
  return settings;
}

}  // namespace

int main() {
  setup::Settings settings = probe_settings();
  shell::ShellConfig config = setup::build_shell_config();
  config.assets = &windowed_pages();
  auto run = std::make_shared<setup::WindowedRun>();
  auto app =
      setup::windowed_shell(settings, run)
          .commands([settings, run](shell::Invocation& call) {
            if (call.name() != "report") {
              return setup::dispatch_command(call, settings, run->work);
            }
            nlohmann::json report = call.arguments();
            report["at"] =
                std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
                    .count();
            print("report " + report.dump());
            // The test's own steering, where the manifest cannot give it.
            const char* mode = std::getenv("PROBE_MODE");
            call.resolve(mode != nullptr ? shell::Json(mode) : shell::Json());
            return true;
          })
          .window_events([run](shell::WindowEvent& event) { report_event(event, run->work); })
          .build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "windowed probe: %s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
