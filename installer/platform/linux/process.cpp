// Starting processes.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <utility>

extern char** environ;

#include "../os.hpp"
#include "io.hpp"
#include "unique_fd.hpp"

namespace os {
namespace {

bool any_holds_nul(const std::string& program, const std::vector<std::string>& arguments,
                   const std::optional<std::string>& working_dir) {
  return holds_nul(program) || (working_dir && holds_nul(*working_dir)) ||
         std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return holds_nul(argument); });
}

std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// In a forked child (async-signal-safe calls only): default signal handling.
void take_default_signals() {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int signal = 1; signal < NSIG; ++signal) ::signal(signal, SIG_DFL);
}

// In a forked child whose start failed: the reason goes to the parent.
[[noreturn]] void report_start_failure(int error_pipe) {
  int failure = errno;
  ssize_t ignored = ::write(error_pipe, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

// Runs in the forked child, where only async-signal-safe calls are allowed:
// a new session, then a grandchild that init adopts, so nobody has to reap it.
[[noreturn]] void become_detached(int null_fd, char* const* argv, const char* working_dir,
                                  int error_pipe) {
  if (::setsid() < 0) ::_exit(127);
  pid_t grandchild = ::fork();
  if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
  // Default signal handling and no inherited descriptors beyond the three.
  take_default_signals();
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (working_dir == nullptr || ::chdir(working_dir) == 0) ::execv(argv[0], argv);
  report_start_failure(error_pipe);
}

// Where a held program file is started from: its folder and its name there.
struct HeldProgram {
  int fd;
  const char* folder;
  const char* name;
  bool script;  // "#!": its interpreter opens it again, through /dev/fd
};

// A script's interpreter is handed /dev/fd/N (N the descriptor the script
// was started through), which it can open only if N is still open after the
// exec; so for a script that one descriptor stays open.
void keep_open_for_interpreter(const HeldProgram& program, int fd) {
  if (program.script) ::fcntl(fd, F_SETFD, 0);
}

// In a forked child: a descriptor of the program's folder when nobody but
// this user can change the names in it and the name there is still the held
// file; else -1.
int folder_still_holding(const HeldProgram& program) {
  int folder = ::open(program.folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) return -1;
  struct stat place, held, named;
  bool same = ::fstat(folder, &place) == 0 && place.st_uid == ::geteuid() &&
              (place.st_mode & (S_IWGRP | S_IWOTH)) == 0 && ::fstat(program.fd, &held) == 0 &&
              ::fstatat(folder, program.name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
              named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  if (same) return folder;
  ::close(folder);
  return -1;
}

// The same for a held program file, in the parent's session and with its
// standard streams. It is started by its name in its folder where that is
// still the held file, so that it is known by that name (the kernel names a
// process after what it was started by); else from the descriptor itself.
// The descriptors close as the program starts, as every one above the three,
// but for the one a script is started through.
[[noreturn]] void become_program(const HeldProgram& program, char* const* argv,
                                 const char* working_dir, int error_pipe) {
  take_default_signals();
  int folder = folder_still_holding(program);
  if (working_dir == nullptr || ::chdir(working_dir) == 0) {
    ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
    if (folder >= 0) {
      keep_open_for_interpreter(program, folder);
      ::execveat(folder, program.name, argv, environ, AT_SYMLINK_NOFOLLOW);
      ::close(folder);
    }
    keep_open_for_interpreter(program, program.fd);
    ::fexecve(program.fd, argv, environ);
  }
  report_start_failure(error_pipe);
}

// Whether the file starts with "#!", read without moving its offset.
bool starts_as_script(int fd) {
  char start[2] = {};
  return ::pread(fd, start, sizeof start, 0) == sizeof start && start[0] == '#' && start[1] == '!';
}

// The errno that a forked child sent before it ended, or 0 once its program
// runs: the pipe closes on a successful exec.
int start_failure(int read_end) {
  int failure = 0;
  ssize_t count;
  while ((count = ::read(read_end, &failure, sizeof failure)) < 0 && errno == EINTR) {
  }
  return count == sizeof failure ? failure : 0;
}

// A parent that ignores SIGCHLD hands that on across exec, and the kernel
// then reaps our children itself: every wait would find none. A handler of
// the program's own is kept.
void claim_child_exits() {
  struct sigaction current;
  if (::sigaction(SIGCHLD, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_IGN && (current.sa_flags & SA_NOCLDWAIT) == 0) return;
  struct sigaction standard = {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGCHLD, &standard, nullptr);
}

struct Forked {
  pid_t child;
  int start_failure;  // 0 once the program runs
};

// Forks a child that runs `become(report)`, which starts a program or writes
// to `report` why it could not; returns once either has happened.
template <class Become>
Result<Forked> fork_to_start(Become become) {
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return error(error_text(errno));
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);
  claim_child_exits();
  pid_t child = ::fork();
  if (child < 0) return error(error_text(errno));
  if (child == 0) become(write_end.get());
  write_end.reset();
  return Forked{child, start_failure(read_end.get())};
}

int exit_code_of(int status) {
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}

// posix_spawn's attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    // The child starts with default signal handling, whatever ours is.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Only the three standard streams, whatever a library left open.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

Result<Process> Process::start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options) {
  if (any_holds_nul(program, arguments, options.working_dir)) return error(error_text(EINVAL));
  auto argv = argument_vector(program, arguments);
  claim_child_exits();
  SpawnSetup spawn;
  if (options.working_dir) {
    posix_spawn_file_actions_addchdir_np(&spawn.actions, options.working_dir->c_str());
  }
  pid_t pid = -1;
  int failed =
      ::posix_spawn(&pid, program.c_str(), &spawn.actions, &spawn.attributes, argv.data(), environ);
  if (failed != 0) return error(error_text(failed));
  return Process(pid);
}

Result<Process> Process::start(const ProgramFile& program, const std::string& name,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options) {
  if (any_holds_nul(name, arguments, options.working_dir)) return error(error_text(EINVAL));
  auto argv = argument_vector(name, arguments);
  const char* working_dir = options.working_dir ? options.working_dir->c_str() : nullptr;
  std::filesystem::path named(name);
  std::string folder = named.parent_path().string(), base = named.filename().string();
  HeldProgram held{program.fd_.get(), folder.c_str(), base.c_str(),
                   starts_as_script(program.fd_.get())};
  // posix_spawn takes a path only, which could name another file by now.
  auto forked =
      fork_to_start([&](int report) { become_program(held, argv.data(), working_dir, report); });
  if (!forked) return forked.failure();
  if (forked->start_failure != 0) {
    while (::waitpid(forked->child, nullptr, 0) < 0 && errno == EINTR) {
    }
    return error(error_text(forked->start_failure));
  }
  return Process(forked->child);
}

Process::Process(Process&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), exit_code_(other.exit_code_) {}

Process& Process::operator=(Process&& other) noexcept {
  pid_ = std::exchange(other.pid_, -1);
  exit_code_ = other.exit_code_;
  return *this;
}

Result<std::optional<int>> Process::poll() {
  if (exit_code_) return exit_code_;
  if (pid_ < 0) return error(error_text(ECHILD));
  int status = 0;
  pid_t done;
  while ((done = ::waitpid(pid_, &status, WNOHANG)) < 0 && errno == EINTR) {
  }
  if (done < 0) return error(error_text(errno));
  if (done == 0) return std::optional<int>();
  exit_code_ = exit_code_of(status);
  return exit_code_;
}

Result<int> Process::wait() {
  if (exit_code_) return *exit_code_;
  if (pid_ < 0) return error(error_text(ECHILD));
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return error(error_text(errno));
  }
  exit_code_ = exit_code_of(status);
  return *exit_code_;
}

Status start_detached(const std::string& program, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& working_dir) {
  if (any_holds_nul(program, arguments, working_dir)) return error(error_text(EINVAL));
  // A relative program is the one in this process's folder, not in the
  // folder it is started in.
  std::error_code unresolved;
  std::string resolved =
      working_dir ? std::filesystem::absolute(program, unresolved).string() : program;
  if (unresolved) return error(error_text(unresolved.value()));
  auto argv = argument_vector(resolved, arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return error(error_text(errno));
  const char* folder = working_dir ? working_dir->c_str() : nullptr;
  auto forked = fork_to_start(
      [&](int report) { become_detached(null_fd.get(), argv.data(), folder, report); });
  if (!forked) return forked.failure();

  int status = 0;
  while (::waitpid(forked->child, &status, 0) < 0) {
    if (errno != EINTR) return error(error_text(errno));
  }
  if (forked->start_failure != 0) return error(error_text(forked->start_failure));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error("could not start " + program);
  return {};
}

}  // namespace os
