#include "app/digest_thread.hpp"

namespace setup {

DigestThread::DigestThread(const char* data) : data_(data), thread_([this] { run(); }) {}

DigestThread::~DigestThread() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DigestThread::advance(std::size_t available) {
  {
    std::lock_guard lock(mutex_);
    available_ = available;
  }
  changed_.notify_one();
}

SetupDigest DigestThread::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
  return hasher_.digest();
}

// Hashes whatever has arrived, outside the lock, until told to finish.
void DigestThread::run() {
  std::size_t hashed = 0;
  for (;;) {
    std::size_t available;
    bool finishing;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return available_ > hashed || finishing_ || abandoned_; });
      if (abandoned_) return;
      available = available_;
      finishing = finishing_;
    }
    if (available > hashed) {
      hasher_.add(std::string_view(data_ + hashed, available - hashed));
      hashed = available;
    } else if (finishing) {
      return;
    }
  }
}

}  // namespace setup
