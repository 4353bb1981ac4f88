// The signature check of the downloaded setup: a minisign signature, legacy
// ("Ed") or prehashed ("ED"), by the updater key compiled into the program.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

// A new copy of the compiled-in key: Base64 of a minisign public-key file.
std::string updater_key();

// Checks `data` in place against `signature_text` (Base64 of a minisign
// signature file) and `key_text` (Base64 of a minisign public-key file).
// No side effects. Fails with exactly one of, in the order checked:
//   "verify: unreadable updater key"
//   "verify: unreadable signature"
//   "verify: The signature was created with a different key than the one provided"
//   "verify: The signature verification failed"
Status verify_setup(std::string_view data, std::string_view signature_text,
                    std::string_view key_text);

// Whether the text is a readable signature of the prehashed form, whose digest
// a download can compute while the data arrives. Says nothing of validity.
bool is_prehashed_signature(std::string_view signature_text);

// BLAKE2b-512 of the data: the message of a prehashed signature.
using SetupDigest = std::array<unsigned char, 64>;

// Computes the digest chunk by chunk while the data arrives, so that the
// prehashed check need not read the whole buffer a second time.
class SetupHasher {
 public:
  SetupHasher();
  SetupHasher(const SetupHasher&) = delete;
  SetupHasher& operator=(const SetupHasher&) = delete;
  void add(std::string_view chunk);
  // The digest of everything added so far; adding may go on afterwards.
  SetupDigest digest() const;

 private:
  // libsodium's BLAKE2b state, held here so that a hasher allocates nothing.
  alignas(64) unsigned char state_[384];
};

// verify_setup for a caller that already holds the digest of exactly `data`:
// the same checks in the same order with the same texts. The legacy form
// signs the data itself, so `data` is still read for it.
Status verify_setup_digest(std::string_view data, const SetupDigest& digest,
                           std::string_view signature_text, std::string_view key_text);

}  // namespace setup
