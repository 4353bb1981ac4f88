// The strict Base64 decoder against a plain reference decoder, and against
// libsodium's encoder both ways. Input: one byte that sizes the record of the
// exact decode, then the text.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/base64.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Group by group, as RFC 4648 reads: "=" only at the end of the last group,
// the bits that the padding leaves over zero.
std::optional<std::string> reference_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += 4) {
    std::string_view group = text.substr(at, 4);
    bool last = at + 4 == text.size();
    int padding = last && group[3] == '=' ? (group[2] == '=' ? 2 : 1) : 0;
    unsigned values[4] = {};
    for (int i = 0; i < 4 - padding; ++i) {
      auto value = ALPHABET.find(group[i]);
      if (value == std::string_view::npos) return std::nullopt;
      values[i] = static_cast<unsigned>(value);
    }
    if ((padding == 1 && (values[2] & 0x3) != 0) || (padding == 2 && (values[1] & 0xF) != 0)) {
      return std::nullopt;
    }
    unsigned long joined = values[0] << 18 | values[1] << 12 | values[2] << 6 | values[3];
    bytes += static_cast<char>(joined >> 16);
    if (padding < 2) bytes += static_cast<char>((joined >> 8) & 0xFF);
    if (padding < 1) bytes += static_cast<char>(joined & 0xFF);
  }
  return bytes;
}

void check_text(std::string_view text, std::size_t record_size) {
  auto decoded = setup::decode_base64(text);
  auto expected = reference_decode(text);
  fuzz::require(decoded.ok() == expected.has_value(), "decode accepts what the reference does");
  if (decoded) {
    fuzz::require(decoded.value() == *expected, "decode gives the reference's bytes");
    fuzz::require(fuzz::encode_base64(decoded.value()) == text,
                  "an accepted text is the canonical form");
  }
  std::vector<unsigned char> record(record_size);
  bool exact = setup::decode_base64_exact(text, record).ok();
  fuzz::require(exact == (expected && expected->size() == record_size),
                "exact decode accepts exactly the texts of its size");
  if (exact) {
    fuzz::require(std::string(record.begin(), record.end()) == *expected,
                  "exact decode fills the record with the bytes");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view text = fuzz::as_text(data + 1, size - 1);
  check_text(text, data[0]);
  // Every byte string, encoded, decodes back to itself.
  auto round_trip = setup::decode_base64(fuzz::encode_base64(text));
  fuzz::require(round_trip && round_trip.value() == text, "encoded bytes decode to themselves");
  return 0;
}
