// The setup's BLAKE2b digest, computed on a thread of its own while the body
// arrives, so that hashing never slows the receiving.
#pragma once

#include <cstddef>

#include "app/block_follower.hpp"
#include "app/verify.hpp"

namespace setup {

class DigestThread {
 public:
  // Hashes data[0 .. n) as advance(n) announces it; `data` must stay put.
  explicit DigestThread(const char* data);

  // Bytes up to `available` are in place and may be hashed.
  void advance(std::size_t available) { follower_.advance(available); }
  // Waits until everything announced is hashed; the digest of it.
  SetupDigest finish();

 private:
  SetupHasher hasher_;
  BlockFollower follower_;  // after the hasher: it stops before the hasher goes
};

}  // namespace setup
