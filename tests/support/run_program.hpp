// Runs a program as a real process and collects what it printed.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testing_support {

struct ProgramRun {
  int exit_code = -1;  // 128 + N for a death by signal N
  std::string out, err;
};

// Runs with this process's environment, `environment` added (or, with an
// empty optional, removed); waits for the end.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& scratch_dir,
                       const std::map<std::string, std::optional<std::string>>& environment = {});

}  // namespace testing_support
