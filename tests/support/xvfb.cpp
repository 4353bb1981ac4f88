/*
 * Starts a private Xvfb with a 24-bit screen of the given size, not listening on TCP and not
 * resetting when its last client leaves. The constructor learns the display number that Xvfb chose
 * through a pipe and keeps it as ":N". The destructor stops the server and waits for it.
 */
#include "xvfb.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <vector>

extern char** environ;

namespace testing_support {

// Xvfb picks a free display itself and writes its number to -displayfd once
// it accepts clients.
Xvfb::Xvfb(int width, int height) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) throw std::runtime_error("pipe");
  std::string fd = std::to_string(pipe_fds[1]);
  std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  std::vector<std::string> text = {"Xvfb", "-displayfd", fd,    "-screen", "0",
                                   screen, "-nolisten",  "tcp", "-noreset"};
  std::vector<char*> argv;
  for (auto& item : text) argv.push_back(item.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // The child keeps the pipe's write end it inherits, while the parent closes its own copy; read()
  // then sees end-of-file if Xvfb exits without writing.
  int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (failed != 0) throw std::runtime_error("cannot start Xvfb");
  std::string number;
  pollfd wait{pipe_fds[0], POLLIN, 0};
  char c;
  while (::poll(&wait, 1, 10'000) > 0 && ::read(pipe_fds[0], &c, 1) == 1 && c != '\n') number += c;
  ::close(pipe_fds[0]);
  if (number.empty()) throw std::runtime_error("Xvfb did not start within 10 s");
  display_ = ":" + number;
}

// The process is reaped after SIGTERM, so no zombie stays behind.
Xvfb::~Xvfb() {
  ::kill(pid_, SIGTERM);
  ::waitpid(pid_, nullptr, 0);
}

}  // namespace testing_support
