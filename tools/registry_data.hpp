// Conversions between command-line texts and registry value bytes, for the
// tools that write the registry folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"

namespace registry_data {

// UTF-8 to UTF-16LE, without a terminating NUL.
std::string utf8_to_utf16le(std::string_view text);

// The bytes a Windows program would store for these data texts.
Result<std::string> encode(os::RegistryType type, const std::vector<std::string>& data);

// One value's bytes as a readable text: strings decoded, numbers in decimal,
// the rest as hex.
std::string describe(const os::RegistryValue& value);

std::string to_hex(std::string_view bytes);
Result<std::string> from_hex(const std::vector<std::string>& parts);

}  // namespace registry_data
