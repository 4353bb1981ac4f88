// Child processes: started to be waited for, and started to outlive us.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os.hpp"
#include "temp_dir.hpp"

extern char** environ;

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

// What the descriptors of a process name; one that closes meanwhile names "".
std::vector<fs::path> descriptor_targets(pid_t pid) {
  std::vector<fs::path> targets;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    std::error_code gone;
    targets.push_back(fs::read_symlink(entry.path(), gone));
  }
  return targets;
}

// A descriptor that a library opened without close-on-exec stays ours. (The
// started program may open files of its own meanwhile: only ours is looked for.)
TEST(Process, ChildDoesNotInheritADescriptorLeftWithoutCloseOnExec) {
  TempDir dir{"descriptors"};
  fs::path held = dir.path() / "held-by-the-parent";
  std::ofstream(held).put('\n');
  int leaked = ::open(held.c_str(), O_RDONLY);
  ASSERT_GE(leaked, 3);
  auto child = os::Process::start("/bin/sleep", {"30"});
  ::close(leaked);
  ASSERT_TRUE(child) << child.error();
  // posix_spawn returns once the program runs: what it inherited is settled.
  auto targets = descriptor_targets(child->id());
  EXPECT_EQ(std::count(targets.begin(), targets.end(), held), 0);
  EXPECT_GE(targets.size(), 3u);
  ::kill(child->id(), SIGKILL);
  EXPECT_TRUE(child->wait());
}

// A held program runs as the file that was written: by its name in its folder
// where that name is still the file, else from the file held open. A script
// as well as a binary: its interpreter reaches it again after the exec. Each
// writes the name it runs by (the kernel's comm, after what it was started by).
TEST(Process, HeldProgramRunsTheFileThatWasWrittenBinaryOrScript) {
  TempDir dir{"held"};
  fs::path record = dir.path() / "record", path = dir.path() / "held-program";
  const std::string command = "echo held $(cat /proc/$$/comm) > " + record.string();
  struct Kind {
    const char* what;
    std::string bytes;
    std::vector<std::string> arguments;
  };
  const Kind kinds[] = {
      {"a binary", read_file("/bin/sh"), {"-c", command}},
      {"a script", "#!/bin/sh\n" + command + "\n", {}},
  };
  for (const Kind& kind : kinds) {
    for (bool name_taken : {false, true}) {
      SCOPED_TRACE(std::string(kind.what) + (name_taken ? ", its name taken" : ", by its name"));
      fs::remove(record);
      auto program = os::write_program(path.string(), kind.bytes);
      ASSERT_TRUE(program) << program.error();
      if (name_taken) {
        fs::path other = dir.path() / "other";
        std::ofstream(other) << "#!/bin/sh\necho other > " << record.string() << "\n";
        fs::permissions(other, fs::perms::owner_all);
        fs::rename(other, path);
      }
      auto child = os::Process::start(program.value(), path.string(), kind.arguments);
      EXPECT_TRUE(child) << child.error();
      if (!child) continue;
      auto code = child->wait();
      ASSERT_TRUE(code) << code.error();
      EXPECT_EQ(code.value(), 0);
      std::string ran = read_file(record);
      if (name_taken) {
        EXPECT_TRUE(ran.starts_with("held ")) << ran;
      } else {
        EXPECT_EQ(ran, "held held-program\n");
      }
    }
  }
}

// Whether a mask line of /proc/PID/status ("SigIgn:", "SigCgt:") holds the signal.
bool status_mask_holds(pid_t pid, const std::string& field, int signal) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) {
      return (std::stoull(line.substr(field.size()), nullptr, 16) >> (signal - 1)) & 1;
    }
  }
  ADD_FAILURE() << "no " << field << " for process " << pid;
  return false;
}

// The file-size limit's signal is caught here, so that a write past the limit
// fails instead of ending us; but a program that we start by any means, not
// only by our own start code, which resets every signal (the web engine's
// helpers are started by the toolkit), begins with it at its default.
TEST(Process, ChildOfAnyStartBeginsWithTheFileSizeSignalAtItsDefault) {
  os::catch_file_size_signal();
  EXPECT_TRUE(status_mask_holds(::getpid(), "SigCgt:", SIGXFSZ));
  std::vector<std::string> argv_text = {"/bin/sleep", "30"};
  std::vector<char*> argv = {argv_text[0].data(), argv_text[1].data(), nullptr};
  pid_t child = -1;
  // Without attributes: the child keeps whatever exec keeps of ours.
  ASSERT_EQ(::posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ), 0);
  EXPECT_FALSE(status_mask_holds(child, "SigIgn:", SIGXFSZ)) << "ignored in the child";
  EXPECT_FALSE(status_mask_holds(child, "SigCgt:", SIGXFSZ));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
}

}  // namespace
