// A product setup that a test holds running (the fake setup's FAKE_SETUP_HOLD)
// until it lets it go. However the test ends, a failed assertion too, the
// setup is let go and waited for, and killed where it does not end: left
// running, it would write into the test's folders after they are gone.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>

#include "live_process.hpp"

namespace testing_support {

class HeldSetup {
 public:
  // Made after the program that starts the setup, so that it goes first,
  // while the program's children can still be asked for.
  HeldSetup(const LiveProcess& program, std::filesystem::path release)
      : program_(program), release_(std::move(release)) {}
  HeldSetup(const HeldSetup&) = delete;
  HeldSetup& operator=(const HeldSetup&) = delete;
  ~HeldSetup();

  // The setup, once the test has found it.
  void found(pid_t setup) { setup_ = setup; }
  // Lets it end, once its work is done.
  void release() const;
  // Lets it end and waits for that; false when it still runs after the limit.
  bool release_and_wait();

 private:
  const LiveProcess& program_;
  std::filesystem::path release_;
  std::optional<pid_t> setup_;
  bool ended_ = false;
};

}  // namespace testing_support
