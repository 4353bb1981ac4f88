// Large memory blocks: anonymous mappings, populated on request.
#include <sys/mman.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "../os.hpp"

namespace os {

namespace {

// Gives each of up to four parts of at least 16 MiB to a thread of its own.
template <class Each>
void in_parallel_parts(char* data, std::size_t size, Each each) {
  constexpr std::size_t kPage = 4096, kPartMin = std::size_t{16} << 20;
  std::size_t parts = std::clamp<std::size_t>(size / kPartMin, 1, 4);
  std::size_t part = (size / parts + kPage - 1) / kPage * kPage;
  std::vector<std::thread> threads;
  for (std::size_t begin = part; begin < size; begin += part) {
    threads.emplace_back([=] { each(data + begin, std::min(part, size - begin)); });
  }
  each(data, std::min(part, size));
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

}  // namespace os
