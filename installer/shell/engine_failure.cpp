// A web view whose engine cannot start its web process (its helper program
// ends at once): the engine reports that as a fatal error of its own and
// aborts the process right after, leaving the windows' data behind. The
// report reaches the shell first. While a window still waits for its first
// page, that is a setup that failed: the clean-up of an exit (the windows,
// whose destruction the program hears of, and the engine's processes), then
// "Failed to setup app: " with the engine's text. Any other fatal report
// goes on to the engine's abort as before.
#include <algorithm>

#include "platform/os.hpp"
#include "shell/internal.hpp"

namespace shell::detail {
namespace {

constexpr auto FATAL_REPORTS =
    static_cast<GLogLevelFlags>(G_LOG_LEVEL_ERROR | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION);

bool a_web_view_is_starting(const AppState& app) {
  return std::any_of(app.windows.begin(), app.windows.end(), [](const auto& window) {
    return window->view != nullptr && window->page == 0;
  });
}

void on_fatal_report(const gchar* domain, GLogLevelFlags level, const gchar* message,
                     gpointer data) {
  auto app = static_cast<std::weak_ptr<AppState>*>(data)->lock();
  if (app && app->main.on_main_thread() && a_web_view_is_starting(*app)) {
    std::string text = "Failed to setup app: the web view cannot start: ";
    text += message != nullptr ? message : "";
    clean_up(*app);
    os::fatal(text);
  }
  g_log_default_handler(domain, level, message, nullptr);
}

}  // namespace

void watch_engine_failure(const std::shared_ptr<AppState>& app) {
  // The engine reports in the default domain. The handler stays for the
  // process's life, as the application does.
  g_log_set_handler(nullptr, FATAL_REPORTS, on_fatal_report, new std::weak_ptr<AppState>(app));
}

}  // namespace shell::detail
