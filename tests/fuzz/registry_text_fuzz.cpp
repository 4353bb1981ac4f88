// Registry values as text: only the three string types are text, the text is
// valid UTF-8 without trailing NULs, and the UTF-16 decoding agrees with the
// tools' encoder once unpaired surrogates are taken as U+FFFD.
// Input: a type byte, then the value's bytes.
#include <cstdint>
#include <string>

#include "app/registry_text.hpp"
#include "fuzz_support.hpp"
#include "tools/registry_data.hpp"

namespace {

using os::RegistryType;

std::uint16_t unit_at(std::string_view bytes, std::size_t i) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[2 * i]) |
                                    static_cast<std::uint8_t>(bytes[2 * i + 1]) << 8);
}

// The UTF-16LE units with each unpaired surrogate made U+FFFD, an odd last
// byte left out.
std::string with_unpaired_replaced(std::string_view bytes) {
  std::size_t count = bytes.size() / 2;
  auto high = [&](std::size_t i) { return i < count && (unit_at(bytes, i) & 0xFC00) == 0xD800; };
  auto low = [&](std::size_t i) { return i < count && (unit_at(bytes, i) & 0xFC00) == 0xDC00; };
  std::string units;
  for (std::size_t i = 0; i < count; ++i) {
    if (high(i) && low(i + 1)) {
      units.append(bytes.substr(2 * i, 4));
      ++i;
    } else if (high(i) || low(i)) {
      units += "\xFD\xFF";
    } else {
      units.append(bytes.substr(2 * i, 2));
    }
  }
  return units;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto type = static_cast<RegistryType>(data[0] % 7);
  std::string bytes(fuzz::as_text(data + 1, size - 1));

  std::string decoded = setup::utf16le_to_utf8(bytes);
  fuzz::require(setup::valid_utf8(decoded) == decoded, "decoded UTF-16 is valid UTF-8");
  fuzz::require(registry_data::utf8_to_utf16le(decoded) == with_unpaired_replaced(bytes),
                "decoding agrees with the encoder");

  auto text = setup::registry_text({type, bytes});
  bool is_text_type =
      type == RegistryType::sz || type == RegistryType::expand_sz || type == RegistryType::multi_sz;
  fuzz::require(text.has_value() == is_text_type, "exactly the string types are text");
  if (!text) return 0;
  fuzz::require(setup::valid_utf8(*text) == *text, "a registry text is valid UTF-8");
  fuzz::require(text->empty() || text->back() != '\0', "a registry text has no trailing NUL");
  if (type == RegistryType::multi_sz) {
    fuzz::require(text->find('\0') == std::string::npos, "multi-string parts are joined");
  }
  return 0;
}
