// The pieces that carry a large download: the memory block, the digest taken
// on its own thread, and the direct write of a large aligned buffer.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "app/digest_thread.hpp"
#include "platform/os.hpp"
#include "temp_dir.hpp"

namespace {

// Bytes that differ from block to block, so a misplaced block shows.
void fill(char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
}

}  // namespace

TEST(LargeBuffer, DigestThreadMatchesTheOneShotDigest) {
  const std::size_t size = (3 << 20) + 777;
  auto block = os::MemoryBlock::reserve(size);
  ASSERT_TRUE(block);
  fill(block->data(), size);
  setup::SetupHasher whole;
  whole.add(std::string_view(block->data(), size));

  setup::DigestThread following(block->data());
  for (std::size_t at = 0; at < size;) {
    at = std::min(size, at + 65'537);
    following.advance(at);
  }
  EXPECT_EQ(following.finish(), whole.digest());

  // A download that fails half-way drops its thread without finishing it.
  setup::DigestThread abandoned(block->data());
  abandoned.advance(size / 2);
}

TEST(LargeBuffer, DirectWriteKeepsEveryByteAndTheTail) {
  testing_support::TempDir dir{"direct"};
  for (std::size_t size :
       {std::size_t{9} << 20, (std::size_t{9} << 20) + 4095, std::size_t{5000}}) {
    auto block = os::MemoryBlock::reserve(size);
    ASSERT_TRUE(block);
    fill(block->data(), size);
    std::string path = (dir.path() / "setup.exe").string();
    ASSERT_TRUE(os::write_file(path, std::string_view(block->data(), size), true));
    std::string written = testing_support::read_file(path);
    ASSERT_EQ(written.size(), size);
    EXPECT_EQ(std::memcmp(written.data(), block->data(), size), 0) << size;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}
