// The process list, built from /proc in the shape of the Windows task list's
// CSV output, so that the core's search of it is the same on every system.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "../os.hpp"
#include "io.hpp"
#include "registry_folder.hpp"
#include "unique_fd.hpp"

namespace os {
namespace {

constexpr std::string_view kNoMatch =
    "INFO: No tasks are running which match the specified criteria.\r\n";

std::string base_name(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What a file of a process holds; empty once the process has ended, as any
// process may while the list is read.
std::string read_whole(const std::string& path) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return {};
  return read_all(file.get()).value_or(std::string());
}

// The arguments the process was started with, as the kernel keeps them.
std::vector<std::string> arguments_of(const std::string& pid) {
  std::vector<std::string> arguments;
  std::string text = read_whole("/proc/" + pid + "/cmdline");
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    arguments.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return arguments;
}

// The kernel keeps the first 15 bytes of the started file's name.
constexpr std::size_t kCommandNameLength = 15;

// The names a process answers to: its program's base name, else its command
// name; the name it was started as (argv[0]); and for a script, whose program
// is its interpreter, the script's own. The kernel puts the script's path
// after the interpreter (and the interpreter's one optional argument) and
// takes the command name from it.
std::vector<std::string> image_names(const std::string& pid) {
  std::vector<std::string> names;
  std::string command = read_whole("/proc/" + pid + "/comm");
  command = command.substr(0, command.find('\n'));
  char target[4096];
  ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    names.push_back(base_name(path));
  } else if (!command.empty()) {
    names.push_back(command);
  }
  auto arguments = arguments_of(pid);
  if (!arguments.empty()) names.push_back(base_name(arguments[0]));
  for (std::size_t at = 1; at < std::min<std::size_t>(arguments.size(), 3); ++at) {
    std::string script = base_name(arguments[at]);
    if (!command.empty() && script.substr(0, kCommandNameLength) == command) {
      names.push_back(script);
    }
  }
  return names;
}

std::string csv_field(std::string_view text) {
  std::string field = "\"";
  for (char c : text) field += (c == '"') ? std::string("\"\"") : std::string(1, c);
  return field + "\"";
}

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

}  // namespace

Result<std::string> task_list(const std::string& wanted) {
  std::unique_ptr<DIR, int (*)(DIR*)> proc(::opendir("/proc"), ::closedir);
  if (proc == nullptr) return error(error_text(errno));
  std::string lines;
  while (const dirent* entry = ::readdir(proc.get())) {
    std::string pid = entry->d_name;
    if (!all_digits(pid)) continue;
    auto names = image_names(pid);
    auto name = std::find_if(names.begin(), names.end(), [&](const std::string& candidate) {
      return registry_folder::equals_ignoring_ascii_case(candidate, wanted);
    });
    if (name == names.end()) continue;
    lines += csv_field(*name) + "," + csv_field(pid) + ",\"Console\",\"1\",\"0 K\"\r\n";
  }
  return lines.empty() ? std::string(kNoMatch) : lines;
}

}  // namespace os
