// Known folders: the XDG locations stand in for the user's local application
// data and desktop folders.
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "../os.hpp"

namespace os {
namespace {

std::optional<std::string> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

// The home folder of this user's entry in the password database.
std::optional<std::string> password_database_home() {
  std::vector<char> buffer(16 * 1024);
  passwd entry;
  passwd* found = nullptr;
  int failed;
  while ((failed = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found)) ==
             ERANGE &&
         buffer.size() < (std::size_t{1} << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (failed != 0 || found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
    return std::nullopt;
  }
  return std::string(found->pw_dir);
}

}  // namespace

std::optional<std::string> home_folder() {
  if (auto home = absolute_variable("HOME")) return home;
  return password_database_home();
}

std::optional<std::string> known_folder(KnownFolder folder) {
  const char* variable =
      folder == KnownFolder::local_app_data ? "XDG_DATA_HOME" : "XDG_DESKTOP_DIR";
  if (auto set = absolute_variable(variable)) return set;
  auto home = home_folder();
  if (!home) return std::nullopt;
  return *home + (folder == KnownFolder::local_app_data ? "/.local/share" : "/Desktop");
}

}  // namespace os
