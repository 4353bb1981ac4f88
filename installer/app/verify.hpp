// The signature check of the downloaded setup: a minisign signature, legacy
// ("Ed") or prehashed ("ED"), by the updater key compiled into the program.
#pragma once

#include <string>
#include <string_view>

#include "app/setup_digest.hpp"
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

// verify_setup for a caller that already holds the digest of exactly `data`:
// the same checks in the same order with the same texts. The legacy form
// signs the data itself, so `data` is still read for it.
Status verify_setup_digest(std::string_view data, const SetupDigest& digest,
                           std::string_view signature_text, std::string_view key_text);

}  // namespace setup
