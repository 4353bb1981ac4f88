// The engine's helper processes (web content, network) are children of this
// process that outlive it by a second or more once it ends, and go on writing
// into the web views' data folders meanwhile: after the program has handed
// those folders to their removal, on a busy machine. The application ends
// them before it exits; what they still held belongs to web views that are
// gone.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell/internal.hpp"

namespace shell::detail {
namespace {

// WebKitWebProcess, WebKitNetworkProcess, ... (the name as the kernel keeps it).
constexpr std::string_view ENGINE_NAME_START = "WebKit";
constexpr auto ENDING_LIMIT = std::chrono::seconds(2);

std::string first_line(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The children of every thread of this process whose name is the engine's.
std::vector<pid_t> engine_children() {
  std::vector<pid_t> found;
  std::error_code failure;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", failure)) {
    std::istringstream children(first_line(task.path() / "children"));
    for (pid_t child; children >> child;) {
      auto name = first_line("/proc/" + std::to_string(child) + "/comm");
      if (name.starts_with(ENGINE_NAME_START)) found.push_back(child);
    }
  }
  return found;
}

// Ended: waitable, or already reaped by the toolkit. Left waitable, so that
// the toolkit's own watch still reaps it.
bool has_ended(pid_t child) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return errno == ECHILD;
  }
  return info.si_pid == child;
}

}  // namespace

void end_engine_processes() {
  std::vector<pid_t> children = engine_children();
  for (pid_t child : children) ::kill(child, SIGKILL);
  auto deadline = std::chrono::steady_clock::now() + ENDING_LIMIT;
  for (pid_t child : children) {
    while (!has_ended(child) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace shell::detail
