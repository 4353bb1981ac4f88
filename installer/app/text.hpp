// Small text helpers of the core.
#pragma once

#include <string>
#include <string_view>

namespace setup {

// Only A to Z change.
std::string ascii_lower(std::string_view text);

// The text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string valid_utf8(std::string_view bytes);

// folder + "/" + name, without doubling a separator the folder ends with.
std::string join_path(std::string_view folder, std::string_view name);

}  // namespace setup
