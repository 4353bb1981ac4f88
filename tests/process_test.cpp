// Child processes: started to be waited for, and started to outlive us.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// A program named relative to the caller's folder is the one there, also
// when it is started in another folder.
TEST(StartDetached, RelativeProgramIsTheCallersAlsoInAnotherFolder) {
  TempDir here{"caller"}, there{"started"};
  fs::path record = here.path() / "record";
  fs::create_directories(here.path() / "bin");
  {
    std::ofstream tool(here.path() / "bin" / "tool");
    tool << "#!/bin/sh\npwd > " << record << ".new && mv " << record << ".new " << record << "\n";
  }
  fs::permissions(here.path() / "bin" / "tool", fs::perms::owner_all);
  fs::create_directories(there.path() / "bin");  // an empty namesake where it starts

  fs::path previous = fs::current_path();
  fs::current_path(here.path());
  auto started = os::start_detached("bin/tool", {}, there.path().string());
  fs::current_path(previous);
  ASSERT_TRUE(started) << started.error();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(read_file(record), fs::canonical(there.path()).string() + "\n");
}

// What a parent left us: SIGCHLD ignored, as some shells and service
// managers leave it, for the length of one test.
class ChildExitsIgnored {
 public:
  ChildExitsIgnored() {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGCHLD, &ignore, &before_);
  }
  ~ChildExitsIgnored() { ::sigaction(SIGCHLD, &before_, nullptr); }

 private:
  struct sigaction before_;
};

TEST(Process, ChildIsWaitedForAlsoWhenChildExitsWereIgnored) {
  ChildExitsIgnored inherited;
  for (int code : {0, 3}) {
    auto child = os::Process::start("/bin/sh", {"-c", "exit " + std::to_string(code)});
    ASSERT_TRUE(child) << child.error();
    auto waited = child->wait();
    ASSERT_TRUE(waited) << waited.error();
    EXPECT_EQ(waited.value(), code);
  }
  auto polled = os::Process::start("/bin/sh", {"-c", "exit 4"});
  ASSERT_TRUE(polled);
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
    auto state = polled->poll();
    ASSERT_TRUE(state) << state.error();
    if (state.value()) {
      EXPECT_EQ(*state.value(), 4);
      break;
    }
    ASSERT_LT(std::chrono::steady_clock::now(), deadline);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  auto detached = os::start_detached("/bin/true", {});
  EXPECT_TRUE(detached) << detached.error();
}

std::vector<std::string> descriptors_of(pid_t pid) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A descriptor that a library opened without close-on-exec stays ours.
TEST(Process, ChildStartsWithTheThreeStandardStreamsOnly) {
  int leaked = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto child = os::Process::start("/bin/sleep", {"30"});
  ::close(leaked);
  ASSERT_TRUE(child) << child.error();
  // posix_spawn returns once the program runs: its descriptors are settled.
  EXPECT_EQ(descriptors_of(child->id()), (std::vector<std::string>{"0", "1", "2"}));
  ::kill(child->id(), SIGKILL);
  EXPECT_TRUE(child->wait());
}

}  // namespace
