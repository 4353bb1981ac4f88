// The page's `choose_dir` command with the real folder picker over window
// "main", answered with keys on an Xvfb display.
#include <gtest/gtest.h>

#include "folder_picker.hpp"
#include "probe_fixture.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

class ChooseDirWindow : public ProbeTest {
 protected:
  // The picker's keys follow its labels: untranslated ones.
  ScopedEnv untranslated{"LC_ALL", "C.UTF-8"};
};

TEST_F(ChooseDirWindow, PickerStartsBesideTheDefaultFolderAndItsAnswerIsTested) {
  fs::create_directories(data / "Games");
  auto process = probe("choose:2");
  auto main = desktop.find_window(TITLE, STEP_LIMIT);
  ASSERT_TRUE(main) << process->stderr_text();

  auto picker = FolderPicker::wait(desktop, *main, STEP_LIMIT);
  ASSERT_TRUE(picker) << process->stderr_text();
  // Titled as the product, not as the program's file, at the size a folder
  // picker usually has rather than nearly the whole screen.
  EXPECT_EQ(desktop.title(picker->window()), "Orvanta Client Setup");
  EXPECT_EQ(desktop.geometry(picker->window()).width, 800);
  EXPECT_EQ(desktop.geometry(picker->window()).height, 600);
  picker->cancel();
  EXPECT_EQ(report(*process, "chosen1"), json::parse(R"({"ok":true,"value":null})"));

  // The second picker starts where the first did: the default folder's
  // parent, whose first folder is the one made above.
  auto gone = std::chrono::steady_clock::now() + STEP_LIMIT;
  while (desktop.exists(picker->window()) && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(10ms);
  }
  picker = FolderPicker::wait(desktop, *main, STEP_LIMIT);
  ASSERT_TRUE(picker);
  ASSERT_TRUE(picker->select_first_folder(STEP_LIMIT));
  picker->choose();
  fs::path target = data / "Games" / "Orvanta Client";
  EXPECT_EQ(report(*process, "chosen2"), json({{"ok", true}, {"value", {{"dir", target}}}}));
  EXPECT_FALSE(fs::exists(target)) << "made for the test and removed again";
  EXPECT_TRUE(fs::is_directory(data / "Games"));
  EXPECT_FALSE(fs::exists(data / "Orvanta Client")) << "nothing made on cancel";
  EXPECT_EQ(log(), "");
}

}  // namespace
