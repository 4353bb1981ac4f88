// The pieces that carry a large download: the memory block, the digest taken
// on its own thread, the direct write of a large aligned buffer, and the
// unnamed file written while the block fills.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <thread>

#include "app/digest_thread.hpp"
#include "app/setup_writer.hpp"
#include "platform/os.hpp"
#include "temp_dir.hpp"

namespace {

// Bytes that differ from block to block, so a misplaced block shows.
void fill(char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + i / 4096) & 0xFF);
}

bool mapped(const char* page) {
  unsigned char resident = 0;
  return ::mincore(const_cast<char*>(page), 4096, &resident) == 0 || errno != ENOMEM;
}

// The flags that /proc/self/smaps gives the mapping holding `address`.
std::string mapping_flags(const void* address) {
  std::ifstream smaps("/proc/self/smaps");
  auto at = reinterpret_cast<std::uintptr_t>(address);
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    std::uintptr_t begin = 0, end = 0;
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR " ", &begin, &end) == 2) {
      inside = begin <= at && at < end;
    } else if (inside && line.starts_with("VmFlags:")) {
      return line;
    }
  }
  return "";
}

}  // namespace

// Huge pages where the system has them: 4 KiB pages each cost a fault at
// their first write, populated or not, on the virtual machines measured.
TEST(LargeBuffer, BlockAsksForHugePagesFromAHugePageBoundary) {
  std::ifstream setting("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string modes;
  if (!std::getline(setting, modes) || modes.find("[never]") != std::string::npos) {
    GTEST_SKIP() << "no transparent huge pages here";
  }
  for (std::size_t size : {std::size_t{5000}, (std::size_t{8} << 20) + 5}) {
    auto block = os::MemoryBlock::reserve(size);
    ASSERT_TRUE(block);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block->data()) % (2 << 20), 0u) << size;
    EXPECT_NE(mapping_flags(block->data()).find(" hg"), std::string::npos) << size;
    block->data()[size - 1] = 'x';  // every byte of it is there to be written
  }
}

// The run of these tests with every thread refused (download_without_threads)
// is one only while no thread is to be had.
TEST(LargeBuffer, NoThreadWhereThreadsAreRefused) {
  if (std::getenv("ORVANTA_TESTS_WITHOUT_THREADS") == nullptr)
    GTEST_SKIP() << "threads are granted";
  EXPECT_THROW(std::thread([] {}).join(), std::system_error);
}

TEST(LargeBuffer, BlockReleasedInTheBackgroundIsUnmapped) {
  auto block = os::MemoryBlock::reserve(std::size_t{40} << 20);
  ASSERT_TRUE(block);
  block->populate();
  const char* first = block->data();
  const char* last = first + block->size() - 4096;
  ASSERT_TRUE(mapped(first) && mapped(last));
  os::MemoryBlock::release_in_background(std::move(block).value());
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((mapped(first) || mapped(last)) && std::chrono::steady_clock::now() < limit) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_FALSE(mapped(first));
  EXPECT_FALSE(mapped(last));
}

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
    ASSERT_TRUE(os::write_program(path, std::string_view(block->data(), size)));
    std::string written = testing_support::read_file(path);
    ASSERT_EQ(written.size(), size);
    EXPECT_EQ(std::memcmp(written.data(), block->data(), size), 0) << size;
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
  }
}

TEST(LargeBuffer, UnnamedFileHasANameOnlyOnceLinked) {
  testing_support::TempDir dir{"unnamed"};
  const std::size_t size = (std::size_t{2} << 20) + 5000;
  auto block = os::MemoryBlock::reserve(size);
  ASSERT_TRUE(block);
  block->populate();
  fill(block->data(), size);
  std::string path = (dir.path() / "setup.exe").string();
  {
    auto file = os::UnnamedFile::create(dir.str(), true);
    ASSERT_TRUE(file) << file.error();
    // Aligned mebibytes, then the unaligned tail, as the setup's writer hands them on.
    ASSERT_TRUE(file->write(std::string_view(block->data(), 1 << 20)));
    ASSERT_TRUE(file->write(std::string_view(block->data() + (1 << 20), size - (1 << 20))));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    ASSERT_TRUE(file->link(path));
  }
  std::string written = testing_support::read_file(path);
  ASSERT_EQ(written.size(), size);
  EXPECT_EQ(std::memcmp(written.data(), block->data(), size), 0);
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
  EXPECT_EQ(std::filesystem::hard_link_count(path), 1u);

  // A name that is taken stays with what has it; an unnamed file dropped
  // leaves nothing.
  {
    auto second = os::UnnamedFile::create(dir.str(), true);
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->write("other bytes"));
    auto linked = second->link(path);
    ASSERT_FALSE(linked);
    EXPECT_EQ(linked.error(), "File exists (os error 17)");
  }
  EXPECT_EQ(testing_support::read_file(path).size(), size);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  auto nowhere = os::UnnamedFile::create(dir.str() + "/missing", true);
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error(), "No such file or directory (os error 2)");
}

// The space set aside up front: the file has its size at once, and the
// pieces written afterwards still land from its start.
TEST(LargeBuffer, UnnamedFileWithItsSpaceSetAsideIsWrittenFromItsStart) {
  testing_support::TempDir dir{"allocated"};
  const std::size_t size = (std::size_t{3} << 20) + 5;
  auto block = os::MemoryBlock::reserve(size);
  ASSERT_TRUE(block);
  fill(block->data(), size);
  auto file = os::UnnamedFile::create(dir.str(), true);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->allocate(size));
  std::string path = (dir.path() / "setup.exe").string();
  ASSERT_TRUE(file->write(std::string_view(block->data(), 2 << 20)));
  ASSERT_TRUE(file->write(std::string_view(block->data() + (2 << 20), size - (2 << 20))));
  ASSERT_TRUE(file->link(path));
  std::string written = testing_support::read_file(path);
  ASSERT_EQ(written.size(), size);
  EXPECT_EQ(std::memcmp(written.data(), block->data(), size), 0);
}

TEST(LargeBuffer, SetupWriterFollowsTheBlockInUnevenSteps) {
  testing_support::TempDir dir{"writer"};
  const std::size_t size = (std::size_t{3} << 20) + 777;
  auto block = os::MemoryBlock::reserve(size);
  ASSERT_TRUE(block);
  auto file = os::UnnamedFile::create(dir.str(), true);
  ASSERT_TRUE(file);
  setup::SetupWriter writer(block->data(), std::move(file).value());
  for (std::size_t at = 0; at < size;) {
    std::size_t next = std::min(size, at + 65'537);
    fill(block->data() + at, next - at);  // in place before it is announced
    writer.advance(at = next);
  }
  ASSERT_TRUE(writer.finish());
  std::string path = (dir.path() / "setup.exe").string();
  ASSERT_TRUE(writer.link(path));
  std::string written = testing_support::read_file(path);
  ASSERT_EQ(written.size(), size);
  EXPECT_EQ(std::memcmp(written.data(), block->data(), size), 0);

  // A download that fails half-way drops its writer unfinished: nothing is named.
  auto other = os::UnnamedFile::create(dir.str(), true);
  ASSERT_TRUE(other);
  {
    setup::SetupWriter abandoned(block->data(), std::move(other).value());
    abandoned.advance(size / 2);
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}
