// Folders with the usual access rights, for the folders the user chooses.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "../os.hpp"

namespace os {

// Makes each '/' prefix in turn, searching from at + 1 so a leading '/' gives no empty first step:
// "/a/b" tries "/a", then "/a/b". EEXIST passes even for a file, so the final stat confirms a
// folder.
Status create_folders(const std::string& path) {
  std::string partial;
  std::size_t at = 0;
  while (at != std::string::npos) {
    at = path.find('/', at + 1);
    partial = path.substr(0, at);
    if (partial.empty() || ::mkdir(partial.c_str(), 0777) == 0 || errno == EEXIST) continue;
    return error(error_text(errno));
  }
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) return error(error_text(errno));
  if (!S_ISDIR(info.st_mode)) return error(error_text(ENOTDIR));
  return {};
}

Status remove_empty_folder(const std::string& path) {
  if (::rmdir(path.c_str()) != 0) return error(error_text(errno));
  return {};
}

}  // namespace os
