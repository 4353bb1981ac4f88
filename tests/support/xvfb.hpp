// A virtual X display of the test's own (Xvfb), for the tests that run real
// windows; gone with the object.
#pragma once

#include <sys/types.h>

#include <string>

namespace testing_support {

class Xvfb {
 public:
  explicit Xvfb(int width = 1280, int height = 1024);
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  ~Xvfb();
  const std::string& display() const { return display_; }  // ":N"

 private:
  pid_t pid_ = -1;
  std::string display_;
};

}  // namespace testing_support
