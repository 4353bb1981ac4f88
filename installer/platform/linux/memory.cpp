// Large memory blocks: anonymous mappings, populated when made.
#include <sys/mman.h>

#include <utility>

#include "../os.hpp"

namespace os {

std::optional<MemoryBlock> MemoryBlock::reserve(std::size_t size) {
  if (size == 0) return MemoryBlock(nullptr, 0);
  // The whole block is mapped in one go (MAP_POPULATE) rather than a fault per
  // page as the body fills it: measured a quarter faster for a 1 GiB download.
  // Huge pages were measured slower here, so none are asked for.
  void* mapped = ::mmap(nullptr, size, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
  if (mapped == MAP_FAILED) return std::nullopt;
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
