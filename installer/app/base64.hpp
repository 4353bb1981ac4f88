// Strict standard Base64 (RFC 4648 alphabet, "=" padding exactly as an
// encoder writes it). Anything else, a space or a line break included, is an
// error: the texts decoded here are compiled in or signed, never typed.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

Result<std::string> decode_base64(std::string_view text);

// Decodes into exactly `out.size()` bytes; any other length is an error, so a
// fixed-size record is filled by one call.
Status decode_base64_exact(std::string_view text, std::span<unsigned char> out);

}  // namespace setup
