/*
 * Decodes registry values into UTF-8 text. utf16le_to_utf8 reads little-endian byte pairs, joins
 * surrogate pairs and encodes each code point through append_utf8. registry_text accepts only the
 * three string types, trims trailing NULs and turns the separators of REG_MULTI_SZ into line
 * feeds. read_registry_text reads a named value from a key and passes it through registry_text.
 */
#include "app/registry_text.hpp"

#include <algorithm>
#include <cstdint>

namespace setup {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Uses one to four bytes by range: below 0x80, 0x800, 0x10000, else four. For example, U+00E9
// becomes C3 A9.
void append_utf8(std::string& out, char32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

bool is_high_surrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string utf16le_to_utf8(std::string_view bytes) {
  std::size_t count = bytes.size() / 2;
  auto unit_at = [&](std::size_t i) {
    return static_cast<char16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                 (static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8));
  };
  std::string out;
  // Each unit yields at least one byte, so the count is a lower bound on the size.
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    char16_t unit = unit_at(i);
    if (is_high_surrogate(unit) && i + 1 < count && is_low_surrogate(unit_at(i + 1))) {
      char16_t low = unit_at(++i);
      // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600, which
      // is four bytes.
      append_utf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(low) - 0xDC00));
    } else if (is_high_surrogate(unit) || is_low_surrogate(unit)) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, unit);
    }
  }
  return out;
}

std::optional<std::string> registry_text(const os::RegistryValue& value) {
  using os::RegistryType;
  if (value.type != RegistryType::sz && value.type != RegistryType::expand_sz &&
      value.type != RegistryType::multi_sz) {
    return std::nullopt;
  }
  std::string text = utf16le_to_utf8(value.data);
  // When the text is empty or all NUL, npos + 1 wraps to 0 and everything is erased.
  text.erase(text.find_last_not_of('\0') + 1);
  // For example, "a\0b" (already trimmed from "a\0b\0\0") becomes "a\nb".
  if (value.type == RegistryType::multi_sz) std::replace(text.begin(), text.end(), '\0', '\n');
  return text;
}

std::optional<std::string> read_registry_text(const os::RegistryKey& key, std::string_view name) {
  auto value = key.read(name);
  if (!value) return std::nullopt;
  return registry_text(*value);
}

}  // namespace setup
