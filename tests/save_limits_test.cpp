// The save where the file system sets its own limits: a file-size limit on
// the program, and a file system that keeps no modes (FAT), each on the real
// program.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "program_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::log_messages;
using testing_support::read_file;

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

// Runs a command with TMPDIR on a FAT file system, which keeps no modes (every
// change of one fails, ENOSYS): an image file mounted through FUSE (fusefat)
// in a mount namespace of the run's own, with its daemon in a process
// namespace of its own, with a /proc of that namespace (the sanitizers read
// their own pid's entry there at exit). Both go with the run however it ends,
// by the test's death too (the parent-death signal), so no mount or process
// is left. What the command left in the folder is listed into `listing`
// first, and its log copied to `log`.
class OnFat {
 public:
  explicit OnFat(const fs::path& scratch)
      : folder(scratch / "fat"),
        listing(scratch / "fat-listing.txt"),
        log(scratch / "fat-log.txt"),
        image_(scratch / "fat.img"),
        scratch_(scratch.string()) {
    if (!fs::exists("/dev/fuse")) {
      why_not_ = "/dev/fuse is missing (no FUSE here)";
      return;
    }
    for (const char* tool : {MKFS, FUSEFAT, SETPRIV, UNSHARE}) {
      if (::access(tool, X_OK) != 0) {
        why_not_ = std::string(tool) + " is missing: scripts/install-deps.sh installs it";
        return;
      }
    }
    fs::create_directories(folder);
    auto made = testing_support::run_program(MKFS, {"-C", image_.string(), "65536"}, scratch_);
    auto mounted = made.exit_code == 0 ? run({"/bin/true"}) : made;
    if (mounted.exit_code != 0) why_not_ = "cannot mount a FAT image through FUSE: " + mounted.err;
  }
  const std::optional<std::string>& why_not() const { return why_not_; }

  testing_support::ProgramRun run(const std::vector<std::string>& command) const {
    std::vector<std::string> arguments = {"--pdeathsig",
                                          "KILL",
                                          UNSHARE,
                                          "--mount",
                                          "--pid",
                                          "--mount-proc",
                                          "--kill-child",
                                          "--",
                                          "/bin/sh",
                                          "-c",
                                          R"(fusefat -o rw+ "$1" "$2" || exit 125
at=$2 listing=$3 log=$4 && shift 4
"$@"
code=$?
ls -A "$at" > "$listing"
cp "$at/orvanta-setup.log" "$log"
exit $code)",
                                          "sh",
                                          image_.string(),
                                          folder.string(),
                                          listing.string(),
                                          log.string()};
    arguments.insert(arguments.end(), command.begin(), command.end());
    return testing_support::run_program(SETPRIV, arguments, scratch_,
                                        {{"TMPDIR", folder.string()}});
  }

  const fs::path folder;   // where it is mounted, during a run only
  const fs::path listing;  // what the folder held after the command
  const fs::path log;      // the log that the command left there

 private:
  static constexpr const char* MKFS = "/usr/sbin/mkfs.fat";
  static constexpr const char* FUSEFAT = "/usr/bin/fusefat";
  static constexpr const char* SETPRIV = "/usr/bin/setpriv";
  static constexpr const char* UNSHARE = "/usr/bin/unshare";
  const fs::path image_;
  const std::string scratch_;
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
  OnFat fat(scratch.path());
  if (fat.why_not()) GTEST_SKIP() << *fat.why_not();
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto result = fat.run({PROGRAM, "/S"});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(setup_arguments(), std::vector<std::string>{"/S"});
  // This FUSE file system cannot append to a file that exists: the log keeps
  // its first line only, whatever came after.
  auto messages = log_messages(read_file(fat.log));
  ASSERT_FALSE(messages.empty());
  EXPECT_TRUE(messages[0].starts_with("beta: 1.2.3 from ")) << messages[0];
  ASSERT_TRUE(fs::exists(fat.listing));
  std::istringstream listing(read_file(fat.listing));
  for (std::string name; std::getline(listing, name);) {
    EXPECT_FALSE(name.starts_with("orvanta-setup-")) << name;
  }
}
