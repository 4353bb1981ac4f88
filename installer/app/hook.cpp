#include "app/hook.hpp"

#include <system_error>
#include <thread>

#include "app/state.hpp"
#include "app/text.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"

namespace setup {

shell::WindowProperties main_window_properties(const std::string& work_folder) {
  shell::WindowProperties window;
  window.label = MAIN_WINDOW_LABEL;
  window.page = "index.html";
  window.title = WINDOW_TITLE;
  window.width = WINDOW_WIDTH;
  window.height = WINDOW_HEIGHT;
  window.resizable = false;
  window.maximizable = false;
  window.visible = false;
  window.decorations = false;
  window.shadow = true;
  window.centered = true;
  window.background = WINDOW_BACKGROUND;
  window.webview_background = WINDOW_BACKGROUND;
  window.data_dir = join_path(work_folder, WEBVIEW_DATA);
  return window;
}

Status prepare_shell(shell::AppHandle app, const Settings& settings, WindowedRun& run) {
  SetupJsonTask prefetch = app.spawn([settings] { return prefetch_setup_json(settings); });
  {
    auto slot = pending_setup_json();
    slot.task() = std::move(prefetch);  // an older handle would be detached
  }
  // Ended from outside, the program takes the web view's processes and then
  // its work folder with it, as its window's end does.
  auto ending = os::EndingSignals::watch([app, &run] {
    app.clean_up();
    remove_work_dir_later(run.work);
  });
  if (ending) run.ending.emplace(std::move(ending).value());
  // The web view keeps its data in the work folder: ours alone, as in
  // download_setup, since the temporary folder is shared with other users.
  auto folder = run.work.make();
  if (!folder) return error("work folder: " + folder.error());
  auto window = app.build_window(main_window_properties(folder.value()));
  if (!window) return window.failure();
  if (auto handle = window->native_handle()) {
    (void)os::set_window_attribute(handle.value(), DWMWA_BORDER_COLOR, BORDER_COLOR);
    (void)os::set_window_attribute(handle.value(), DWMWA_WINDOW_CORNER_PREFERENCE, DWMWCP_ROUND);
  }
  try {
    std::thread(show_window_fallback, window.value(), settings.show_fallback_after).detach();
  } catch (const std::system_error&) {
    os::fatal("failed to spawn thread");
  }
  return {};
}

void show_window_fallback(const shell::Window& window, std::chrono::milliseconds after) {
  auto start = os::monotonic_now();
  while (os::monotonic_now() - start < after) {
    std::this_thread::sleep_for(SHOW_POLL_INTERVAL);
    auto visible = window.is_visible();
    if (visible && visible.value()) return;
  }
  (void)window.show();
}

}  // namespace setup
