#include "app/digest_thread.hpp"

namespace setup {

// Woken for every quarter mebibyte rather than for every piece received.
constexpr std::size_t kHashBatch = std::size_t{256} << 10;

DigestThread::DigestThread(const char* data)
    : follower_(data, kHashBatch, [this](std::string_view stretch, bool) {
        hasher_.add(stretch);
        return stretch.size();
      }) {}

SetupDigest DigestThread::finish() {
  follower_.finish();
  return hasher_.digest();
}

}  // namespace setup
