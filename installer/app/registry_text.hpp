// Which registry values count as text, and how their UTF-16 becomes UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/os.hpp"

namespace setup {

// REG_SZ and REG_EXPAND_SZ (not expanded) as stored, REG_MULTI_SZ with its
// strings joined by line feeds; trailing NULs dropped; any other type is none.
std::optional<std::string> registry_text(const os::RegistryValue& value);

// The named value of an open key as text; none when missing or not text.
std::optional<std::string> read_registry_text(const os::RegistryKey& key, std::string_view name);

// UTF-16LE to UTF-8; an unpaired surrogate becomes U+FFFD, an odd last byte is
// ignored.
std::string utf16le_to_utf8(std::string_view bytes);

}  // namespace setup
