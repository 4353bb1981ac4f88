// A program of the test's, such as a window manager or a compositor,
// started in a process group of its own with its output in a log file, and
// ended with everything of the group when the object goes.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

class ProcessGroup {
 public:
  // Throws when the program cannot be started.
  ProcessGroup(std::vector<std::string> argv, std::vector<std::string> environment,
               const std::filesystem::path& log);
  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;
  ~ProcessGroup();

  // False once the program itself has ended.
  bool running();

 private:
  pid_t group_ = -1;
  bool ended_ = false;
};

}  // namespace testing_support
