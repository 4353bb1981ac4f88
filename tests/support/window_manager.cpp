#include "window_manager.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "live_process.hpp"
#include "x11_desktop.hpp"

namespace testing_support {
namespace {

std::vector<std::string> command_of(WindowManager::Kind kind) {
  if (kind == WindowManager::Kind::openbox) return {"openbox", "--sm-disable"};
  return {"dbus-run-session", "--", "xfwm4", "--sm-client-disable", "--compositor=on"};
}

bool ready(WindowManager::Kind kind, Desktop& desktop) {
  return desktop.window_manager_running() &&
         (kind != WindowManager::Kind::xfwm4 || desktop.compositing());
}

// Waits for the process to end; false when it still runs after `limit`.
bool reaped(pid_t pid, std::chrono::milliseconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (::waitpid(pid, nullptr, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

}  // namespace

const char* WindowManager::name(Kind kind) { return kind == Kind::openbox ? "openbox" : "xfwm4"; }

WindowManager::WindowManager(Kind kind, const std::string& display,
                             const std::filesystem::path& home) {
  std::filesystem::create_directories(home);
  std::vector<std::string> argv_text = command_of(kind);
  std::vector<std::string> env_text =
      merged_environment({{"DISPLAY", display},
                          {"HOME", home.string()},
                          {"XDG_CONFIG_HOME", (home / "config").string()},
                          {"XDG_CACHE_HOME", (home / "cache").string()},
                          {"XDG_DATA_HOME", (home / "data").string()},
                          {"DBUS_SESSION_BUS_ADDRESS", std::nullopt}});
  std::vector<char*> argv, envp;
  for (auto& text : argv_text) argv.push_back(text.data());
  for (auto& text : env_text) envp.push_back(text.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  std::string log = (home / "window-manager.log").string();
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  // A group of its own, so that its D-Bus session and settings daemon go with it.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  int failed = posix_spawnp(&group_, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (failed != 0) throw std::runtime_error(std::string("cannot start ") + name(kind));

  Desktop desktop(display);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!ready(kind, desktop)) {
    if (std::chrono::steady_clock::now() >= deadline || ::waitpid(group_, nullptr, WNOHANG) != 0) {
      ::kill(-group_, SIGKILL);
      ::waitpid(group_, nullptr, 0);
      throw std::runtime_error(std::string(name(kind)) + " did not take the screen; see " + log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

WindowManager::~WindowManager() {
  ::kill(-group_, SIGTERM);
  if (!reaped(group_, std::chrono::seconds(5))) {
    ::kill(-group_, SIGKILL);
    ::waitpid(group_, nullptr, 0);
  }
  ::kill(-group_, SIGKILL);  // whatever of the group outlived its leader
}

}  // namespace testing_support
