// Follows a block of memory as it fills: each newly filled stretch is handed
// to a consumer on a thread of its own, so that the filling never waits for
// what is done with the bytes (hashing them, writing them out). Where the
// system refuses the thread, the stretches are handed on by the filling
// thread itself, in the same batches.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

namespace setup {

class BlockFollower {
 public:
  // Given the filled bytes not taken yet, returns how many of them it took
  // from the front: some of any `batch` bytes, and all when `last` says that
  // nothing more will come.
  using Take = std::function<std::size_t(std::string_view stretch, bool last)>;

  // Hands on data[0 .. n) as advance(n) announces it, in stretches of at
  // least `batch` bytes until the last; `data` must stay put.
  BlockFollower(const char* data, std::size_t batch, Take take);
  BlockFollower(const BlockFollower&) = delete;
  BlockFollower& operator=(const BlockFollower&) = delete;
  ~BlockFollower();  // stops at once, taken or not, and joins

  // Bytes up to `available` are in place and will not change.
  void advance(std::size_t available);
  // Waits until everything announced has been taken.
  void finish();

 private:
  void run();
  // Hands on what is there beyond `taken_`, if a batch or the last.
  void take(std::size_t available, bool last);

  const char* data_;
  std::size_t batch_;
  Take take_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t available_ = 0;
  std::size_t wake_at_ = 0;  // the count that would let the waiting thread go on
  std::size_t taken_ = 0;    // by the thread, or by the caller where there is none
  bool finishing_ = false;
  bool abandoned_ = false;
  std::optional<std::jthread> thread_;  // last: it starts once everything above is in place
};

}  // namespace setup
