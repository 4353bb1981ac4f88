// The windowed probe from a terminal of a Wayland session, on a compositor of
// the test's own (sway), in both forms that such a session comes in: with
// XWayland beside the compositor, where the window is the X11 one, and
// without, where it is the compositor's own. What counts is what the
// compositor shows: its window tree and its screen. The probe's page paints
// itself red while it waits and green from two frames before it asks to be
// shown, so the screen tells a window seen too early from the page.
#include <gtest/gtest.h>

#include <algorithm>

#include "probe_fixture.hpp"
#include "sway.hpp"
#include "x11_desktop.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr Rgb GREEN{0, 255, 0};  // the page's first view
constexpr Geometry CENTRED{(1280 - 560) / 2, (1024 - 400) / 2, 560, 400};

struct Form {
  Sway::Form form;
  const char* name;
  const char* shell;  // the kind of window that the program makes there
};
constexpr Form FORMS[] = {{Sway::Form::with_xwayland, "with XWayland", "xwayland"},
                          {Sway::Form::wayland_only, "Wayland only", "xdg_shell"}};

// The session's variables as a terminal of it has them: WAYLAND_DISPLAY
// always, DISPLAY beside XWayland, GDK_BACKEND never.
struct Session {
  explicit Session(Sway::Form form) : sway(form) {}
  Sway sway;
  Rgb bare = sway.screenshot().pixels.front();  // its screen with nothing on it
  ScopedEnv variables[3] = {{"WAYLAND_DISPLAY", sway.wayland_display()},
                            {"DISPLAY", sway.x_display()},
                            {"GDK_BACKEND", std::nullopt}};
};

std::vector<View> windows_titled(Sway& sway, const std::string& title) {
  std::vector<View> found = sway.views();
  std::erase_if(found, [&](const View& view) { return view.name != title; });
  return found;
}

class OnWayland : public WithProbe<SetupMachine> {
 protected:
  // Looks at the compositor's tree and screen again and again until the page
  // shows whole, and returns what was wrong on the way: anything on the
  // screen but the page's first view (a frame, an empty or red window), and
  // a window in the tree that shows nothing of its page.
  std::vector<std::string> follow(Session& session, Clock::time_point started) {
    Sway& sway = session.sway;
    std::vector<std::string> faults;
    int looks = 0;
    for (auto deadline = Clock::now() + STEP_LIMIT; Clock::now() < deadline; ++looks) {
      auto windows = windows_titled(sway, TITLE);
      Screenshot shot = sway.screenshot();
      Look look = look_at(shot.pixels, shot.area, session.bare, GREEN);
      if (look.lit && look.strangers > 0) faults.push_back(describe(look, Clock::now() - started));
      for (const View& window : windows) {
        if (!look.lit || !inside(window.rect, *look.lit)) {
          faults.push_back("in the tree with nothing of its page on the screen" +
                           std::string(window.focused ? ", with the keyboard" : ""));
        }
      }
      if (!faults.empty()) return faults;
      if (look.lit && look.lit->width == CENTRED.width && look.lit->height == CENTRED.height) {
        return faults;
      }
    }
    faults.push_back("the page never showed whole in " + std::to_string(looks) + " looks");
    return faults;
  }

  // The page showed it, and the compositor draws nothing around it.
  void expect_shown_frameless(Session& session, LiveProcess& process, const Form& form) {
    Sway& sway = session.sway;
    EXPECT_EQ(report(process, "painted"), json({{"ok", true}, {"value", nullptr}}));
    auto windows = windows_titled(sway, TITLE);
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0].shell, form.shell);
    EXPECT_TRUE(windows[0].border == "none" || windows[0].border == "csd") << windows[0].border;
    EXPECT_EQ(windows[0].rect, CENTRED);
    Screenshot shot = sway.screenshot();
    Look look = look_at(shot.pixels, shot.area, session.bare, GREEN);
    EXPECT_EQ(look.lit, CENTRED) << describe(look, {});
    EXPECT_TRUE(wait_until([&] {
      auto now = windows_titled(sway, TITLE);
      return now.size() == 1 && now[0].focused;
    })) << "the page asked for the keyboard";
  }

  // The probe's page after its first view: each key that reaches it opens
  // the folder picker and is reported.
  std::vector<std::string> keys_reported(LiveProcess& process) {
    std::vector<std::string> keys;
    for (const auto& line : process.lines()) {
      if (!line.starts_with("report ")) continue;
      json report = json::parse(line.substr(7));
      if (report.contains("key")) keys.push_back(report["key"]);
    }
    return keys;
  }

  bool wait_for_key(LiveProcess& process, const std::string& key) {
    return process
        .wait_for_line([&](const std::string& line) {
          return line.starts_with("report ") && json::parse(line.substr(7)).value("key", "") == key;
        })
        .has_value();
  }
};

TEST_F(OnWayland, NothingShowsBeforeThePageThenThePageFramelessAndCentred) {
  for (const Form& form : FORMS) {
    SCOPED_TRACE(form.name);
    Session session(form.form);
    auto started = Clock::now();
    auto process = patient_probe("paint");
    EXPECT_EQ(follow(session, started), std::vector<std::string>{})
        << process->stderr_text() << session.sway.log();
    expect_shown_frameless(session, *process, form);
  }
}

// Change opens the picker over the window: owned by it, titled as the
// product, and modal. An X11 window says so to the compositor; a native one
// cannot (Wayland has no word for it), so there the keys tell: typed into the
// window while the picker is open, they go to the picker, never to the page,
// which cannot open a second picker.
TEST_F(OnWayland, PickerIsOwnedByTheWindowTitledAndModal) {
  for (const Form& form : FORMS) {
    SCOPED_TRACE(form.name);
    Session session(form.form);
    Sway& sway = session.sway;
    auto process = patient_probe("keys");
    ASSERT_EQ(report(*process, "painted"), json({{"ok", true}, {"value", nullptr}}))
        << process->stderr_text();
    std::vector<View> main;
    ASSERT_TRUE(wait_until([&] {
      main = windows_titled(sway, TITLE);
      return main.size() == 1 && main[0].focused;
    }));

    sway.key("F8");
    std::optional<View> picker;
    ASSERT_TRUE(wait_until([&] {
      for (const View& view : sway.views()) {
        if (view.id != main[0].id) picker = view;
      }
      return picker.has_value();
    })) << process->stderr_text();
    EXPECT_EQ(picker->name, TITLE);
    EXPECT_EQ(picker->shell, form.shell);
    if (picker->x11_window) {
      EXPECT_EQ(picker->transient_for, main[0].x11_window);
      auto states = Desktop(*sway.x_display()).window_manager_state(*picker->x11_window);
      EXPECT_TRUE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MODAL") != states.end());
      sway.command(picker->id, "kill");
      EXPECT_EQ(report(*process, "chosen"), json({{"ok", true}, {"value", nullptr}}));
      continue;
    }
    // The compositor floats a window that has a parent, and tiles one without.
    EXPECT_TRUE(picker->floating) << "tiled as a window of its own";

    // A key typed into the window goes to the picker; then the picker is
    // closed, as its close button closes it. Both reach the program in the
    // order sent, through the compositor.
    sway.command(main[0].id, "focus");
    sway.key("F8");
    sway.command(picker->id, "kill");
    EXPECT_EQ(report(*process, "chosen"), json({{"ok", true}, {"value", nullptr}}));
    ASSERT_TRUE(wait_until([&] {
      auto views = sway.views();
      return std::none_of(views.begin(), views.end(),
                          [&](const View& view) { return view.id == picker->id; });
    }));
    EXPECT_EQ(sway.views().size(), 1u) << "a second picker";

    // Closed, it leaves the keyboard to the page again.
    sway.command(main[0].id, "focus");
    sway.key("F9");
    ASSERT_TRUE(wait_for_key(*process, "F9")) << process->stderr_text();
    EXPECT_EQ(keys_reported(*process), (std::vector<std::string>{"F8", "F9"}))
        << "the key typed while the picker was open reached the page";
  }
}

}  // namespace
