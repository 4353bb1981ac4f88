// The setup hook: the manifest prefetch, window "main" with the page, its
// window-manager attributes, and the watchdog that shows the window should
// the page never ask for it.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "app/settings.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"
#include "shell/shell.hpp"

namespace setup {

inline constexpr std::string_view MAIN_WINDOW_LABEL = "main";
inline constexpr std::string_view WINDOW_TITLE = "Orvanta Client Setup";
inline constexpr int WINDOW_WIDTH = 560, WINDOW_HEIGHT = 400;    // logical pixels
inline constexpr shell::Rgba WINDOW_BACKGROUND{15, 9, 13, 255};  // #0F090D
inline constexpr std::string_view WEBVIEW_DATA = "webview";

// Window-manager attributes and their values.
inline constexpr std::uint32_t DWMWA_WINDOW_CORNER_PREFERENCE = 33;
inline constexpr std::uint32_t DWMWA_BORDER_COLOR = 34;
inline constexpr std::uint32_t BORDER_COLOR = 0x00262129;  // red 41, green 33, blue 38
inline constexpr std::uint32_t DWMWCP_ROUND = 2;

inline constexpr std::chrono::milliseconds SHOW_POLL_INTERVAL{100};

// What the windowed setup's handlers share for as long as the program runs.
struct WindowedRun {
  WorkFolder work;
  std::optional<os::EndingSignals> ending;  // set up by the setup hook; ends before the folder
};

// Window "main" as the page is shown in it, with its data in the work folder.
shell::WindowProperties main_window_properties(const std::string& work_folder);

// Called once by the shell on the main thread before any window exists.
Status prepare_shell(shell::AppHandle app, const Settings& settings, WindowedRun& run);

// The watchdog's body: shows the window `after` its start (the settings'
// SHOW_FALLBACK_AFTER) unless it was seen visible first; never asks for the
// focus.
void show_window_fallback(const shell::Window& window, std::chrono::milliseconds after);

}  // namespace setup
