// Small text helpers of the core.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// Only A to Z change.
std::string ascii_lower(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// The text with each byte of a control character (U+0000 to U+001F, U+007F
// to U+009F) or of an invalid UTF-8 sequence written as \xNN, so that a
// served value cannot break a message or a log line; printable text is kept.
std::string one_line(std::string_view text);

// folder + "/" + name, without doubling a separator the folder ends with.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace setup
