// The save where the file system sets its own limits: a file-size limit on
// the program, and a file system that keeps no modes (FAT), each on the real
// program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "program_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::log_messages;
using testing_support::read_file;
using testing_support::ScopedEnv;

namespace {

class SaveLimits : public testing_support::ProgramTest {
 protected:
  // The program under a file-size limit of 256 KiB (the shell's ulimit
  // counts blocks of 512 bytes), less than its window part in any build.
  testing_support::ProgramRun run_with_file_size_limit(const std::vector<std::string>& arguments) {
    std::vector<std::string> through_shell = {"-c", "ulimit -f 512 && exec \"$0\" \"$@\"", PROGRAM};
    through_shell.insert(through_shell.end(), arguments.begin(), arguments.end());
    return testing_support::run_program("/bin/sh", through_shell, scratch.str());
  }
};

// A FAT file system in an image file, mounted through FUSE (fusefat) while
// it lives. It keeps no modes: every change of one fails (ENOSYS).
class FatMount {
 public:
  FatMount(const fs::path& image, const fs::path& at, const std::string& scratch)
      : at_(at), scratch_(scratch) {
    if (!fs::exists("/dev/fuse")) {
      why_not_ = "/dev/fuse is missing (no FUSE here)";
      return;
    }
    for (const char* tool : {MKFS, FUSEFAT}) {
      if (::access(tool, X_OK) != 0) {
        why_not_ = std::string(tool) + " is missing: scripts/install-deps.sh installs it";
        return;
      }
    }
    fs::create_directories(at);
    auto made = testing_support::run_program(MKFS, {"-C", image.string(), "65536"}, scratch);
    auto mounted = made.exit_code == 0
                       ? testing_support::run_program(
                             FUSEFAT, {"-o", "rw+", image.string(), at.string()}, scratch)
                       : made;
    if (mounted.exit_code != 0) {
      why_not_ = "cannot mount a FAT image through FUSE: " + mounted.err;
      return;
    }
    mounted_ = true;
  }
  FatMount(const FatMount&) = delete;
  FatMount& operator=(const FatMount&) = delete;
  ~FatMount() {
    if (!mounted_) return;
    // FUSE 2's helper, or FUSE 3's where only that one is there.
    const char* unmount = ::access(FUSERMOUNT, X_OK) == 0 ? FUSERMOUNT : FUSERMOUNT3;
    (void)testing_support::run_program(unmount, {"-u", at_.string()}, scratch_);
  }
  const std::optional<std::string>& why_not() const { return why_not_; }

 private:
  static constexpr const char* MKFS = "/usr/sbin/mkfs.fat";
  static constexpr const char* FUSEFAT = "/usr/bin/fusefat";
  static constexpr const char* FUSERMOUNT = "/usr/bin/fusermount";
  static constexpr const char* FUSERMOUNT3 = "/usr/bin/fusermount3";
  fs::path at_;
  std::string scratch_;
  bool mounted_ = false;
  std::optional<std::string> why_not_;
};

}  // namespace

// A write past the limit fails as a write, instead of ending the program with
// SIGXFSZ (exit 153) before any line or message: the silent install fails
// with its "save: " text, and the window's path, which writes its window part
// into a memory file first, ends with its fatal text.
TEST_F(SaveLimits, FileSizeLimitFailsTheWriteInsteadOfEndingTheProgram) {
  auto server = serve(testing_support::padded_setup(scratch.path(), std::size_t{4} << 20));
  auto silent = run_with_file_size_limit({"/S"});
  EXPECT_EQ(silent.exit_code, 1) << silent.err;
  EXPECT_EQ(silent.err, "");
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 2u) << log();
  EXPECT_EQ(messages[1], "install failed: save: File too large (os error 27)");
  EXPECT_FALSE(work_folder_left());
  EXPECT_TRUE(setup_arguments().empty());

  fs::remove(tmp / "orvanta-setup.log");
  register_webview2();
  auto windowed = run_with_file_size_limit({});
  EXPECT_EQ(windowed.exit_code, 1);
  EXPECT_EQ(windowed.err,
            "error while running Orvanta Client Setup: File too large (os error 27)\n");
  EXPECT_EQ(log(), "");
  EXPECT_FALSE(work_folder_left());
}

// On a file system that keeps no modes the setup is created with the mode it
// needs (the mount's), and the mode change that cannot be made is no reason
// to fail: it is saved, runs and is cleaned up as anywhere.
TEST_F(SaveLimits, SetupIsSavedAndRunOnAFileSystemThatKeepsNoModes) {
  FatMount fat(scratch.path() / "fat.img", scratch.path() / "fat", scratch.str());
  if (fat.why_not()) GTEST_SKIP() << *fat.why_not();
  fs::path fat_tmp = scratch.path() / "fat";
  ScopedEnv tmpdir("TMPDIR", fat_tmp.string());
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto result = run({"/S"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(setup_arguments(), std::vector<std::string>{"/S"});
  // This FUSE file system cannot append to a file that exists: the log keeps
  // its first line only, whatever came after.
  auto messages = log_messages(read_file(fat_tmp / "orvanta-setup.log"));
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].starts_with("beta: 1.2.3 from ")) << messages[0];
  for (const auto& entry : fs::directory_iterator(fat_tmp)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("orvanta-setup-")) << entry.path();
  }
}
