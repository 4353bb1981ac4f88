#include "app/block_follower.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include "app/optional_thread.hpp"

namespace setup {
namespace {

constexpr std::size_t kBusy = std::numeric_limits<std::size_t>::max();

}  // namespace

BlockFollower::BlockFollower(const char* data, std::size_t batch, Take take)
    : data_(data),
      batch_(std::max<std::size_t>(batch, 1)),
      take_(std::move(take)),
      wake_at_(kBusy),
      thread_(optional_thread([this] { run(); })) {}

BlockFollower::~BlockFollower() {
  {
    std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_one();
}

// Called for every piece that arrives: the thread is woken only once there
// is a batch for it, not for every piece.
void BlockFollower::advance(std::size_t available) {
  if (!thread_) {
    available_ = available;
    return take(available, false);
  }
  bool wake;
  {
    std::lock_guard lock(mutex_);
    available_ = available;
    wake = available >= wake_at_;
  }
  if (wake) changed_.notify_one();
}

void BlockFollower::finish() {
  if (!thread_) return take(available_, true);
  {
    std::lock_guard lock(mutex_);
    finishing_ = true;
  }
  changed_.notify_one();
  thread_.reset();  // joins
}

// Takes whatever has arrived, outside the lock, until told to finish.
void BlockFollower::run() {
  for (;;) {
    std::size_t available;
    bool last;
    {
      std::unique_lock lock(mutex_);
      wake_at_ = taken_ + batch_;
      changed_.wait(lock, [&] { return available_ >= wake_at_ || finishing_ || abandoned_; });
      wake_at_ = kBusy;
      if (abandoned_) return;
      available = available_;
      last = finishing_;
    }
    take(available, last);
    if (last) return;
  }
}

void BlockFollower::take(std::size_t available, bool last) {
  if (available > taken_ && (last || available - taken_ >= batch_)) {
    taken_ += take_(std::string_view(data_ + taken_, available - taken_), last);
  }
}

}  // namespace setup
