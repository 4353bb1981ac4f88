/*
 * Starts openbox, or xfwm4 under a dbus-run-session of its own with its compositor on, as a
 * process group whose HOME and XDG folders lie under the test's home and whose output goes to
 * window-manager.log there. The constructor then polls the display through a Desktop every 20 ms
 * until a window manager owns the screen, and for xfwm4 also the compositing selection, so a test
 * begins only on a finished desktop.
 */
#include "window_manager.hpp"

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "live_process.hpp"
#include "x11_desktop.hpp"

namespace testing_support {
namespace {

std::vector<std::string> command_of(WindowManager::Kind kind) {
  if (kind == WindowManager::Kind::openbox) return {"openbox", "--sm-disable"};
  return {"dbus-run-session", "--", "xfwm4", "--sm-client-disable", "--compositor=on"};
}

// Only xfwm4 must also be compositing; openbox is ready as soon as the window manager check
// passes.
bool ready(WindowManager::Kind kind, Desktop& desktop) {
  return desktop.window_manager_running() &&
         (kind != WindowManager::Kind::xfwm4 || desktop.compositing());
}

}  // namespace

const char* WindowManager::name(Kind kind) { return kind == Kind::openbox ? "openbox" : "xfwm4"; }

// A group of its own, so that its D-Bus session and settings daemon go with it.
WindowManager::WindowManager(Kind kind, const std::string& display,
                             const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  std::filesystem::path log = home / "window-manager.log";
  process_.emplace(command_of(kind),
                   merged_environment({{"DISPLAY", display},
                                       {"HOME", home.string()},
                                       {"XDG_CONFIG_HOME", (home / "config").string()},
                                       {"XDG_CACHE_HOME", (home / "cache").string()},
                                       {"XDG_DATA_HOME", (home / "data").string()},
                                       {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}}),
                   log);
  Desktop desktop(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready(kind, desktop)) {
    // A process that has already exited can never become ready, so this fails at once instead of
    // waiting out the 20 s.
    if (std::chrono::steady_clock::now() >= deadline || !process_->running()) {
      throw std::runtime_error(std::string(name(kind)) + " did not take the screen; see " +
                               log.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
