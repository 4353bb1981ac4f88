// The process list, built from /proc in the shape of the Windows task list's
// CSV output, so that the core's search of it is the same on every system.
#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "../os.hpp"
#include "registry_folder.hpp"

namespace os {
namespace {

constexpr std::string_view kNoMatch =
    "INFO: No tasks are running which match the specified criteria.\r\n";

// The base name of the process's program, else its command name.
std::optional<std::string> image_name(const std::string& pid) {
  char target[4096];
  ssize_t length = ::readlink(("/proc/" + pid + "/exe").c_str(), target, sizeof target - 1);
  if (length > 0) {
    std::string path(target, static_cast<std::size_t>(length));
    if (path.ends_with(" (deleted)")) path.resize(path.size() - 10);
    return path.substr(path.rfind('/') + 1);
  }
  std::ifstream comm("/proc/" + pid + "/comm");
  std::string name;
  if (!std::getline(comm, name)) return std::nullopt;
  return name;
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
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return error(error_text(errno));
  std::string lines;
  while (const dirent* entry = ::readdir(proc)) {
    std::string pid = entry->d_name;
    if (!all_digits(pid)) continue;
    auto name = image_name(pid);
    if (!name || !registry_folder::equals_ignoring_ascii_case(*name, wanted)) continue;
    lines += csv_field(*name) + "," + csv_field(pid) + ",\"Console\",\"1\",\"0 K\"\r\n";
  }
  ::closedir(proc);
  return lines.empty() ? std::string(kNoMatch) : lines;
}

}  // namespace os
