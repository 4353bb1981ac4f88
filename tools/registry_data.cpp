/*
 * Turns command-line texts into the bytes stored for a registry value, and stored bytes back into
 * readable text. encode picks the conversion by type: strings go through utf8_to_utf16le with a
 * two-byte NUL added, numbers through parse_number and little_endian, and binary or untyped data
 * through from_hex. describe goes the other way. It takes whatever setup::registry_text yields,
 * else prints correctly sized numbers in decimal, else falls back to to_hex. The helpers keep no
 * shared state.
 */
#include "tools/registry_data.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdlib>

#include "app/registry_text.hpp"

namespace registry_data {
namespace {

void append_unit(std::string& out, std::uint32_t unit) {
  out += static_cast<char>(unit & 0xFF);
  out += static_cast<char>(unit >> 8);
}

// Decodes one UTF-8 sequence at text[i]; invalid bytes become U+FFFD.
std::uint32_t next_code_point(std::string_view text, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<std::uint8_t>(text[k]); };
  std::uint8_t lead = byte(i++);
  // The lead byte's high bits give the count of continuation bytes, and 0x3F >> extra keeps its
  // payload bits. For C3 A9, extra is 1, 0xC3 & 0x1F is 3, and (3 << 6) | 0x29 gives U+00E9.
  int extra = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
  if (lead >= 0x80 && extra == 0) return 0xFFFD;
  std::uint32_t code = extra == 0 ? lead : lead & (0x3F >> extra);
  for (int k = 0; k < extra; ++k) {
    // On a bad or missing continuation byte, i stays on that byte, so the caller reads it again as
    // the next lead.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) return 0xFFFD;
    code = (code << 6) | (byte(i++) & 0x3F);
  }
  return code;
}

Result<std::uint64_t> parse_number(const std::string& text, std::uint64_t max) {
  char* end = nullptr;
  errno = 0;
  // Base 0 lets strtoull take 0x for hex and a leading 0 for octal, so 010 is 8. errno is cleared
  // first so that only this call's range error counts.
  unsigned long long value = std::strtoull(text.c_str(), &end, 0);
  // An empty text leaves end on its terminator, so it has to be refused explicitly. The minus
  // check stops strtoull from wrapping negatives to large values.
  if (text.empty() || *end != '\0' || errno != 0 || value > max || text[0] == '-') {
    return error("not a number in range: " + text);
  }
  return static_cast<std::uint64_t>(value);
}

std::string little_endian(std::uint64_t value, int bytes) {
  std::string out;
  for (int k = 0; k < bytes; ++k) out += static_cast<char>((value >> (8 * k)) & 0xFF);
  return out;
}

std::uint64_t read_little_endian(std::string_view bytes) {
  std::uint64_t value = 0;
  // Walks from the last byte down, so bytes[0] ends lowest: 04 03 02 01 reads as 0x01020304, and
  // no bytes give 0.
  for (std::size_t k = bytes.size(); k-- > 0;) {
    value = (value << 8) | static_cast<std::uint8_t>(bytes[k]);
  }
  return value;
}

}  // namespace

std::string utf8_to_utf16le(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    std::uint32_t code = next_code_point(text, i);
    // Above the BMP a surrogate pair is written: U+1F600 less 0x10000 is 0xF600, giving units D83D
    // then DE00.
    if (code >= 0x10000) {
      code -= 0x10000;
      append_unit(out, 0xD800 + (code >> 10));
      append_unit(out, 0xDC00 + (code & 0x3FF));
    } else {
      append_unit(out, code);
    }
  }
  return out;
}

Result<std::string> encode(os::RegistryType type, const std::vector<std::string>& data) {
  using os::RegistryType;
  const std::string nul(2, '\0');
  switch (type) {
    case RegistryType::sz:
    case RegistryType::expand_sz:
      if (data.size() != 1) return error("a string value takes one text");
      return utf8_to_utf16le(data[0]) + nul;
    case RegistryType::multi_sz: {
      std::string bytes;
      // Each item ends in its own NUL and one more closes the list, so {"a","b"} becomes 61 00 00
      // 00 62 00 00 00 00 00, while no items leave only the final NUL.
      for (const auto& item : data) bytes += utf8_to_utf16le(item) + nul;
      return bytes + nul;
    }
    case RegistryType::dword:
    case RegistryType::qword: {
      if (data.size() != 1) return error("a number value takes one number");
      int width = type == RegistryType::dword ? 4 : 8;
      auto number = parse_number(data[0], width == 4 ? 0xFFFFFFFFull : ~0ull);
      if (!number) return error(number.error());
      return little_endian(number.value(), width);
    }
    case RegistryType::binary:
    case RegistryType::none:
      return from_hex(data);
  }
  return error("unknown type");
}

std::string describe(const os::RegistryValue& value) {
  using os::RegistryType;
  if (auto text = setup::registry_text(value)) return *text;
  if ((value.type == RegistryType::dword && value.data.size() == 4) ||
      (value.type == RegistryType::qword && value.data.size() == 8)) {
    return std::to_string(read_little_endian(value.data));
  }
  return to_hex(value.data);
}

std::string to_hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    out += kDigits[static_cast<std::uint8_t>(c) >> 4];
    out += kDigits[static_cast<std::uint8_t>(c) & 0xF];
  }
  return out;
}

Result<std::string> from_hex(const std::vector<std::string>& parts) {
  std::string digits;
  // Parts are joined before pairing, so one byte may span two arguments: {"0","a"} gives 0x0a.
  for (const auto& part : parts) digits += part;
  auto value_of = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (digits.size() % 2 != 0) return error("hex data needs an even number of digits");
  std::string out;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int high = value_of(digits[i]), low = value_of(digits[i + 1]);
    if (high < 0 || low < 0) return error("not hex: " + digits);
    out += static_cast<char>(high * 16 + low);
  }
  return out;
}

}  // namespace registry_data
