// Reading registry keys from the registry folder.
#include <fcntl.h>

#include <utility>

#include "io.hpp"
#include "registry_folder.hpp"

namespace os {

// Gives nothing when the key path is invalid or any folder along it is missing.
std::optional<RegistryKey> RegistryKey::open(RegistryRoot root, std::string_view path) {
  UniqueFd fd = registry_folder::open_key(root, path);
  if (!fd.valid()) return std::nullopt;
  return RegistryKey(std::move(fd));
}

// Matches the name ignoring ASCII case and any known type suffix, then opens that file relative to
// the key's descriptor; a failed open or read also gives nothing.
std::optional<RegistryValue> RegistryKey::read(std::string_view name) const {
  auto file = registry_folder::find_value(fd_.get(), name);
  if (!file) return std::nullopt;
  UniqueFd fd(::openat(fd_.get(), file->file_name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  auto data = read_all(fd.get());
  if (!data) return std::nullopt;
  return RegistryValue{file->type, std::move(*data)};
}

}  // namespace os
