#include "app/work_dir.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "temp_dir.hpp"

namespace fs = std::filesystem;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Polls until the path is gone; returns how long after `since` it was seen
// gone, or none within the limit.
std::optional<std::chrono::milliseconds> wait_until_gone(
    const fs::path& path, std::chrono::steady_clock::time_point since, std::chrono::seconds limit) {
  while (std::chrono::steady_clock::now() - since < limit) {
    if (!fs::exists(path)) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - since);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

}  // namespace

TEST(WorkDir, IsPrefixAndProcessIdInsideTemporaryFolder) {
  TempDir tmp{"workdir"};
  std::string pid = std::to_string(getpid());
  {
    ScopedEnv tmpdir("TMPDIR", tmp.str());  // no trailing slash
    EXPECT_EQ(setup::work_dir(), tmp.str() + "/orvanta-setup-" + pid);
  }
  {
    ScopedEnv tmpdir("TMPDIR", tmp.str() + "/");
    EXPECT_EQ(setup::work_dir(), tmp.str() + "/orvanta-setup-" + pid);
  }
  {
    ScopedEnv relative("TMPDIR", "relative/dir");
    EXPECT_EQ(setup::work_dir(), "/tmp/orvanta-setup-" + pid);
  }
  EXPECT_FALSE(fs::exists(tmp.path() / ("orvanta-setup-" + pid)));
}

TEST(WorkDir, DelayedRemovalOutlivesTheCallerAndKeepsOddPathsWhole) {
  TempDir tmp{"removal"};
  fs::path odd = tmp.path() / "a b'c\"d $HOME";
  fs::path sibling = tmp.path() / "a b";  // what a split path would hit
  fs::create_directories(odd);
  fs::create_directories(sibling);
  ScopedEnv tmpdir("TMPDIR", odd.string());

  auto asked = std::chrono::steady_clock::now();  // before the removal is asked for
  pid_t child = fork();
  if (child == 0) {
    fs::create_directories(setup::work_dir() + "/webview");
    std::ofstream(setup::work_dir() + "/orvanta-client-setup.exe") << "setup";
    setup::remove_work_dir_later();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  fs::path work = odd / ("orvanta-setup-" + std::to_string(child));
  if (std::chrono::steady_clock::now() - asked < std::chrono::seconds(3)) {
    ASSERT_TRUE(fs::exists(work)) << "removed before the delay";
  }

  auto gone_after = wait_until_gone(work, asked, std::chrono::seconds(60));
  ASSERT_TRUE(gone_after) << "still there after 60 s";
  EXPECT_GE(gone_after->count(), 3000);  // the shell's three seconds at least
  EXPECT_TRUE(fs::exists(odd));
  EXPECT_TRUE(fs::exists(sibling));
}

TEST(WorkDir, DelayedRemovalOfAFolderNeverMadeDoesNothing) {
  TempDir tmp{"never"};
  fs::create_directories(tmp.path() / "keep");
  ScopedEnv tmpdir("TMPDIR", tmp.str());
  setup::remove_work_dir_later();
  setup::remove_work_dir_later();  // a second removal is harmless too
  std::this_thread::sleep_for(std::chrono::milliseconds(3600));
  EXPECT_FALSE(fs::exists(setup::work_dir()));
  EXPECT_TRUE(fs::exists(tmp.path() / "keep"));
}
