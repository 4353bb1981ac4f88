/*
 * Starts a program with posix_spawn and reads its standard output through a pipe as whole lines
 * that a test can wait on, while standard error goes to a file. Output is read only while a wait
 * method runs, so wait_exit keeps draining the pipe as it polls for the exit. The destructor kills
 * and reaps a child whose exit was never seen. The same /proc stat parsing lists a process's
 * children and tells whether it has ended or is stopped.
 */
#include "live_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "temp_dir.hpp"

extern char** environ;

namespace testing_support {

// The merge happens in a map, so an entry in `changes` overrides the inherited one. The result
// holds each name once, sorted by name, and an inherited entry without "=" is dropped.
std::vector<std::string> merged_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::map<std::string, std::string> all;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto at = text.find('=');
    if (at != std::string::npos) all[text.substr(0, at)] = text.substr(at + 1);
  }
  for (const auto& [name, value] : changes) {
    if (value) {
      all[name] = *value;
    } else {
      all.erase(name);
    }
  }
  std::vector<std::string> list;
  for (const auto& [name, value] : all) list.push_back(name + "=" + value);
  return list;
}

// The pointers point into `texts` itself, so that vector must stay unchanged until the spawn has
// used them.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (auto& text : texts) list.push_back(text.data());
  list.push_back(nullptr);
  return list;
}

StreamsToFiles::StreamsToFiles(const std::string& out, const std::string& err) {
  posix_spawn_file_actions_init(&actions_);
  posix_spawn_file_actions_addopen(&actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions_, STDOUT_FILENO, out.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // With a single path, stderr duplicates stdout's descriptor instead of opening the file again.
  // Both streams then share one offset, and the second open does not truncate the first.
  if (err == out) {
    posix_spawn_file_actions_adddup2(&actions_, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions_, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
}

LiveProcess::LiveProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const std::map<std::string, std::optional<std::string>>& environment,
                         const std::string& stderr_path)
    : stderr_path_(stderr_path) {
  int fds[2];
  // O_CLOEXEC keeps both raw pipe ends out of the started program; only the dup2 copy on stdout
  // survives exec.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv_text = {program};
  argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
  std::vector<std::string> env_text = merged_environment(environment);
  auto argv = pointers(argv_text), envp = pointers(env_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int failed = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  out_ = fds[0];
  if (failed != 0)
    throw std::runtime_error("cannot start " + program + ": " + std::strerror(failed));
}

LiveProcess::~LiveProcess() {
  // A child whose exit wait_exit saw is already reaped; any other child is killed and reaped here.
  if (!exit_code_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  ::close(out_);
}

// Returns false on timeout, poll failure or end of output. A partial last line stays in pending_
// until its newline arrives.
bool LiveProcess::read_more(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  pollfd ready{out_, POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
  char buffer[4096];
  ssize_t count = ::read(out_, buffer, sizeof buffer);
  if (count <= 0) return false;
  pending_.append(buffer, static_cast<std::size_t>(count));
  // Each complete line is moved out. For example, pending "a\nb\nc" yields lines "a" and "b" and
  // keeps "c".
  for (auto at = pending_.find('\n'); at != std::string::npos; at = pending_.find('\n')) {
    lines_.push_back(pending_.substr(0, at));
    pending_.erase(0, at + 1);
  }
  return true;
}

std::optional<std::string> LiveProcess::wait_for_line(
    const std::function<bool(const std::string&)>& match, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  // `seen` persists across reads, so each line is tested once, and lines read before this call are
  // tested first.
  for (std::size_t seen = 0;;) {
    for (; seen < lines_.size(); ++seen) {
      if (match(lines_[seen])) return lines_[seen];
    }
    if (!read_more(deadline)) return std::nullopt;
  }
}

std::optional<std::string> LiveProcess::wait_for_prefix(const std::string& prefix,
                                                        std::chrono::milliseconds limit) {
  return wait_for_line([&](const std::string& line) { return line.starts_with(prefix); }, limit);
}

std::optional<int> LiveProcess::wait_exit(std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!exit_code_) {
    int status = 0;
    pid_t done = ::waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      // A death by signal N becomes 128 + N, so SIGKILL (9) gives 137.
      exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    // Drain the output meanwhile, so that a full pipe never holds the child.
    if (!read_more(std::min(deadline, std::chrono::steady_clock::now() + 20ms))) {
      std::this_thread::sleep_for(5ms);
    }
  }
  return exit_code_;
}

std::string LiveProcess::stderr_text() const { return read_file(stderr_path_); }

namespace {

// From /proc/PID/stat: the state letter and the parent, which follow the
// name in parentheses (a name may hold anything, so the last ")" ends it).
std::optional<std::pair<char, pid_t>> state_and_parent(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The last ")" is used because the name itself may contain ")".
  auto name_end = stat.rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  char state = 0;
  int parent = 0;
  // After the name come the state letter and the parent pid, so ") S 1234" gives 'S' and 1234.
  if (std::sscanf(stat.c_str() + name_end + 1, " %c %d", &state, &parent) != 2) return std::nullopt;
  return std::pair{state, static_cast<pid_t>(parent)};
}

}  // namespace

std::vector<pid_t> child_processes(pid_t parent) {
  std::vector<pid_t> children;
  std::error_code failure;
  // The error_code overload means an unreadable /proc gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator("/proc", failure)) {
    std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    auto seen = state_and_parent(pid);
    if (seen && seen->second == parent) children.push_back(pid);
  }
  return children;
}

bool process_ended(pid_t pid) {
  auto seen = state_and_parent(pid);
  // A process whose stat cannot be parsed counts as ended, as does a zombie (Z) or a dead (X) one.
  return !seen || seen->first == 'Z' || seen->first == 'X';
}

bool process_stopped(pid_t pid) {
  auto seen = state_and_parent(pid);
  return seen && seen->first == 'T';
}

}  // namespace testing_support
