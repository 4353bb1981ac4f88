// The registry stand-in: a folder tree. One folder per root key
// (HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER) under $WINREG_DIR, else under
// ${XDG_CONFIG_HOME:-HOME/.config}/winreg, HOME being os::home_folder(); a
// key is a folder, a value is the
// file NAME.TYPE holding the value's raw bytes. Key and value names match
// without regard to ASCII case. Readers use os::RegistryKey; this header adds
// the writing side for tools.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "../os.hpp"
#include "unique_fd.hpp"

namespace os::registry_folder {

std::optional<std::string> root_path();

std::string_view root_name(RegistryRoot root);
std::optional<RegistryRoot> parse_root(std::string_view name);  // also HKLM, HKCU

std::string_view type_name(RegistryType type);
std::optional<RegistryType> parse_type(std::string_view name);

// A key path's components; none when a component is empty, "." or "..", or
// holds a '/' or a NUL (it could not name one folder).
std::optional<std::vector<std::string>> split_key_path(std::string_view path);

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);

// Opens a key's folder; an invalid descriptor when it does not exist.
UniqueFd open_key(RegistryRoot root, std::string_view path);

struct ValueFile {
  std::string file_name;
  RegistryType type;
};
std::optional<ValueFile> find_value(int key_fd, std::string_view name);

Status write_value(RegistryRoot root, std::string_view path, std::string_view name,
                   const RegistryValue& value);
Status delete_value(RegistryRoot root, std::string_view path, std::string_view name);
Status delete_key(RegistryRoot root, std::string_view path);

}  // namespace os::registry_folder
