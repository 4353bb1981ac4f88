// The setup's BLAKE2b digest, computed on a thread of its own while the body
// arrives, so that hashing never slows the receiving.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string_view>
#include <thread>

#include "app/verify.hpp"

namespace setup {

class DigestThread {
 public:
  // Hashes data[0 .. n) as advance(n) announces it; `data` must stay put.
  explicit DigestThread(const char* data);
  DigestThread(const DigestThread&) = delete;
  DigestThread& operator=(const DigestThread&) = delete;
  ~DigestThread();  // stops at once, hashed or not, and joins

  // Bytes up to `available` are in place and may be hashed.
  void advance(std::size_t available);
  // Waits until everything announced is hashed; the digest of it.
  SetupDigest finish();

 private:
  void run();

  const char* data_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t available_ = 0;
  bool finishing_ = false;
  bool abandoned_ = false;
  SetupHasher hasher_;
  std::thread thread_;
};

}  // namespace setup
