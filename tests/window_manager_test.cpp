// The window built hidden under a real window manager on the test's own
// display, watched on the screen from the program's start to its shown page:
// nothing of the window shows until its page has asked to be shown, and then
// the page shows, centred. The windowed probe's page paints itself red while
// it waits and green from two frames before it asks, so the screen tells a
// window seen too early (dark or red) from the page's first view (green).
#include "window_manager.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "probe_fixture.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr Rgb BARE{0, 0, 0};     // the screen with nothing on it
constexpr Rgb GREEN{0, 255, 0};  // the page's first view
constexpr int WIDTH = 560, HEIGHT = 400;

// One look at the screen where the window is (nothing else is on it).
Look look_at(Desktop& desktop, unsigned long window) {
  auto area = on_screen(desktop.geometry(window), desktop.screen_area());
  if (!area) return {};
  return look_at(desktop.screen(*area), *area, BARE, GREEN);
}

bool holds(const std::vector<std::string>& states, const std::string& state) {
  return std::find(states.begin(), states.end(), state) != states.end();
}

class UnderWindowManager : public ProbeTest {
 protected:
  std::unique_ptr<LiveProcess> paint_probe() { return patient_probe("paint"); }

  static Geometry centred() { return {(1280 - WIDTH) / 2, (1024 - HEIGHT) / 2, WIDTH, HEIGHT}; }

  // Looks at the screen again and again until the page shows whole (a
  // moment between looks leaves the display server to the program), and
  // returns what was wrong on the way: anything on the screen before the
  // page's first view or away from the centre, and a window without a pixel
  // that has the keyboard or shows in the taskbar or the pager.
  std::vector<std::string> follow(Clock::time_point started) {
    std::vector<std::string> faults;
    std::optional<unsigned long> window;
    int looks = 0;
    for (auto deadline = Clock::now() + 60s; Clock::now() < deadline;
         ++looks, std::this_thread::sleep_for(2ms)) {
      if (!window) window = desktop.find_window(TITLE, 0ms);
      if (!window) continue;
      check_hidden(*window, faults);
      Look look = look_at(desktop, *window);
      if (look.lit && (look.strangers > 0 || !inside(*look.lit, centred()))) {
        faults.push_back(describe(look, Clock::now() - started));
      }
      if (!faults.empty()) return faults;
      if (look.lit && look.lit->width == WIDTH && look.lit->height == HEIGHT) return faults;
    }
    faults.push_back("the page never showed whole in " + std::to_string(looks) + " looks");
    return faults;
  }

  // Its taskbar and pager states and the focus are read before its shape:
  // a window being shown gets its pixels first.
  void check_hidden(unsigned long window, std::vector<std::string>& faults) {
    auto states = desktop.window_manager_state(window);
    bool focused = desktop.has_focus(window);
    if (desktop.shows_pixels(window)) return;
    if (focused) faults.push_back("the window without a pixel has the keyboard");
    if (!holds(states, "_NET_WM_STATE_SKIP_TASKBAR") ||
        !holds(states, "_NET_WM_STATE_SKIP_PAGER")) {
      faults.push_back("the window without a pixel is in the taskbar or the pager");
    }
  }

  // Once shown: page_ready showed it (not the watchdog), and it has the
  // keyboard and is in the taskbar and the pager.
  void expect_shown_by_its_page(LiveProcess& process) {
    EXPECT_EQ(report(process, "painted"), json({{"ok", true}, {"value", nullptr}}));
    auto window = desktop.find_window(TITLE, 1s);
    ASSERT_TRUE(window);
    EXPECT_EQ(desktop.geometry(*window).x, centred().x);
    EXPECT_EQ(desktop.geometry(*window).y, centred().y);
    auto deadline = Clock::now() + STEP_LIMIT;
    auto in_sight = [&] {
      auto states = desktop.window_manager_state(*window);
      return desktop.has_focus(*window) && !holds(states, "_NET_WM_STATE_SKIP_TASKBAR") &&
             !holds(states, "_NET_WM_STATE_SKIP_PAGER");
    };
    while (!in_sight() && Clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(in_sight()) << "not focused, or still out of the taskbar or the pager";
  }
};

TEST_F(UnderWindowManager, NothingOfTheWindowShowsBeforeItsPageThenThePageCentred) {
  for (auto kind : {WindowManager::Kind::openbox, WindowManager::Kind::xfwm4}) {
    WindowManager manager(kind, xvfb.display(), scratch.path() / WindowManager::name(kind));
    for (int run = 1; run <= 2; ++run) {
      SCOPED_TRACE(std::string(WindowManager::name(kind)) + ", run " + std::to_string(run));
      auto started = Clock::now();
      auto process = paint_probe();
      EXPECT_EQ(follow(started), std::vector<std::string>{}) << process->stderr_text();
      expect_shown_by_its_page(*process);
    }
  }
}

TEST_F(UnderWindowManager, WindowMovedWhileHiddenShowsOnlyOnceBackAtTheCentre) {
  WindowManager manager(WindowManager::Kind::openbox, xvfb.display(), scratch.path() / "openbox");
  auto started = Clock::now();
  // Moved as soon as it is mapped: its page asks half a second later at the
  // earliest. Had it asked first, the page would show away from the centre.
  auto process = paint_probe();
  auto window = desktop.find_window(TITLE, STEP_LIMIT);
  ASSERT_TRUE(window) << process->stderr_text();
  desktop.move(*window, 0, 0);
  auto deadline = Clock::now() + STEP_LIMIT;
  while (desktop.geometry(*window).x != 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(desktop.geometry(*window).x, 0) << "the window manager did not move it";
  EXPECT_EQ(follow(started), std::vector<std::string>{}) << process->stderr_text();
  expect_shown_by_its_page(*process);
}

}  // namespace
