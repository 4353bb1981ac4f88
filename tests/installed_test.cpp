/*
 * Tests three parts of the setup code on Linux: how `setup::read_installed` reads the product's
 * uninstall key from the file-backed registry, how the default install folder, desktop shortcut
 * and registry root are derived from XDG variables, HOME or the password database, and how
 * `setup::is_running` finds a process by its image name. Each registry case empties the registry
 * folder, writes values through `set_value`, then compares the three fields of the result, or
 * checks that there is none. The running checks start real processes through `RunningImage` and
 * `RunningLauncherScript` and read the live process list.
 */
#include "app/installed.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "app/text.hpp"
#include "platform/linux/io.hpp"
#include "platform/linux/registry_folder.hpp"
#include "platform/linux/unique_fd.hpp"
#include "platform/os.hpp"
#include "registry_fixture.hpp"
#include "running_image.hpp"
#include "tools/registry_data.hpp"
#include "users.hpp"

namespace fs = std::filesystem;
using os::RegistryRoot;
using os::RegistryType;
using testing_support::RunningImage;
using testing_support::ScopedEnv;

namespace {

// Encodes the text as UTF-16LE and appends two zero bytes, the UTF-16 terminator. For example,
// "ab" becomes the six bytes a,0,b,0,0,0.
std::string text_value(const std::string& text) {
  return registry_data::utf8_to_utf16le(text) + std::string(2, '\0');
}

class InstalledProduct : public testing_support::RegistryTest {
 protected:
  // The folder name holds a space, so every location case also checks a path with a space in it.
  fs::path games = registry.path() / "Games dir";

  // Writes only under the current user's uninstall key, which is where `read_installed` is
  // expected to look.
  void set_value(const std::string& name, RegistryType type, const std::string& bytes) {
    set(RegistryRoot::current_user, std::string(setup::UNINSTALL_KEY), name, type, bytes);
  }
  // Creates the parent folders first so that a binary can be placed in a folder no case has made
  // yet.
  void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "binary";
  }
};

}  // namespace

TEST_F(InstalledProduct, ReadsTheUninstallKey) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::optional<setup::Installed> expected;
  };
  const std::string dir = games.string();
  // An expected `nullopt` means no installed product is found. When MainBinaryName is absent, the
  // binary name falls back to orvanta-launcher.exe.
  const Case cases[] = {
      {"no key", [] {}, std::nullopt},
      {"enclosing and doubled quotes",
       [&] {
         // The stored value is ""dir"". The enclosing quotes and the doubled quotes are both
         // removed, leaving `dir` itself.
         set_value("InstallLocation", RegistryType::sz, text_value("\"\"" + dir + "\"\""));
         touch(games / "orvanta-launcher.exe");
       },
       setup::Installed{"", dir, "orvanta-launcher.exe"}},
      {"only quotes", [&] { set_value("InstallLocation", RegistryType::sz, text_value("\"\"\"")); },
       std::nullopt},
      {"a location holding a NUL names nothing, not the part before it",
       [&] {
         // The NUL sits in the middle of the value, so the whole location is rejected rather than
         // cut short at the NUL.
         set_value("InstallLocation", RegistryType::sz,
                   text_value(dir + std::string("\0", 1) + "/elsewhere"));
         fs::create_directories(games);  // what a path cut at the NUL would find
       },
       std::nullopt},
      {"folder without the binary",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         fs::create_directories(games);
       },
       std::nullopt},
      {"named binary and version",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         set_value("MainBinaryName", RegistryType::sz, text_value("Game Launcher.exe"));
         set_value("DisplayVersion", RegistryType::sz, text_value("2026.1001.9"));
         touch(games / "Game Launcher.exe");
       },
       setup::Installed{"2026.1001.9", dir, "Game Launcher.exe"}},
      {"empty binary name names the folder",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         set_value("MainBinaryName", RegistryType::sz, text_value(""));
         fs::create_directories(games);
       },
       setup::Installed{"", dir, ""}},
      {"version stored as a number",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         // This is a little-endian DWORD of 1. A version that is not a string reads as empty,
         // while the location is still used.
         set_value("DisplayVersion", RegistryType::dword, std::string("\1\0\0\0", 4));
         touch(games / "orvanta-launcher.exe");
       },
       setup::Installed{"", dir, "orvanta-launcher.exe"}},
      {"location stored as a number",
       [&] { set_value("InstallLocation", RegistryType::dword, std::string("\1\0\0\0", 4)); },
       std::nullopt},
      {"expandable location taken literally",
       [&] {
         // An expandable string is not expanded, and the literal path does not exist, so nothing
         // is found.
         set_value("InstallLocation", RegistryType::expand_sz, text_value("%LOCALAPPDATA%/x"));
       },
       std::nullopt},
      {"binary reached through a link",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         touch(registry.path() / "real.exe");
         fs::create_directories(games);
         // A link to an existing file counts as the binary being present.
         fs::create_symlink(registry.path() / "real.exe", games / "orvanta-launcher.exe");
       },
       setup::Installed{"", dir, "orvanta-launcher.exe"}},
      {"dangling link",
       [&] {
         set_value("InstallLocation", RegistryType::sz, text_value(dir));
         fs::create_directories(games);
         // The link's target does not exist, so the binary counts as missing.
         fs::create_symlink(registry.path() / "gone.exe", games / "orvanta-launcher.exe");
       },
       std::nullopt},
  };
  // Every case starts from an empty registry folder, so values written by an earlier case cannot
  // leak into a later one.
  for (const auto& c : cases) {
    fs::remove_all(registry.path());
    fs::create_directories(registry.path());
    c.arrange();
    auto installed = setup::read_installed();
    // ASSERT ends the loop on a mismatch, and the `continue` below skips the field checks when
    // both sides are empty.
    ASSERT_EQ(installed.has_value(), c.expected.has_value()) << c.what;
    if (!installed) continue;
    EXPECT_EQ(installed->display_version, c.expected->display_version) << c.what;
    EXPECT_EQ(installed->install_location, c.expected->install_location) << c.what;
    EXPECT_EQ(installed->main_binary_name, c.expected->main_binary_name) << c.what;
  }
}

TEST(KnownPlaces, DefaultFolderAndShortcut) {
  {
    // Set XDG folders are used as given, including non-ASCII bytes, and the shortcut name ends in
    // .lnk.
    ScopedEnv data("XDG_DATA_HOME", "/home/ünï/.local/share");
    ScopedEnv desktop("XDG_DESKTOP_DIR", "/home/u/Schreibtisch");
    EXPECT_EQ(setup::default_install_dir(), "/home/ünï/.local/share/Orvanta Client");
    EXPECT_EQ(setup::desktop_shortcut(), "/home/u/Schreibtisch/Orvanta Client.lnk");
  }
  {
    // With both XDG variables unset, the paths fall back to HOME/.local/share and HOME/Desktop.
    ScopedEnv data("XDG_DATA_HOME", std::nullopt), desktop("XDG_DESKTOP_DIR", std::nullopt);
    ScopedEnv home("HOME", "/home/u");
    EXPECT_EQ(setup::default_install_dir(), "/home/u/.local/share/Orvanta Client");
    EXPECT_EQ(setup::desktop_shortcut(), "/home/u/Desktop/Orvanta Client.lnk");
  }
}

// Without HOME, or with one that is not an absolute path, the home folder
// is the password database's, as for the user's other programs. A user that
// the database does not know has none, and then no default install folder
// and no desktop: never a fixed name in the temporary folder that all users
// share.
TEST(KnownPlaces, WithoutHomeThePasswordDatabasesAndWithoutEitherNone) {
  // All four variables are cleared so that only HOME or the password database can decide the
  // folders, including the registry root.
  ScopedEnv data("XDG_DATA_HOME", std::nullopt), desktop("XDG_DESKTOP_DIR", std::nullopt);
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt), winreg("WINREG_DIR", std::nullopt);
  // TMPDIR is set to a known value, so a fallback into the temporary folder would show up in the
  // results.
  ScopedEnv tmp("TMPDIR", "/scratch");
  const passwd* entry = ::getpwuid(::geteuid());
  ASSERT_NE(entry, nullptr);
  const std::string listed = entry->pw_dir;
  // Runs twice: once with HOME unset, and once with a relative HOME that must be ignored.
  for (const std::optional<std::string>& home : {std::optional<std::string>(), {"relative/home"}}) {
    SCOPED_TRACE(home.value_or("HOME unset"));
    ScopedEnv set("HOME", home);
    EXPECT_EQ(os::home_folder(), listed);
    EXPECT_EQ(setup::default_install_dir(), listed + "/.local/share/Orvanta Client");
    EXPECT_EQ(setup::desktop_shortcut(), listed + "/Desktop/Orvanta Client.lnk");
    // With XDG_CONFIG_HOME and WINREG_DIR cleared, the registry root follows the home folder as
    // well.
    EXPECT_EQ(os::registry_folder::root_path(), listed + "/.config/winreg");
  }

  // Only root can switch to a user id that the password database does not list.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to be a user that the database does not know";
  ScopedEnv unset("HOME", std::nullopt);
  uid_t unlisted = testing_support::unlisted_user();
  // The id switch happens in a forked child so the test process keeps its own ids. The child uses
  // `_exit` so it skips gtest's teardown and the parent's atexit handlers.
  pid_t child = ::fork();
  if (child == 0) {
    // The group ids are set first, because after the user ids change the process can no longer
    // change its groups. Exit 3 means a switch failed; exit 4 means some folder was still found.
    if (::setresgid(unlisted, unlisted, unlisted) != 0 ||
        ::setresuid(unlisted, unlisted, unlisted) != 0) {
      ::_exit(3);
    }
    bool none = !os::home_folder() && !setup::default_install_dir() && !setup::desktop_shortcut() &&
                !os::registry_folder::root_path();
    ::_exit(none ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit status " << status;
}

TEST(RunningCheck, MatchesWholeImageNamesIgnoringAsciiCase) {
  testing_support::TempDir dir{"running"};
  // A name unique to this test run: other tests may run processes meanwhile.
  std::string name = "Orvanta-Probe" + std::to_string(::getpid()) + ".exe";
  std::string asked = setup::ascii_lower(name);
  {
    // One name has an extra character in front and one has an extra character behind. Neither
    // matches, and neither does the name without ".exe", so only whole names count.
    RunningImage longer(dir.path() / "a", "X" + name);
    RunningImage prefix(dir.path() / "b", name + "X");
    EXPECT_FALSE(setup::is_running(asked));
    EXPECT_FALSE(setup::is_running(asked.substr(0, asked.size() - 4)));
  }
  RunningImage exact(dir.path() / "c", name);
  EXPECT_TRUE(setup::is_running(asked));
  // The name in its original mixed case matches too, because the comparison ignores ASCII case.
  EXPECT_TRUE(setup::is_running(name));
  {
    RunningImage launcher(dir.path() / "d", "Orvanta-Launcher.exe");
    EXPECT_TRUE(setup::is_running("orvanta-launcher.exe"));
  }
  // A failed listing gives no match.
  EXPECT_FALSE(setup::task_list_names(error("cannot list"), asked));
  // One quoted CSV line with CRLF matches regardless of case; the INFO line that reports no tasks
  // does not.
  EXPECT_TRUE(setup::task_list_names(std::string("\"A.EXE\",\"1\"\r\n"), "a.exe"));
  EXPECT_FALSE(setup::task_list_names(
      std::string("INFO: No tasks are running which match the specified criteria.\r\n"), "a.exe"));
}

// The demo's launcher is a script: its process's program is the shell, and
// the kernel keeps only 15 bytes of its name as the command name. It is found
// by the name it was started as, whole and ignoring ASCII case.
TEST(RunningCheck, FindsALauncherScriptByItsOwnName) {
  testing_support::TempDir dir{"running"};
  std::string name = "orvanta-launcher-" + std::to_string(::getpid()) + ".exe";
  std::string shown = "Orvanta-Launcher-" + std::to_string(::getpid()) + ".EXE";
  EXPECT_FALSE(setup::is_running(name));
  testing_support::RunningLauncherScript launcher(FAKE_PRODUCT_SETUP, dir.path() / "Orvanta Client",
                                                  name);
  EXPECT_TRUE(setup::is_running(name));
  EXPECT_TRUE(setup::is_running(shown));
  // The 15-byte command-name prefix alone is not a match.
  EXPECT_FALSE(setup::is_running(name.substr(0, 15)));
  EXPECT_FALSE(setup::is_running(name.substr(0, name.size() - 4)));
  EXPECT_FALSE(setup::is_running("x" + name));
  auto list = os::task_list(shown);
  ASSERT_TRUE(list) << list.error();
  // The listing line holds the name as started, the pid, "Console", "1" and "0 K", each quoted and
  // separated by commas, ending in CRLF.
  EXPECT_EQ(list.value(), "\"" + name + "\",\"" + std::to_string(launcher.id()) +
                              "\",\"Console\",\"1\",\"0 K\"\r\n");
}

// A process may end while the list reads its files: a file opened before
// it was reaped then fails to read (ESRCH), which gives nothing, and never
// an exception that ends the program.
TEST(RunningCheck, FileOfAProcessThatEndedWhileOpenReadsAsNothing) {
  testing_support::TempDir dir{"ending"};
  RunningImage image(dir.path(), "ending.exe");
  // The cmdline file is opened while the process still runs, so the read below happens after it
  // has been reaped.
  os::UniqueFd cmdline(
      ::open(("/proc/" + std::to_string(image.id()) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(cmdline.valid());
  image.end();
  // errno is cleared so that ESRCH can only have come from `read_all`.
  errno = 0;
  EXPECT_FALSE(os::read_all(cmdline.get()));
  EXPECT_EQ(errno, ESRCH);
  // The listing as a whole still succeeds even though this process has ended.
  EXPECT_TRUE(os::task_list("ending.exe"));
}
