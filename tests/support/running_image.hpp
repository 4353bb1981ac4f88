// Running processes of the test's with a chosen image name: a copy of
// `sleep`, or the demo's launcher script; each runs until its object ends it,
// however long the test takes.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/os.hpp"
#include "step_limit.hpp"
#include "temp_dir.hpp"

namespace testing_support {

// A child of the test's, killed and waited for when the object goes.
class RunningChild {
 public:
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  int id() const { return process_ ? process_->id() : -1; }
  // Kills and reaps it now.
  void end() {
    if (!process_) return;
    ::kill(process_->id(), SIGKILL);
    (void)process_->wait();
    process_.reset();
  }

 protected:
  RunningChild() = default;
  ~RunningChild() { end(); }
  // Takes the child started from `program` once the kernel shows it under
  // that program's names. A start returns while the exec may still be under
  // way (the parent goes on before the command name and the arguments are
  // in place), and a list read then would not find it yet.
  void adopt(Result<os::Process> started, const std::filesystem::path& program) {
    EXPECT_TRUE(started) << started.error();
    if (!started) return;
    process_.emplace(std::move(started).value());
    EXPECT_TRUE(wait_until([&] { return shows_as(program); })) << program;
  }

 private:
  // Its command name (the first 15 bytes of the started file's name) and its
  // arguments, with the program's path among them, whether it runs itself or
  // through an interpreter.
  bool shows_as(const std::filesystem::path& program) const {
    std::string proc = "/proc/" + std::to_string(process_->id());
    std::string command = read_file(proc + "/comm");
    std::string arguments = read_file(proc + "/cmdline");
    return command == program.filename().string().substr(0, 15) + "\n" &&
           arguments.find(program.string() + '\0') != std::string::npos;
  }

  std::optional<os::Process> process_;
};

class RunningImage : public RunningChild {
 public:
  RunningImage(const std::filesystem::path& folder, const std::string& name) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file("/bin/sleep", folder / name,
                               std::filesystem::copy_options::overwrite_existing);
    adopt(os::Process::start((folder / name).string(), {"infinity"}), folder / name);
  }
};

// The launcher that the fake product setup installs, as in the demo: a shell
// script, so that the process's program is its interpreter. It is installed
// as `name` into `folder` (with a registry folder of its own beside it) and
// held running at its first line, which writes to a pipe that nobody reads.
class RunningLauncherScript : public RunningChild {
 public:
  RunningLauncherScript(const std::string& product_setup, const std::filesystem::path& folder,
                        const std::string& name) {
    std::filesystem::create_directories(folder.parent_path());
    std::string held = folder.string() + ".record";
    EXPECT_EQ(::mkfifo(held.c_str(), 0600), 0) << held;
    ScopedEnv binary("FAKE_SETUP_BINARY", name), seconds("FAKE_SETUP_SECONDS", "0"),
        registry("WINREG_DIR", folder.string() + ".winreg"), record("FAKE_LAUNCHER_RECORD", held),
        exit_code("FAKE_SETUP_EXIT", std::nullopt), hold("FAKE_SETUP_HOLD", std::nullopt);
    auto setup = os::Process::start(product_setup, {"/S", "/D=" + folder.string()});
    EXPECT_TRUE(setup && setup->wait().ok());
    adopt(os::Process::start((folder / name).string(), {}), folder / name);
  }
};

}  // namespace testing_support
