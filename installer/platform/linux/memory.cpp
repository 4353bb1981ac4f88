// Large memory blocks: anonymous mappings, populated on request.
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "../os.hpp"

namespace os {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t{2} << 20;

std::size_t round_up(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// Shares the block among up to four threads, one per 16 MiB at least, in
// stripes of whole huge pages dealt out in turn: together they advance from
// the block's start at four times the pace of one, which keeps them ahead of
// a body that fills the block from its start while fresh memory is slow to
// come (measured on a virtual machine: 1 GiB in 3.3 s on one thread, about
// 0.5 s on four). The threads start together once all of them exist: making a
// thread maps its stack, which waits for a stripe already being populated,
// and every page fault of the process then queues behind it. The stripes of a
// thread that cannot be had are done here.
template <class Each>
void in_parallel_stripes(char* data, std::size_t size, Each each) {
  constexpr std::size_t kShareMin = std::size_t{16} << 20, kStripe = 2 * kHugePage;
  const std::size_t shares = std::clamp<std::size_t>(size / kShareMin, 1, 4);
  auto stripes = [=](std::size_t share) {
    for (std::size_t at = share * kStripe; at < size; at += shares * kStripe) {
      each(data + at, std::min(kStripe, size - at));
    }
  };
  std::vector<std::thread> threads;
  std::latch all_made(1);
  std::size_t share = 1;
  try {
    for (; share < shares; ++share) {
      threads.emplace_back([=, &all_made] {
        all_made.wait();
        stripes(share);
      });
    }
  } catch (...) {
    // no further thread: the rest is done on this one
  }
  all_made.count_down();
  stripes(0);
  for (; share < shares; ++share) stripes(share);
  for (auto& thread : threads) thread.join();
}

// A mapping of `size` bytes that starts on a huge page boundary: the kernel
// may then back it with transparent huge pages throughout.
char* map_aligned(std::size_t size) {
  std::size_t length = round_up(size, kPage);
  void* mapped = ::mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  auto* first = static_cast<char*>(mapped);
  char* start =
      first + (kHugePage - reinterpret_cast<std::uintptr_t>(first) % kHugePage) % kHugePage;
  if (start != first) ::munmap(first, static_cast<std::size_t>(start - first));
  char* end = start + length;
  std::size_t tail = static_cast<std::size_t>(first + length + kHugePage - end);
  if (tail != 0) ::munmap(end, tail);
  return start;
}

}  // namespace

// Huge pages where the system has them: a block of 4 KiB pages costs a fault
// for each page at its first write, even once populated, on the virtual
// machines measured (256 MiB took 0.5 to 0.7 s to fill, against 15 ms in huge
// pages), and its release takes ten times as long.
std::optional<MemoryBlock> MemoryBlock::reserve(std::size_t size) {
  if (size == 0) return MemoryBlock(nullptr, 0);
  char* data = map_aligned(size);
  if (data == nullptr) return std::nullopt;
  (void)::madvise(data, round_up(size, kPage), MADV_HUGEPAGE);
  return MemoryBlock(data, size);
}

// One fault per page as the body fills it was measured a quarter slower for
// 1 GiB, and one thread mapping it all about four times slower than four. A
// kernel that cannot populate leaves the pages to be faulted in as they are
// written.
void MemoryBlock::populate() const {
  if (data_ == nullptr) return;
  in_parallel_stripes(data_, size_, [](char* part, std::size_t size) {
    (void)::madvise(part, size, MADV_POPULATE_WRITE);
  });
}

MemoryBlock::MemoryBlock(MemoryBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MemoryBlock& MemoryBlock::operator=(MemoryBlock&& other) noexcept {
  if (this != &other) {
    MemoryBlock released(std::move(*this));
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

// The pages go back on parallel threads too: unmapping 1 GiB at once was
// measured at 55 to 75 ms, about twice the time of four parts dropped at once.
MemoryBlock::~MemoryBlock() {
  if (data_ == nullptr) return;
  in_parallel_stripes(data_, size_, [](char* part, std::size_t size) {
    (void)::madvise(part, size, MADV_DONTNEED);
  });
  ::munmap(data_, size_);
}

void MemoryBlock::release_in_background(MemoryBlock block) {
  if (block.data_ == nullptr) return;
  try {
    std::thread([released = std::move(block)] {}).detach();
  } catch (...) {
    // no thread to be had: the block went with the function, on this thread
  }
}

}  // namespace os
