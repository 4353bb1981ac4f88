// Large memory blocks: anonymous mappings, populated when made.
#include <sys/mman.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "../os.hpp"

namespace os {

namespace {

// Maps every page of the block now, in a few parallel parts: one fault per
// page as the body fills it was measured a quarter slower for 1 GiB, and one
// thread mapping it all about four times slower than four. A kernel that
// cannot populate leaves the pages to be faulted in as they are written.
void populate(char* data, std::size_t size) {
  constexpr std::size_t kPage = 4096, kPartMin = std::size_t{16} << 20;
  std::size_t parts = std::clamp<std::size_t>(size / kPartMin, 1, 4);
  std::size_t part = (size / parts + kPage - 1) / kPage * kPage;
  std::vector<std::thread> threads;
  for (std::size_t begin = part; begin < size; begin += part) {
    threads.emplace_back(
        [=] { (void)::madvise(data + begin, std::min(part, size - begin), MADV_POPULATE_WRITE); });
  }
  (void)::madvise(data, std::min(part, size), MADV_POPULATE_WRITE);
  for (auto& thread : threads) thread.join();
}

}  // namespace

std::optional<MemoryBlock> MemoryBlock::reserve(std::size_t size) {
  if (size == 0) return MemoryBlock(nullptr, 0);
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
  populate(static_cast<char*>(mapped), size);
  return MemoryBlock(static_cast<char*>(mapped), size);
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

MemoryBlock::~MemoryBlock() {
  if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace os
