#include "held_setup.hpp"

#include <signal.h>

#include <fstream>
#include <vector>

namespace testing_support {

void HeldSetup::release() const { std::ofstream(release_).put('\n'); }

bool HeldSetup::release_and_wait() {
  release();
  ended_ = !setup_ || wait_until([&] { return process_ended(*setup_); });
  return ended_;
}

HeldSetup::~HeldSetup() {
  if (ended_) return;
  // Before the setup was found, any child of the program may be it.
  std::vector<pid_t> left;
  if (setup_) {
    left.push_back(*setup_);
  } else if (!program_.exited()) {
    left = child_processes(program_.pid());
  }
  release();
  for (pid_t pid : left) {
    if (wait_until([&] { return process_ended(pid); }, std::chrono::seconds(10))) continue;
    ::kill(pid, SIGKILL);
    wait_until([&] { return process_ended(pid); });
  }
}

}  // namespace testing_support
