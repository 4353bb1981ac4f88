#include "app/work_dir.hpp"

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "temp_dir.hpp"
#include "users.hpp"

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
    setup::WorkFolder work;
    auto folder = work.make();
    if (!folder || folder.value() != setup::work_dir()) _exit(1);
    fs::create_directories(folder.value() + "/webview");
    std::ofstream(folder.value() + "/orvanta-client-setup.exe") << "setup";
    setup::remove_work_dir_later(work);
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

// A run that never made its work folder starts no removal: a folder of that
// name that the run did not make (left by an earlier process of that id)
// stays. Whatever the removal started is waited for before the folder is
// looked at: the child takes in every process started below it
// (PR_SET_CHILD_SUBREAPER) and waits until none is left.
TEST(WorkDir, DelayedRemovalOfAFolderNeverMadeDoesNothing) {
  TempDir tmp{"never"};
  fs::create_directories(tmp.path() / "keep");
  ScopedEnv tmpdir("TMPDIR", tmp.str());
  pid_t child = fork();
  if (child == 0) {
    ::alarm(60);  // the limit of the wait below
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) _exit(1);
    fs::create_directory(setup::work_dir());
    setup::WorkFolder work;
    setup::remove_work_dir_later(work);
    setup::remove_work_dir_later(work);  // a second removal is harmless too
    if (work.make()) _exit(2);           // nothing is made after its removal
    while (::wait(nullptr) > 0 || errno == EINTR) {
    }
    _exit(errno == ECHILD ? 0 : 3);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "still waiting for what the removal started after 60 s";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(fs::exists(tmp.path() / ("orvanta-setup-" + std::to_string(child))));
  EXPECT_TRUE(fs::exists(tmp.path() / "keep"));
}

// The work folder goes only where no other user can rename or replace it: a
// temporary folder that another user owns (the administrator aside), or that
// others may write to without the sticky bit, is refused with its reason,
// and nothing is made there.
TEST(WorkDir, TemporaryFolderThatOthersCanChangeIsRefused) {
  TempDir base{"temp-folders"};
  struct Case {
    const char* what;
    fs::perms mode;
    bool theirs;  // owned by another user (nobody)
    bool refused;
  };
  const fs::perms open = fs::perms::all, sticky = fs::perms::all | fs::perms::sticky_bit;
  const Case cases[] = {
      {"ours alone", fs::perms::owner_all, false, false},
      {"ours, open to all", open, false, true},
      {"ours, open to all with the sticky bit", sticky, false, false},
      {"ours, open to the group", fs::perms::owner_all | fs::perms::group_all, false, true},
      {"another user's", fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec,
       true, true},
      {"another user's with the sticky bit", sticky, true, true},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.theirs && geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.what << ": needs root for a folder of another user\n";
      continue;
    }
    fs::path folder = base.path() / std::to_string(index++);
    fs::create_directory(folder);
    if (c.theirs) {
      ASSERT_EQ(chown(folder.c_str(), testing_support::NOBODY, testing_support::NOBODY), 0);
    }
    fs::permissions(folder, c.mode);
    ScopedEnv tmpdir("TMPDIR", folder.string());
    setup::WorkFolder work;
    auto made = work.make();
    if (c.refused) {
      ASSERT_FALSE(made);
      EXPECT_EQ(made.error(),
                "the temporary folder " + folder.string() + "/ can be changed by other users");
      EXPECT_TRUE(fs::is_empty(folder));
      EXPECT_FALSE(work.path());
    } else {
      ASSERT_TRUE(made) << made.error();
      EXPECT_EQ(made.value(), setup::work_dir());
      EXPECT_EQ(fs::status(made.value()).permissions() & fs::perms::all, fs::perms::owner_all);
      work.remove_now();
      EXPECT_TRUE(fs::is_empty(folder));
    }
  }
}
