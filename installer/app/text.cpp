/*
 * Walks bytes as UTF-8 with one loop, for_each_sequence, which valid_utf8 and one_line drive with
 * different callbacks. valid_utf8 copies each valid sequence and puts kReplacement in place of
 * each bad byte. one_line escapes control characters and bad bytes as \xNN. ascii_lower and
 * join_path are plain string helpers.
 */
#include "app/text.hpp"

#include <cstdint>

namespace setup {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0.
std::size_t valid_sequence_length(std::string_view bytes) {
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = at(0);
  if (lead < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong two-byte forms, so two-byte leads begin at 0xC2; a
  // continuation byte (0x80 to 0xBF) as lead gets 0.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  // A sequence cut short, such as lead 0xE2 with only two bytes left, counts as invalid here.
  if (length == 0 || lead > 0xF4 || bytes.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((at(i) & 0xC0) != 0x80) return 0;
  }
  // Overlong forms, surrogates and code points past U+10FFFF.
  std::uint8_t second = at(1);
  if (lead == 0xE0 && second < 0xA0) return 0;
  if (lead == 0xED && second > 0x9F) return 0;
  if (lead == 0xF0 && second < 0x90) return 0;
  if (lead == 0xF4 && second > 0x8F) return 0;
  return length;
}

// Hands each valid UTF-8 sequence to `valid` and each byte that begins none
// to `invalid`, in order.
template <class Valid, class Invalid>
void for_each_sequence(std::string_view bytes, Valid valid, Invalid invalid) {
  while (!bytes.empty()) {
    std::size_t length = valid_sequence_length(bytes);
    if (length == 0) {
      // Only the bad byte is dropped, so 0xFF followed by 'A' still yields 'A' as a valid sequence
      // on the next pass.
      length = 1;
      invalid(bytes.substr(0, 1));
    } else {
      valid(bytes.substr(0, length));
    }
    bytes.remove_prefix(length);
  }
}

bool is_control(std::string_view sequence) {
  auto lead = static_cast<std::uint8_t>(sequence[0]);
  // The sequence is never empty, since for_each_sequence passes only non-empty pieces.
  if (sequence.size() == 1) return lead < 0x20 || lead == 0x7F;
  // U+0080 to U+009F
  return sequence.size() == 2 && lead == 0xC2 && static_cast<std::uint8_t>(sequence[1]) < 0xA0;
}

void append_escaped(std::string& text, std::string_view bytes) {
  constexpr std::string_view HEX = "0123456789ABCDEF";
  for (auto byte : bytes) {
    auto value = static_cast<std::uint8_t>(byte);
    text += "\\x";
    text += HEX[value >> 4];
    text += HEX[value & 0xF];
  }
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string valid_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  for_each_sequence(
      bytes, [&](std::string_view sequence) { text.append(sequence); },
      [&](std::string_view) { text += kReplacement; });
  return text;
}

std::string one_line(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for_each_sequence(
      text,
      [&](std::string_view sequence) {
        if (is_control(sequence)) {
          append_escaped(shown, sequence);
        } else {
          shown.append(sequence);
        }
      },
      [&](std::string_view byte) { append_escaped(shown, byte); });
  return shown;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string path(folder);
  // An empty folder gives just the name, and "a/" with "b" gives "a/b", not "a//b".
  if (!path.empty() && path.back() != '/') path += '/';
  path.append(name);
  return path;
}

}  // namespace setup
