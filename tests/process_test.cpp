// Programs started to outlive this process.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/os.hpp"
#include "temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::TempDir;

// A program named relative to the caller's folder is the one there, also
// when it is started in another folder.
TEST(StartDetached, RelativeProgramIsTheCallersAlsoInAnotherFolder) {
  TempDir here{"caller"}, there{"started"};
  fs::path record = here.path() / "record";
  fs::create_directories(here.path() / "bin");
  {
    std::ofstream tool(here.path() / "bin" / "tool");
    tool << "#!/bin/sh\npwd > " << record << ".new && mv " << record << ".new " << record << "\n";
  }
  fs::permissions(here.path() / "bin" / "tool", fs::perms::owner_all);
  fs::create_directories(there.path() / "bin");  // an empty namesake where it starts

  fs::path previous = fs::current_path();
  fs::current_path(here.path());
  auto started = os::start_detached("bin/tool", {}, there.path().string());
  fs::current_path(previous);
  ASSERT_TRUE(started) << started.error();

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_EQ(read_file(record), fs::canonical(there.path()).string() + "\n");
}

}  // namespace
