// Reading registry keys from the registry folder.
#include <fcntl.h>

#include <cerrno>
#include <utility>

#include "registry_folder.hpp"

namespace os {

std::optional<RegistryKey> RegistryKey::open(RegistryRoot root, std::string_view path) {
  UniqueFd fd = registry_folder::open_key(root, path);
  if (!fd.valid()) return std::nullopt;
  return RegistryKey(std::move(fd));
}

std::optional<RegistryValue> RegistryKey::read(std::string_view name) const {
  auto file = registry_folder::find_value(fd_.get(), name);
  if (!file) return std::nullopt;
  UniqueFd fd(::openat(fd_.get(), file->file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  RegistryValue value{file->type, {}};
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd.get(), buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return value;
    value.data.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace os
