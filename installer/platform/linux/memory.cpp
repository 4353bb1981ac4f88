// Large memory blocks: anonymous mappings, populated on request.
#include <sys/mman.h>

#include <algorithm>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "../os.hpp"

namespace os {

namespace {

// Gives each of up to four parts of at least 16 MiB to a thread of its own.
// The threads start together once all of them exist: making a thread maps its
// stack, which waits for a part already being populated, and every page fault
// of the process then queues behind it. A part without a thread is done here.
template <class Each>
void in_parallel_parts(char* data, std::size_t size, Each each) {
  constexpr std::size_t kPage = 4096, kPartMin = std::size_t{16} << 20;
  std::size_t parts = std::clamp<std::size_t>(size / kPartMin, 1, 4);
  std::size_t part = (size / parts + kPage - 1) / kPage * kPage;
  auto each_part = [=](std::size_t begin) { each(data + begin, std::min(part, size - begin)); };
  std::vector<std::thread> threads;
  std::latch all_made(1);
  std::size_t begin = part;
  try {
    for (; begin < size; begin += part) {
      threads.emplace_back([=, &all_made] {
        all_made.wait();
        each_part(begin);
      });
    }
  } catch (...) {
    // no further thread: the rest is done on this one
  }
  all_made.count_down();
  for (; begin < size; begin += part) each_part(begin);
  each_part(0);
  for (auto& thread : threads) thread.join();
}

}  // namespace

std::optional<MemoryBlock> MemoryBlock::reserve(std::size_t size) {
  if (size == 0) return MemoryBlock(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  return MemoryBlock(static_cast<char*>(mapped), size);
}

// One fault per page as the body fills it was measured a quarter slower for
// 1 GiB, and one thread mapping it all about four times slower than four. A
// kernel that cannot populate leaves the pages to be faulted in as they are
// written.
void MemoryBlock::populate() const {
  if (data_ == nullptr) return;
  in_parallel_parts(data_, size_, [](char* part, std::size_t size) {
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

// The pages go back in parallel parts too: unmapping 1 GiB at once was
// measured at 55 to 75 ms, about twice the time of four parts dropped at once.
MemoryBlock::~MemoryBlock() {
  if (data_ == nullptr) return;
  in_parallel_parts(data_, size_, [](char* part, std::size_t size) {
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
