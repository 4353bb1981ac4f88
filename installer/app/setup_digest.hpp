// BLAKE2b-512 of the setup: the message that a prehashed minisign signature
// signs. OpenSSL's implementation where the library offers it (about twice
// as fast as libsodium's here), else libsodium's; both give the same digest.
#pragma once

#include <array>
#include <memory>
#include <string_view>

namespace setup {

using SetupDigest = std::array<unsigned char, 64>;

// Computes the digest chunk by chunk while the data arrives, so that the
// prehashed check need not read the whole buffer a second time.
class SetupHasher {
 public:
  SetupHasher();
  SetupHasher(const SetupHasher&) = delete;
  SetupHasher& operator=(const SetupHasher&) = delete;
  ~SetupHasher();
  void add(std::string_view chunk);
  // The digest of everything added so far; adding may go on afterwards.
  SetupDigest digest() const;
  // Whether OpenSSL computes it (a configuration may leave BLAKE2b out).
  bool uses_openssl() const { return openssl_ != nullptr; }

 private:
  struct OpenSsl;
  std::unique_ptr<OpenSsl> openssl_;
  // libsodium's BLAKE2b state, held here so that it allocates nothing.
  alignas(64) unsigned char sodium_state_[384];
};

}  // namespace setup
