#include "app/verify.hpp"

#include <sodium.h>

#include <array>
#include <optional>

#include "app/base64.hpp"
#include "app/build_settings.hpp"
#include "app/text.hpp"

namespace setup {
namespace {

constexpr std::string_view kUnreadableKey = "verify: unreadable updater key";
constexpr std::string_view kUnreadableSignature = "verify: unreadable signature";
constexpr std::string_view kOtherKey =
    "verify: The signature was created with a different key than the one provided";
constexpr std::string_view kFailed = "verify: The signature verification failed";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

using Algorithm = std::array<unsigned char, 2>;
using KeyId = std::array<unsigned char, 8>;
constexpr Algorithm kLegacy = {'E', 'd'};
constexpr Algorithm kPrehashed = {'E', 'D'};

// The second line of a public-key file.
struct PublicKey {
  Algorithm algorithm;
  KeyId key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> ed25519;
};
static_assert(sizeof(PublicKey) == 42);

// The second line of a signature file.
struct SignatureLine {
  Algorithm algorithm;
  KeyId key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
};
static_assert(sizeof(SignatureLine) == 74);

using GlobalSignature = std::array<unsigned char, crypto_sign_BYTES>;

struct SignatureFile {
  SignatureLine line;
  std::string trusted_comment;  // after "trusted comment: "
  GlobalSignature global;
};

// libsodium picks the fastest code for this CPU here; its portable code gives
// the same answers, so a failure changes no result.
void pick_fast_implementations() { [[maybe_unused]] int ignored = sodium_init(); }

template <class Record>
bool decode_record(std::string_view line, Record& record) {
  std::span bytes(reinterpret_cast<unsigned char*>(&record), sizeof record);
  return decode_base64_exact(line, bytes).ok();
}

// Exactly `count` lines, each ended by a line feed, with a carriage return
// before it tolerated as the minisign tools do.
template <size_t count>
std::optional<std::array<std::string_view, count>> split_lines(std::string_view text) {
  std::array<std::string_view, count> lines;
  for (auto& line : lines) {
    size_t end = text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text.remove_prefix(end + 1);
  }
  if (!text.empty()) return std::nullopt;
  return lines;
}

// The minisign file that a Base64 text encodes; it must be UTF-8 text.
std::optional<std::string> decode_text_file(std::string_view text) {
  auto decoded = decode_base64(text);
  // Valid UTF-8 exactly when nothing needs replacing.
  if (!decoded || valid_utf8(decoded.value()) != decoded.value()) return std::nullopt;
  return std::move(decoded).value();
}

Result<PublicKey> read_public_key(std::string_view text) {
  auto file = decode_text_file(text);
  auto lines = file ? split_lines<2>(*file) : std::nullopt;  // untrusted comment, key
  PublicKey key;
  if (!lines || !decode_record((*lines)[1], key) || key.algorithm != kLegacy) {
    return error(std::string(kUnreadableKey));
  }
  return key;
}

Result<SignatureFile> read_signature(std::string_view text) {
  // untrusted comment, signature, trusted comment, global signature
  auto file = decode_text_file(text);
  auto lines = file ? split_lines<4>(*file) : std::nullopt;
  SignatureFile signature;
  if (!lines || !decode_record((*lines)[1], signature.line) ||
      (signature.line.algorithm != kLegacy && signature.line.algorithm != kPrehashed) ||
      !(*lines)[2].starts_with(kTrustedPrefix) || !decode_record((*lines)[3], signature.global)) {
    return error(std::string(kUnreadableSignature));
  }
  signature.trusted_comment = (*lines)[2].substr(kTrustedPrefix.size());
  return signature;
}

SetupDigest blake2b(std::string_view data) {
  SetupHasher hasher;
  hasher.add(data);
  return hasher.digest();
}

bool ed25519_holds(const unsigned char* signature, std::string_view message, const PublicKey& key) {
  return crypto_sign_verify_detached(signature,
                                     reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.ed25519.data()) == 0;
}

// The data's own signature: over the data (legacy) or over its digest.
bool data_signature_holds(const SignatureLine& line, const PublicKey& key, std::string_view data,
                          const SetupDigest* known_digest) {
  if (line.algorithm == kLegacy) return ed25519_holds(line.signature.data(), data, key);
  SetupDigest digest = known_digest ? *known_digest : blake2b(data);
  std::string_view message(reinterpret_cast<const char*>(digest.data()), digest.size());
  return ed25519_holds(line.signature.data(), message, key);
}

// The global signature binds the trusted comment to the data's signature.
bool global_signature_holds(const SignatureFile& signature, const PublicKey& key) {
  std::string message(reinterpret_cast<const char*>(signature.line.signature.data()),
                      signature.line.signature.size());
  message += signature.trusted_comment;
  return ed25519_holds(signature.global.data(), message, key);
}

// The one path of both entries; `known_digest` may be null.
Status check(std::string_view data, const SetupDigest* known_digest,
             std::string_view signature_text, std::string_view key_text) {
  pick_fast_implementations();
  auto key = read_public_key(key_text);
  if (!key) return key.failure();
  auto signature = read_signature(signature_text);
  if (!signature) return signature.failure();
  if (signature->line.key_id != key->key_id) return error(std::string(kOtherKey));
  if (!data_signature_holds(signature->line, key.value(), data, known_digest) ||
      !global_signature_holds(signature.value(), key.value())) {
    return error(std::string(kFailed));
  }
  return {};
}

}  // namespace

std::string updater_key() { return std::string(build::updater_key()); }

Status verify_setup(std::string_view data, std::string_view signature_text,
                    std::string_view key_text) {
  return check(data, nullptr, signature_text, key_text);
}

bool is_prehashed_signature(std::string_view signature_text) {
  auto signature = read_signature(signature_text);
  return signature && signature->line.algorithm == kPrehashed;
}

Status verify_setup_digest(std::string_view data, const SetupDigest& digest,
                           std::string_view signature_text, std::string_view key_text) {
  return check(data, &digest, signature_text, key_text);
}

}  // namespace setup
