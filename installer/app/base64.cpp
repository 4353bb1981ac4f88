#include "app/base64.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

namespace setup {
namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::int8_t NOT_A_SYMBOL = -1;

// The value of each byte as a symbol; every byte outside the alphabet, "="
// and bytes from 0x80 up included, is none.
constexpr std::array<std::int8_t, 256> SYMBOL_VALUES = [] {
  std::array<std::int8_t, 256> values{};
  values.fill(NOT_A_SYMBOL);
  for (std::size_t i = 0; i < ALPHABET.size(); ++i) {
    values[static_cast<unsigned char>(ALPHABET[i])] = static_cast<std::int8_t>(i);
  }
  return values;
}();

Error not_base64() { return error("not standard Base64"); }

// "=" may stand only as the last one or two characters of the text.
std::size_t padding_of(std::string_view text) {
  if (text.ends_with("==")) return 2;
  return text.ends_with('=') ? 1 : 0;
}

// Decodes whole groups of four; a padded last group carries one or two bytes
// and low bits that must be zero.
bool decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0) return false;
  std::string_view symbols = text.substr(0, text.size() - padding_of(text));
  bytes.reserve(text.size() / 4 * 3);
  std::uint32_t bits = 0;
  int bit_count = 0;
  for (char symbol : symbols) {
    std::int8_t value = SYMBOL_VALUES[static_cast<unsigned char>(symbol)];
    if (value == NOT_A_SYMBOL) return false;
    bits = (bits << 6) | static_cast<std::uint32_t>(value);
    bit_count += 6;
    if (bit_count >= 8) {
      bit_count -= 8;
      bytes += static_cast<char>(bits >> bit_count);
      bits &= (1u << bit_count) - 1;
    }
  }
  return bits == 0;
}

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  std::string bytes;
  if (!decode(text, bytes)) return not_base64();
  return bytes;
}

Status decode_base64_exact(std::string_view text, std::span<unsigned char> out) {
  std::string bytes;
  if (!decode(text, bytes) || bytes.size() != out.size()) return not_base64();
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return {};
}

}  // namespace setup
