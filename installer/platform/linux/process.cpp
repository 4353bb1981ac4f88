// Starting processes.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "../os.hpp"
#include "unique_fd.hpp"

namespace os {
namespace {

std::vector<char*> argument_vector(const std::string& program,
                                   const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Runs in the forked child, where only async-signal-safe calls are allowed:
// a new session, then a grandchild that init adopts, so nobody has to reap it.
[[noreturn]] void become_detached(int null_fd, char* const* argv, int error_pipe) {
  if (::setsid() < 0) ::_exit(127);
  pid_t grandchild = ::fork();
  if (grandchild != 0) ::_exit(grandchild < 0 ? 127 : 0);
  ::dup2(null_fd, STDIN_FILENO);
  ::dup2(null_fd, STDOUT_FILENO);
  ::dup2(null_fd, STDERR_FILENO);
  ::execv(argv[0], argv);
  int failure = errno;
  ssize_t ignored = ::write(error_pipe, &failure, sizeof failure);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

Status start_detached(const std::string& program, const std::vector<std::string>& arguments) {
  auto argv = argument_vector(program, arguments);
  UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (!null_fd.valid()) return error(error_text(errno));
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return error(error_text(errno));
  UniqueFd read_end(pipe_fds[0]), write_end(pipe_fds[1]);

  pid_t child = ::fork();
  if (child < 0) return error(error_text(errno));
  if (child == 0) become_detached(null_fd.get(), argv.data(), write_end.get());
  write_end.reset();

  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The pipe closes on a successful exec; an errno arrives when exec failed.
  int exec_failure = 0;
  ssize_t count;
  while ((count = ::read(read_end.get(), &exec_failure, sizeof exec_failure)) < 0 &&
         errno == EINTR) {
  }
  if (count == sizeof exec_failure) return error(error_text(exec_failure));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return error("could not start " + program);
  return {};
}

}  // namespace os
