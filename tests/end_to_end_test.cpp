// The real program with its real page on an Xvfb display, driven as a user
// drives it: pointer clicks and keys on the window, the loopback download
// server and the fake product setup. Each stage is saved as a screenshot
// under the build folder.
//
// The page cannot be read as text here; what it shows is told by the colours
// at the places its style sheet gives its parts in the 560 x 400 window.
#include <gtest/gtest.h>

#include <algorithm>

#include "folder_picker.hpp"
#include "windowed_fixture.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

struct Point {
  int x, y;
};

// Where the page's parts are, in window coordinates.
constexpr Point INSTALL_BUTTON{280, 279};
constexpr Point INSTALL_BUTTON_FACE{200, 266};  // left of its label, above the bar
constexpr Point OPTIONS_LINK{280, 368};
constexpr Point CHANGE_BUTTON{443, 166};
constexpr Point SHORTCUT_SWITCH_TRACK{448, 220};
constexpr Point DONE_BUTTON{280, 284};
constexpr Point NAME_FIRST_WORD{220, 181};
constexpr Point TAGLINE_START{205, 216}, TAGLINE_END{355, 216};
constexpr Geometry NAME_AND_TAGLINE{160, 160, 240, 70};
constexpr int BAR_Y = 279, BAR_LEFT = 180, BAR_WIDTH = 200;
constexpr Geometry LINE{150, 206, 260, 21};
constexpr Geometry OPTIONS_LINK_AREA{230, 356, 100, 24};
constexpr Geometry CLOSE_BUTTON_AREA{520, 12, 28, 28};

// Just outside each control's edge, where its keyboard focus ring (a 3-pixel
// spread of the leaf colour) shows and nothing else of its view is drawn.
enum class View { home, options, both };
struct Ring {
  const char* control;
  View view;
  Point at;
};
constexpr Ring RINGS[] = {
    {"close", View::both, {534, 10}},      {"install", View::home, {280, 255}},
    {"more", View::home, {280, 352}},      {"change", View::options, {443, 150}},
    {"switch", View::options, {461, 207}}, {"done", View::options, {280, 265}}};

constexpr Rgb LEAF{247, 124, 175};  // the button, the bar's fill, the switch
constexpr Rgb LEAF_HOVER{249, 141, 186};
constexpr Rgb DANGER{255, 143, 152};  // a failure line

bool near(Rgb seen, Rgb wanted, int tolerance = 24) {
  return std::abs(seen.red - wanted.red) <= tolerance &&
         std::abs(seen.green - wanted.green) <= tolerance &&
         std::abs(seen.blue - wanted.blue) <= tolerance;
}

// The page has no blue: the engine's selection colour.
bool bluish(Rgb seen) { return seen.blue >= seen.red + 25 && seen.blue >= seen.green + 10; }

// The leaf colour, also faded over the dark background; grey is not.
bool pinkish(Rgb seen) { return seen.red > seen.green + 40; }

class EndToEnd : public WindowedTest {
 protected:
  fs::path release = scratch.path() / "release";
  fs::path default_folder = data / "Orvanta Client";
  fs::path shortcut = desktop_dir / "Orvanta Client.lnk";
  // The folder picker's keys follow its labels: untranslated ones.
  ScopedEnv untranslated{"LC_ALL", "C.UTF-8"};

  // The program against a server with these routes, its window found and
  // its page at rest.
  void open_setup(const json& served) {
    serve_routes(served);
    process_ = start(PROGRAM);
    auto window = desktop.find_window(TITLE, STEP_LIMIT);
    ASSERT_TRUE(window) << process_->stderr_text();
    window_ = *window;
    ASSERT_TRUE(wait_shown(window_));
    place_ = desktop.geometry(window_);
    // The arrival has played: the button's face shows, and the close
    // button, which comes in last, together with the Options link, stands
    // (nearly) in its full grey.
    ASSERT_TRUE(wait_until([&] { return button_shown(); })) << process_->stderr_text();
    ASSERT_TRUE(wait_until([&] { return brightest(CLOSE_BUTTON_AREA) > 450; }));
    screenshot("ready");
  }

  Rgb at(Point point) { return desktop.pixel(window_, point.x, point.y); }
  // The Install button and the bar share their place; the bar is read once
  // the button has faded.
  bool button_shown() { return near(at(INSTALL_BUTTON_FACE), LEAF); }
  bool button_gone() { return !pinkish(at(INSTALL_BUTTON_FACE)); }
  void click(Point point) { desktop.click(place_.x + point.x, place_.y + point.y); }

  // The controls of the view shown whose focus ring shows now.
  std::vector<std::string> rings() {
    View view = options_shown() ? View::options : View::home;
    std::vector<std::string> shown;
    for (const Ring& ring : RINGS) {
      if ((ring.view == view || ring.view == View::both) && pinkish(at(ring.at))) {
        shown.push_back(ring.control);
      }
    }
    return shown;
  }
  // Presses the key, then waits until exactly that control shows its ring
  // (none: until no ring shows).
  bool key_rings(const std::string& key, std::optional<std::string> control) {
    desktop.key(key);
    auto wanted = control ? std::vector<std::string>{*control} : std::vector<std::string>{};
    bool seen = wait_until([&] { return rings() == wanted; });
    if (!seen) {
      ADD_FAILURE() << key << " for " << control.value_or("nothing") << ": rings "
                    << ::testing::PrintToString(rings());
    }
    return seen;
  }
  bool switch_on() { return near(at(SHORTCUT_SWITCH_TRACK), LEAF); }
  // The switch's track, on or off, stands where the home view has nothing.
  bool options_shown() {
    Rgb track = at(SHORTCUT_SWITCH_TRACK);
    return track.red + track.green + track.blue > 120;
  }

  // How far the bar's fill reaches, as a share of its width, seen along its
  // middle row. The fill is pink, also while the bar fades out at the end;
  // its track is grey.
  double bar_reach() {
    auto row = desktop.pixels(window_, {BAR_LEFT, BAR_Y, BAR_WIDTH, 1});
    auto last = std::find_if(row.rbegin(), row.rend(), pinkish);
    return static_cast<double>(row.rend() - last) / BAR_WIDTH;
  }

  bool any_near(Geometry area, Rgb colour, int tolerance = 24) {
    auto seen = desktop.pixels(window_, area);
    return std::any_of(seen.begin(), seen.end(),
                       [&](Rgb pixel) { return near(pixel, colour, tolerance); });
  }

  // The brightest pixel there, as red + green + blue.
  int brightest(Geometry area) {
    int most = 0;
    for (Rgb pixel : desktop.pixels(window_, area)) {
      most = std::max(most, pixel.red + pixel.green + pixel.blue);
    }
    return most;
  }
  // Anything drawn there, on the dark background.
  bool lit(Geometry area) { return brightest(area) > 210; }

  bool save_screenshot(const std::string& stage, std::optional<unsigned long> window = {}) {
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    fs::create_directories(SCREENSHOTS);
    std::string name = std::string(test->name()) + "-" + stage + ".png";
    return desktop.save_png(window.value_or(window_), (fs::path(SCREENSHOTS) / name).string());
  }
  void screenshot(const std::string& stage, std::optional<unsigned long> window = {}) {
    EXPECT_TRUE(save_screenshot(stage, window)) << stage;
  }

  // The setup has been started: it wrote down its arguments.
  bool wait_setup_started() {
    return wait_until([&] { return !lines_of(setup_record).empty(); });
  }
  void let_the_setup_end() { std::ofstream(release).put('\n'); }

  // The end of every successful install: the launcher starts in the folder,
  // the program ends with 0.
  void expect_launched_from(const fs::path& folder) {
    EXPECT_TRUE(wait_until([&] { return !lines_of(launcher_record).empty(); }))
        << process_->stderr_text();
    EXPECT_EQ(lines_of(launcher_record), std::vector<std::string>{folder.string()});
    EXPECT_EQ(process_->wait_exit(), 0) << process_->stderr_text();
  }

  std::size_t setup_requests() const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) count += request["path"] == SETUP_PATH;
    return count;
  }

  void register_installed(const fs::path& folder, const std::string& version) {
    fs::create_directories(folder);
    std::ofstream(folder / "orvanta-launcher.exe") << "old launcher";
    register_product({{"InstallLocation", folder.string()},
                      {"MainBinaryName", "orvanta-launcher.exe"},
                      {"DisplayVersion", version}});
  }

  std::unique_ptr<LiveProcess> process_;
  unsigned long window_ = 0;
  Geometry place_;
};

TEST_F(EndToEnd, FreshInstallThroughInstall) {
  ScopedEnv hold("FAKE_SETUP_HOLD", release.string());
  open_setup(routes({{"version", "2026.1004.14"}}));
  click(INSTALL_BUTTON);

  ASSERT_TRUE(wait_setup_started());
  // The setup has written the whole product and waits: the button has made
  // way for the bar, which stands at 0.94.
  EXPECT_TRUE(wait_until([&] { return button_gone() && bar_reach() > 0.9; })) << bar_reach();
  EXPECT_LT(bar_reach(), 0.97);
  screenshot("installing");
  EXPECT_EQ(lines_of(setup_record),
            (std::vector<std::string>{"/S", "/D=" + default_folder.string()}));

  let_the_setup_end();
  // The page then shows the full bar for 320 ms before the window leaves. A
  // loaded machine may never present that frame (seen: the bar going from
  // 0.95 straight to the leaving window), so it is kept when seen and not
  // required; that the page gets the 1 is the install tests' to show.
  if (wait_until([&] { return bar_reach() > 0.98 || !desktop.exists(window_); })) {
    (void)save_screenshot("done");
  }

  expect_launched_from(default_folder);
  EXPECT_TRUE(fs::exists(default_folder / "orvanta-launcher.exe"));
  EXPECT_EQ(messages().back(), "installed");
  EXPECT_TRUE(fs::exists(shortcut)) << "the switch is on";
  EXPECT_TRUE(wait_until([&] { return !work_folder(); })) << "work folder left behind";
}

// The product's setup makes its desktop shortcut; switched off on a fresh
// install, it is gone afterwards.
TEST_F(EndToEnd, ShortcutSwitchedOffIsGoneAfterTheInstall) {
  open_setup(routes({{"version", "2026.1004.14"}}));
  click(OPTIONS_LINK);
  ASSERT_TRUE(wait_until([&] { return near(at(SHORTCUT_SWITCH_TRACK), LEAF); }));
  click(SHORTCUT_SWITCH_TRACK);
  ASSERT_TRUE(wait_until([&] { return !pinkish(at(SHORTCUT_SWITCH_TRACK)); }));
  click(DONE_BUTTON);
  ASSERT_TRUE(wait_until([&] { return button_shown(); }));
  click(INSTALL_BUTTON);

  expect_launched_from(default_folder);
  EXPECT_EQ(messages().back(), "installed");
  EXPECT_FALSE(fs::exists(shortcut));
}

// A word double-clicked and a line dragged over select nothing: no text is
// marked in the engine's blue once a later change, the Install button's
// hover colour, is on the screen.
TEST_F(EndToEnd, NoTextCanBeSelected) {
  open_setup(routes({{"version", "2026.1004.14"}}));
  click(NAME_FIRST_WORD);
  click(NAME_FIRST_WORD);
  desktop.move_pointer(place_.x + TAGLINE_START.x, place_.y + TAGLINE_START.y);
  desktop.button(1, true);
  desktop.move_pointer(place_.x + TAGLINE_END.x, place_.y + TAGLINE_END.y);
  desktop.button(1, false);
  desktop.move_pointer(place_.x + INSTALL_BUTTON.x, place_.y + INSTALL_BUTTON.y);
  ASSERT_TRUE(wait_until([&] { return near(at(INSTALL_BUTTON_FACE), LEAF_HOVER, 6); }));
  auto seen = desktop.pixels(window_, NAME_AND_TAGLINE);
  EXPECT_EQ(std::count_if(seen.begin(), seen.end(), bluish), 0);
  screenshot("after-selecting");
}

TEST_F(EndToEnd, UpdateKeepsTheInstalledFolder) {
  fs::path installed = scratch.path() / "Old Place" / "Orvanta Client";
  register_installed(installed, "2026.1001.9");
  open_setup(routes({{"version", "2026.1004.14"}}));
  // An installed product hides the Options link.
  EXPECT_FALSE(lit(OPTIONS_LINK_AREA));
  click(INSTALL_BUTTON);  // labelled "Update"

  expect_launched_from(installed);
  EXPECT_EQ(lines_of(setup_record),
            (std::vector<std::string>{"/S", "/UPDATE", "/D=" + installed.string()}));
  EXPECT_GT(fs::file_size(installed / "orvanta-launcher.exe"), 1000u) << "the new binary";
  EXPECT_FALSE(fs::exists(default_folder));
}

TEST_F(EndToEnd, FolderChosenThroughChangeIsInstalledInto) {
  fs::create_directories(data / "Games");
  open_setup(routes({{"version", "2026.1004.14"}}));
  ASSERT_TRUE(lit(OPTIONS_LINK_AREA));
  click(OPTIONS_LINK);
  ASSERT_TRUE(wait_until([&] { return switch_on(); }));
  // The link hides at once; the focus it had moves on without a ring.
  EXPECT_TRUE(wait_until([&] { return !lit(OPTIONS_LINK_AREA); }));
  EXPECT_EQ(rings(), std::vector<std::string>{});
  screenshot("options");

  click(CHANGE_BUTTON);
  auto picker = FolderPicker::wait(desktop, window_, STEP_LIMIT);
  ASSERT_TRUE(picker) << process_->stderr_text();
  // The picker starts in the default folder's parent; its first folder is
  // the one made above.
  ASSERT_TRUE(picker->select_first_folder(STEP_LIMIT));
  screenshot("picker", picker->window());
  picker->choose();
  ASSERT_TRUE(wait_until([&] { return !desktop.exists(picker->window()); }));
  fs::path chosen = data / "Games" / "Orvanta Client";
  // Drawn again where the picker was.
  ASSERT_TRUE(wait_until([&] { return near(at(SHORTCUT_SWITCH_TRACK), LEAF); }));

  click(DONE_BUTTON);
  ASSERT_TRUE(wait_until([&] { return button_shown(); }));
  click(INSTALL_BUTTON);
  expect_launched_from(chosen);
  EXPECT_EQ(lines_of(setup_record), (std::vector<std::string>{"/S", "/D=" + chosen.string()}));
  EXPECT_TRUE(fs::exists(chosen / "orvanta-launcher.exe"));
  EXPECT_FALSE(fs::exists(default_folder));
}

TEST_F(EndToEnd, FailedDownloadShowsItsLineAndTryAgainWorksOnceTheServerIsBack) {
  json served = routes({{"version", "2026.1004.14"}});
  json unavailable = served;
  unavailable[SETUP_PATH] = {{"status", 503}, {"body", "busy"}};
  open_setup(unavailable);
  click(INSTALL_BUTTON);

  // "Couldn't download." is the page's line for a reason that begins
  // "download:": the log names the reason, the screen the failure line and
  // the button back in place, labelled "Try again".
  EXPECT_TRUE(wait_for_log("install failed: download: ")) << log();
  EXPECT_TRUE(wait_until([&] { return any_near(LINE, DANGER, 30); }));
  EXPECT_TRUE(wait_until([&] { return button_shown(); }));
  screenshot("failed");

  server.set_routes(served);
  click(INSTALL_BUTTON);
  expect_launched_from(default_folder);
  EXPECT_EQ(setup_requests(), 2u);
  EXPECT_EQ(messages().back(), "installed");
}

TEST_F(EndToEnd, CloseIsRefusedWhileTheSetupRuns) {
  ScopedEnv hold("FAKE_SETUP_HOLD", release.string());
  open_setup(routes({{"version", "2026.1004.14"}}));
  click(INSTALL_BUTTON);
  ASSERT_TRUE(wait_setup_started());

  desktop.request_close(window_);
  // Two answered pings: the toolkit has read and handled the close request.
  ASSERT_TRUE(desktop.ping(window_, STEP_LIMIT));
  ASSERT_TRUE(desktop.ping(window_, STEP_LIMIT));
  EXPECT_TRUE(desktop.exists(window_));
  EXPECT_TRUE(desktop.shows_pixels(window_)) << "still shown";
  screenshot("close-refused");

  let_the_setup_end();
  expect_launched_from(default_folder);
}

// Tab goes round the controls that the view shows, and nothing else: no
// hidden control and no stop without a ring. A view change that hides the
// focused control hands the focus to the first control of the view shown.
TEST_F(EndToEnd, KeyboardReachesOnlyWhatTheViewShows) {
  open_setup(routes({{"version", "2026.1004.14"}}));
  int step = 0;
  for (const char* control : {"close", "install", "more", "close", "install", "more"}) {
    SCOPED_TRACE(++step);
    ASSERT_TRUE(key_rings("Tab", control));
  }
  ASSERT_TRUE(key_rings("Return", "change"));
  ASSERT_TRUE(wait_until([&] { return switch_on(); }));
  EXPECT_TRUE(wait_until([&] { return !lit(OPTIONS_LINK_AREA); }));
  ASSERT_TRUE(key_rings("Tab", "switch"));
  ASSERT_TRUE(key_rings("space", "switch"));
  EXPECT_TRUE(wait_until([&] { return !switch_on(); }));
  for (const char* control : {"done", "close", "change", "switch", "done"}) {
    ASSERT_TRUE(key_rings("Tab", control));
  }
  for (const char* control : {"switch", "change", "close", "done"}) {
    ASSERT_TRUE(key_rings("Shift_L+Tab", control));
  }
  screenshot("options-keyboard");
  ASSERT_TRUE(key_rings("Return", "install"));
  ASSERT_TRUE(wait_until([&] { return button_shown(); }));
  EXPECT_TRUE(key_rings("Tab", "more"));
  // Escape from the options view hands the focus back as well.
  ASSERT_TRUE(key_rings("Return", "change"));
  ASSERT_TRUE(key_rings("Escape", "install"));
}

// While the setup runs the Close button, the Options link and the Install
// button are hidden: keys find nothing to focus or press, so the program is
// neither ended nor steered, and the install runs to its end.
TEST_F(EndToEnd, KeyboardReachesNothingWhileInstalling) {
  ScopedEnv hold("FAKE_SETUP_HOLD", release.string());
  open_setup(routes({{"version", "2026.1004.14"}}));
  desktop.key("Return");  // nothing focused on the home view: Enter installs
  ASSERT_TRUE(wait_setup_started());
  ASSERT_TRUE(wait_until([&] { return button_gone(); }));
  for (const char* key :
       {"Tab", "Return", "Tab", "space", "Tab", "Return", "Shift_L+Tab", "Return", "space"}) {
    ASSERT_TRUE(key_rings(key, std::nullopt));
    ASSERT_TRUE(desktop.exists(window_)) << "ended by " << key;
  }
  ASSERT_TRUE(desktop.ping(window_, STEP_LIMIT));
  EXPECT_FALSE(switch_on()) << "the options view opened";
  EXPECT_FALSE(lit(CLOSE_BUTTON_AREA));
  EXPECT_TRUE(wait_until([&] { return bar_reach() > 0.9; })) << bar_reach();
  screenshot("installing-keyboard");

  let_the_setup_end();
  expect_launched_from(default_folder);
  EXPECT_EQ(lines_of(setup_record),
            (std::vector<std::string>{"/S", "/D=" + default_folder.string()}));
}

}  // namespace
