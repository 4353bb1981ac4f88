// A running process of the test's with a chosen image name: a copy of
// `sleep` that runs until the object ends it, however long the test takes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os.hpp"

namespace testing_support {

class RunningImage {
 public:
  RunningImage(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file("/bin/sleep", folder / name,
                               std::filesystem::copy_options::overwrite_existing);
    auto started = os::Process::start((folder / name).string(), {"infinity"});
    EXPECT_TRUE(started) << started.error();
    if (started) process_.emplace(std::move(started).value());
  }
  ~RunningImage() {
    if (!process_) return;
    ::kill(process_->id(), SIGKILL);
    (void)process_->wait();
  }

 private:
  std::optional<os::Process> process_;
};

}  // namespace testing_support
