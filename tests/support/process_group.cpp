/*
 * Starts a program in a new process group with its output in a log, and on destruction signals the
 * whole group. The leader's pid is also the group id, so -group_ reaches every member. running()
 * reaps the leader at most once and remembers it in ended_, which the destructor then uses to skip
 * waiting.
 */
#include "process_group.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "live_process.hpp"

namespace testing_support {
namespace {

// Waits for the process to end; false when it still runs after `limit`.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
  // Polls every 10 ms until the leader is reaped or the limit passes.
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

ProcessGroup::ProcessGroup(std::vector<std::string> argv, std::vector<std::string> environment,
                           const std::filesystem::path& log) {
  auto arguments = pointers(argv), variables = pointers(environment);
  StreamsToFiles streams(log.string(), log.string());
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child's own pid the group id.
  posix_spawnattr_setpgroup(&attributes, 0);
  int failed = posix_spawnp(&group_, arguments[0], streams.get(), &attributes, arguments.data(),
                            variables.data());
  posix_spawnattr_destroy(&attributes);
  if (failed != 0) throw std::runtime_error("cannot start " + argv[0]);
}

bool ProcessGroup::running() {
  // A nonzero waitpid, whether a reaped pid or an error, counts as ended, so the pid is never
  // waited for twice.
  if (!ended_ && ::waitpid(group_, nullptr, WNOHANG) != 0) ended_ = true;
  return !ended_;
}

ProcessGroup::~ProcessGroup() {
  ::kill(-group_, SIGTERM);
  // SIGTERM gets 5 seconds; only a leader still running then gets SIGKILL and a blocking wait.
  if (!ended_ && !reaped(group_, std::chrono::seconds(5))) {
    ::kill(-group_, SIGKILL);
    ::waitpid(group_, nullptr, 0);
  }
  ::kill(-group_, SIGKILL);  // whatever of the group outlived its leader
}

}  // namespace testing_support
