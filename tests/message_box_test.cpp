// The plain installer's message box on an Xvfb display: the real program,
// without a web-view runtime, after a failed download.
#include <gtest/gtest.h>

#include <algorithm>

#include "windowed_fixture.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

// The theme's error icon is a red disc; nothing else of the box is red.
bool red(Rgb pixel) { return pixel.red > 150 && pixel.green < 90 && pixel.blue < 90; }

class MessageBox : public WindowedTest {
 protected:
  void SetUp() override {
    WindowedTest::SetUp();
    fs::remove_all(scratch.path() / "winreg");  // no runtime: the plain installer with messages
  }

  std::size_t red_pixels(unsigned long window) {
    Geometry place = desktop.geometry(window);
    auto seen = desktop.pixels(window, {0, 0, place.width, place.height});
    return static_cast<std::size_t>(std::count_if(seen.begin(), seen.end(), red));
  }
};

TEST_F(MessageBox, FailedDownloadShowsTheThemesErrorIconBesideTheText) {
  serve_routes(json{{MANIFEST_PATH, {{"status", 503}}}});
  auto process = start(PROGRAM);
  auto box = desktop.find_window(TITLE, STEP_LIMIT);
  ASSERT_TRUE(box) << process->stderr_text();
  // A 48-pixel disc, once the box has been drawn.
  auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  while (red_pixels(*box) < 900 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  fs::create_directories(SCREENSHOTS);
  EXPECT_TRUE(desktop.save_png(*box, (fs::path(SCREENSHOTS) / "message-box.png").string()));
  EXPECT_GE(red_pixels(*box), 900u);

  desktop.focus(*box);
  desktop.key("Return");  // its one button, OK
  EXPECT_EQ(process->wait_exit(), 1) << process->stderr_text();
  auto lines = messages();
  ASSERT_EQ(lines.size(), 2u) << log();
  EXPECT_EQ(lines[0], "no WebView2: running the plain installer");
  EXPECT_TRUE(lines[1].starts_with("install failed: download: ")) << lines[1];
}

}  // namespace
