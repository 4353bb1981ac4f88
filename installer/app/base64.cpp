#include "app/base64.hpp"

#include <sodium.h>

namespace setup {
namespace {

// With no characters to ignore and no end pointer, libsodium refuses missing
// or extra padding, non-zero trailing bits and any character outside the
// alphabet, which is the strict form wanted here.
bool decode(std::string_view text, std::span<unsigned char> out, size_t& length) {
  return sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length,
                           nullptr, sodium_base64_VARIANT_ORIGINAL) == 0;
}

Error not_base64() { return error("not standard Base64"); }

}  // namespace

Result<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return not_base64();
  std::string bytes(text.size() / 4 * 3, '\0');
  size_t length = 0;
  std::span out(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size());
  if (!decode(text, out, length)) return not_base64();
  bytes.resize(length);
  return bytes;
}

Status decode_base64_exact(std::string_view text, std::span<unsigned char> out) {
  size_t length = 0;
  if (!decode(text, out, length) || length != out.size()) return not_base64();
  return {};
}

}  // namespace setup
