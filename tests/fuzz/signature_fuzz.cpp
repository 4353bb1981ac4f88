// The signature and key texts on fixed data: both verify paths (the digest
// taken here or handed in) give the same answer, one of the four texts, and
// an accepted signature fails once a byte of the data changes.
// Input: a mode byte, the key part's length, the key part, the signature
// part. With the mode's low bit set the parts are the minisign files
// themselves, encoded here, so that the fuzzer reaches the file parsing.
#include <algorithm>
#include <array>
#include <string>

#include "app/base64.hpp"
#include "app/verify.hpp"
#include "fuzz_support.hpp"

namespace {

// The data the seed signatures sign.
constexpr std::string_view DATA = "the bytes of a product setup\n";

constexpr std::array<std::string_view, 4> TEXTS = {
    "verify: unreadable updater key",
    "verify: unreadable signature",
    "verify: The signature was created with a different key than the one provided",
    "verify: The signature verification failed",
};

setup::SetupDigest digest_of(std::string_view data) {
  setup::SetupHasher hasher;
  hasher.add(data);
  return hasher.digest();
}

// Nothing but symbols and padding, so that an accepted text is one that a
// strict decoder reads, however a lenient one would take other bytes.
bool only_base64_symbols(std::string_view text) {
  return text.find_first_not_of(
             "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=") ==
         std::string_view::npos;
}

// Whether the lines of the file a text holds that are Base64 themselves (the
// second, and for a signature the fourth, less a carriage return before the
// line feed) are nothing but symbols and padding.
bool inner_lines_strict(std::string_view text, bool signature) {
  auto file = setup::decode_base64(text);
  if (!file) return false;
  std::string_view rest = file.value();
  for (int index = 0; index < (signature ? 4 : 2); ++index) {
    std::string_view line = rest.substr(0, rest.find('\n'));
    rest.remove_prefix(std::min(rest.size(), line.size() + 1));
    if (line.ends_with('\r')) line.remove_suffix(1);
    if ((index == 1 || index == 3) && !only_base64_symbols(line)) return false;
  }
  return true;
}

std::string outcome(const Status& status) { return status ? "" : status.error(); }

std::string both_paths(std::string_view data, std::string_view signature, std::string_view key) {
  std::string taken_here = outcome(setup::verify_setup(data, signature, key));
  std::string handed_in =
      outcome(setup::verify_setup_digest(data, digest_of(data), signature, key));
  fuzz::require(taken_here == handed_in, "both verify paths give the same answer");
  return taken_here;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  bool files = (data[0] & 1) != 0;
  std::string_view rest = fuzz::as_text(data + 2, size - 2);
  std::string_view key = rest.substr(0, data[1]);
  std::string_view signature = rest.substr(key.size());
  std::string key_text = files ? fuzz::encode_base64(key) : std::string(key);
  std::string signature_text = files ? fuzz::encode_base64(signature) : std::string(signature);

  std::string answer = both_paths(DATA, signature_text, key_text);
  fuzz::require(answer.empty() || std::find(TEXTS.begin(), TEXTS.end(), answer) != TEXTS.end(),
                "a failure is one of the four texts");
  if (answer == TEXTS[1]) {
    fuzz::require(!setup::is_prehashed_signature(signature_text),
                  "an unreadable signature is of no form");
  }
  if (answer.empty()) {
    fuzz::require(only_base64_symbols(key_text) && only_base64_symbols(signature_text) &&
                      inner_lines_strict(key_text, false) &&
                      inner_lines_strict(signature_text, true),
                  "an accepted key and signature are strict Base64 throughout");
    std::string changed(DATA);
    changed[changed.size() / 2] ^= 1;
    fuzz::require(both_paths(changed, signature_text, key_text) == TEXTS[3],
                  "an accepted signature holds for its data only");
  }
  return 0;
}
