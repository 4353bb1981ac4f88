// Known folders: the XDG locations stand in for the user's local application
// data and desktop folders.
#include <cstdlib>

#include "../os.hpp"

namespace os {
namespace {

std::optional<std::string> absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::string(value);
}

}  // namespace

std::optional<std::string> known_folder(KnownFolder folder) {
  const char* variable =
      folder == KnownFolder::local_app_data ? "XDG_DATA_HOME" : "XDG_DESKTOP_DIR";
  if (auto set = absolute_variable(variable)) return set;
  auto home = absolute_variable("HOME");
  if (!home) return std::nullopt;
  return *home + (folder == KnownFolder::local_app_data ? "/.local/share" : "/Desktop");
}

}  // namespace os
