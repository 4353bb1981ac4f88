#include "app/block_follower.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace setup {
namespace {

constexpr std::size_t kBusy = std::numeric_limits<std::size_t>::max();

}  // namespace

BlockFollower::BlockFollower(const char* data, std::size_t batch, Take take)
    : data_(data),
      batch_(std::max<std::size_t>(batch, 1)),
      take_(std::move(take)),
      wake_at_(kBusy),
      thread_([this] { run(); }) {}

BlockFollower::~BlockFollower() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// Called for every piece that arrives: the thread is woken only once there
// is a batch for it, not for every piece.
void BlockFollower::advance(std::size_t available) {
  bool wake;
  {
    std::lock_guard lock(mutex_);
    available_ = available;
    wake = available >= wake_at_;
  }
  if (wake) changed_.notify_one();
}

void BlockFollower::finish() {
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

// Takes whatever has arrived, outside the lock, until told to finish.
void BlockFollower::run() {
  std::size_t taken = 0;
  for (;;) {
    std::size_t available;
    bool last;
    {
      std::unique_lock lock(mutex_);
      wake_at_ = taken + batch_;
      changed_.wait(lock, [&] { return available_ >= wake_at_ || finishing_ || abandoned_; });
      wake_at_ = kBusy;
      if (abandoned_) return;
      available = available_;
      last = finishing_;
    }
    if (available > taken) {
      taken += take_(std::string_view(data_ + taken, available - taken), last);
    }
    if (last) return;
  }
}

}  // namespace setup
