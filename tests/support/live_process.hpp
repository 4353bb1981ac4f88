// A program running as a real child process while the test talks to it: its
// standard output is read line by line, its standard error kept in a file.
#pragma once

#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "step_limit.hpp"

namespace testing_support {

using namespace std::chrono_literals;

// This process's environment as NAME=VALUE texts, with `changes` added (or,
// with an empty optional, removed).
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes);

// An argv or envp to start a program with: the texts' own pointers, then a
// null; valid while the texts are.
std::vector<char*> pointers(std::vector<std::string>& texts);

// posix_spawn's file actions for a program whose input is the null device and
// whose output and errors go to files made afresh (one file where both paths
// are the same); released when the object goes.
class StreamsToFiles {
 public:
  StreamsToFiles(const std::string& out, const std::string& err);
  StreamsToFiles(const StreamsToFiles&) = delete;
  StreamsToFiles& operator=(const StreamsToFiles&) = delete;
  ~StreamsToFiles() { posix_spawn_file_actions_destroy(&actions_); }
  const posix_spawn_file_actions_t* get() const { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

class LiveProcess {
 public:
  // `environment` adds to (or, with an empty optional, removes from) this
  // process's environment.
  LiveProcess(const std::string& program, const std::vector<std::string>& arguments,
              const std::map<std::string, std::optional<std::string>>& environment,
              const std::string& stderr_path);
  LiveProcess(const LiveProcess&) = delete;
  LiveProcess& operator=(const LiveProcess&) = delete;
  ~LiveProcess();  // kills the child if it still runs

  pid_t pid() const { return pid_; }
  // The first line (read now or before) that matches; none after the time
  // limit or once the output has ended.
  std::optional<std::string> wait_for_line(const std::function<bool(const std::string&)>& match,
                                           std::chrono::milliseconds limit = STEP_LIMIT);
  std::optional<std::string> wait_for_prefix(const std::string& prefix,
                                             std::chrono::milliseconds limit = STEP_LIMIT);
  // Every line read so far.
  const std::vector<std::string>& lines() const { return lines_; }
  // The exit code (128 + N for signal N); none while it runs past the limit.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = STEP_LIMIT);
  // True once wait_exit has seen the end.
  bool exited() const { return exit_code_.has_value(); }
  std::string stderr_text() const;

 private:
  bool read_more(std::chrono::steady_clock::time_point deadline);
  pid_t pid_ = -1;
  int out_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
  std::optional<int> exit_code_;
  std::string stderr_path_;
};

// The processes whose parent is `parent`, now.
std::vector<pid_t> child_processes(pid_t parent);
// True once the process has ended: gone, or a zombie not yet reaped.
bool process_ended(pid_t pid);
// True while the process is stopped (by SIGSTOP).
bool process_stopped(pid_t pid);

}  // namespace testing_support
