// The folder choice: the install folder made of the picked one, and the test
// that the program can create and write it, on real folders and files.
#include "app/choose_dir.hpp"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "setup_server.hpp"
#include "step_limit.hpp"
#include "temp_dir.hpp"
#include "users.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

constexpr const char* PROBE = ".orvanta-setup-probe";

// What happens right inside one folder, in order: "+name" made, "w name"
// closed after writing, "-name" removed.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& folder) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_CLOSE_WRITE | IN_DELETE);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;
  ~FolderWatch() { ::close(fd_); }

  std::vector<std::string> events() const {
    std::vector<std::string> seen;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* at = buffer; at < buffer + got;) {
        auto* event = reinterpret_cast<inotify_event*>(at);
        const char* mark = event->mask & IN_CREATE ? "+" : event->mask & IN_DELETE ? "-" : "w ";
        seen.push_back(mark + std::string(event->name));
        at += sizeof(inotify_event) + event->len;
      }
    }
    return seen;
  }

 private:
  int fd_;
};

class ChooseDir : public ::testing::Test {
 protected:
  TempDir base{"choose"};
  fs::path tmp = base.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", (fs::create_directories(tmp), tmp.string())};

  std::vector<std::string> log_lines() const {
    return testing_support::log_messages(read_file(tmp / "orvanta-setup.log"));
  }
  // A target folder that every user may write into (without the sticky bit),
  // reached through folders that every user may pass.
  fs::path target_open_to_all() const {
    fs::path target = base.path() / "Shared" / "Orvanta Client";
    fs::create_directories(target);
    for (const fs::path& passed : {base.path(), base.path() / "Shared"}) {
      fs::permissions(passed,
                      fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    }
    fs::permissions(target, fs::perms::all);
    return target;
  }
  static std::string reply_json(const setup::ChooseDirReply& reply) {
    return setup::choose_dir_json(reply).dump();
  }
  // The reply to testing `target`, as an ordinary user gives it: run as root,
  // the test is made by "nobody" in a child. Empty when the child failed.
  static std::string reply_as_an_ordinary_user(const std::string& target) {
    return reply_from_a_child(target, true);
  }
  // The reply to testing `target` in a child, which ends (and gives "") when
  // the test holds it past the limit of a step.
  static std::string reply_from_a_child(const std::string& target, bool as_an_ordinary_user) {
    int answer[2];
    if (::pipe(answer) != 0) return "";
    pid_t child = ::fork();
    if (child == 0) {
      ::close(answer[0]);
      ::alarm(
          std::chrono::duration_cast<std::chrono::seconds>(testing_support::STEP_LIMIT).count());
      if (as_an_ordinary_user && ::geteuid() == 0 &&
          (::setgid(testing_support::NOBODY) != 0 || ::setuid(testing_support::NOBODY) != 0)) {
        ::_exit(3);
      }
      std::string json = reply_json(setup::test_folder(target));
      bool sent = ::write(answer[1], json.data(), json.size()) == static_cast<ssize_t>(json.size());
      ::_exit(sent ? 0 : 4);
    }
    ::close(answer[1]);
    std::string reply;
    char buffer[256];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
      reply.append(buffer, got);
    ::close(answer[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? reply : "";
  }
};

TEST(TargetFolder, AppendsTheProductUnlessThePickedFolderIsNamedSo) {
  const std::pair<const char*, const char*> cases[] = {
      {"/games/Orvanta Client", "/games/Orvanta Client"},
      {"/games/orvanta CLIENT", "/games/orvanta CLIENT"},  // as picked
      {"/games/ORVANTA CLIENT/", "/games/ORVANTA CLIENT/"},
      {"/games/Orvanta Client 2", "/games/Orvanta Client 2/Orvanta Client"},
      {"/games/My Orvanta Client", "/games/My Orvanta Client/Orvanta Client"},
      {"/games/Orvanta Clíent", "/games/Orvanta Clíent/Orvanta Client"},  // only ASCII folds
      {"/games/", "/games/Orvanta Client"},
      {"/", "/Orvanta Client"},
      {"/a/./b//c", "/a/./b//c/Orvanta Client"},  // no other normalisation
  };
  for (const auto& [picked, target] : cases) {
    EXPECT_EQ(setup::target_folder(picked), target) << picked;
  }
}

TEST(ChooseDirJson, ThreeForms) {
  EXPECT_EQ(setup::choose_dir_json(std::nullopt).dump(), "null");
  EXPECT_EQ(setup::choose_dir_json(setup::ChooseDirReply{std::nullopt, "not writable"}).dump(),
            R"({"error":"not writable"})");
  EXPECT_EQ(setup::choose_dir_json(setup::ChooseDirReply{"C:\\Games\\Orvanta Client", {}}).dump(),
            R"({"dir":"C:\\Games\\Orvanta Client"})");
  EXPECT_EQ(setup::choose_dir_json(setup::ChooseDirReply{"/g\xff/Orvanta Client", {}}).dump(),
            "{\"dir\":\"/g\xEF\xBF\xBD/Orvanta Client\"}");
}

TEST_F(ChooseDir, TestOfTheTargetOnRealFolders) {
  const fs::path root = base.path();
  struct Case {
    const char* name;
    fs::path picked;               // under the test's folder
    std::function<void()> before;  // what is there first
    fs::path watched;              // the folder whose events are told
    std::vector<std::string> events;
    bool writable;
    std::function<void()> after;  // what is left
  };
  const fs::path new_target = root / "Games" / "Orvanta Client";
  const fs::path kept = root / "Kept" / "Orvanta Client";
  const fs::path other_case = root / "orvanta CLIENT";
  const fs::path old_probe = root / "Old" / "Orvanta Client";
  const fs::path file_target = root / "File" / "Orvanta Client";
  const fs::path non_ascii = root / "Spiele für Älteste" / "Orvanta Client";
  const Case cases[] = {
      {"a target that did not exist is made, probed and removed again",
       root / "Games",
       [&] { fs::create_directories(root / "Games"); },
       root / "Games",
       {"+Orvanta Client", "-Orvanta Client"},
       true,
       [&] { EXPECT_FALSE(fs::exists(new_target)); }},
      {"parents it had to make stay",
       root / "New" / "Deeper",
       [] {},
       root,
       {"+New"},
       true,
       [&] {
         EXPECT_TRUE(fs::is_directory(root / "New" / "Deeper"));
         EXPECT_FALSE(fs::exists(root / "New" / "Deeper" / "Orvanta Client"));
       }},
      {"an existing target is probed and kept",
       root / "Kept",
       [&] {
         fs::create_directories(kept);
         std::ofstream(kept / "keep.txt") << "keep";
       },
       kept,
       {std::string("+") + PROBE, std::string("w ") + PROBE, std::string("-") + PROBE},
       true,
       [&] {
         EXPECT_EQ(read_file(kept / "keep.txt"), "keep");
         EXPECT_FALSE(fs::exists(kept / PROBE));
       }},
      {"the product's name in another case is the target itself",
       other_case,
       [&] { fs::create_directories(other_case); },
       root,
       {},
       true,
       [&] { EXPECT_TRUE(fs::is_empty(other_case)); }},
      {"an old probe is removed unopened: the file it also names keeps its bytes",
       root / "Old",
       [&] {
         fs::create_directories(old_probe);
         std::ofstream(old_probe / PROBE) << "old";
         fs::create_hard_link(old_probe / PROBE, root / "probe-link");
       },
       old_probe,
       {std::string("-") + PROBE, std::string("+") + PROBE, std::string("w ") + PROBE,
        std::string("-") + PROBE},
       true,
       [&] {
         EXPECT_FALSE(fs::exists(old_probe / PROBE));
         EXPECT_EQ(read_file(root / "probe-link"), "old");
       }},
      {"a file in the target's place is not writable and stays",
       root / "File",
       [&] {
         fs::create_directories(root / "File");
         std::ofstream(file_target) << "a file";
       },
       root / "File",
       {},
       false,
       [&] { EXPECT_EQ(read_file(file_target), "a file"); }},
      {"a path with non-ASCII characters comes back unchanged",
       root / "Spiele für Älteste",
       [&] { fs::create_directories(root / "Spiele für Älteste"); },
       root / "Spiele für Älteste",
       {"+Orvanta Client", "-Orvanta Client"},
       true,
       [&] { EXPECT_FALSE(fs::exists(non_ascii)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    std::string target = setup::target_folder(c.picked.string());
    FolderWatch watch(c.watched);
    auto reply = setup::test_folder(target);
    EXPECT_EQ(watch.events(), c.events);
    if (c.writable) {
      EXPECT_EQ(reply_json(reply), nlohmann::json({{"dir", target}}).dump(-1, ' ', false));
      EXPECT_FALSE(fs::exists(tmp / "orvanta-setup.log")) << read_file(tmp / "orvanta-setup.log");
    } else {
      EXPECT_EQ(reply_json(reply), R"({"error":"not writable"})");
      EXPECT_EQ(log_lines(), std::vector<std::string>{"not writable: " + target});
    }
    c.after();
    fs::remove(tmp / "orvanta-setup.log");
  }
}

// Root may write anywhere, so these run as an ordinary user: the tested
// folder belongs to root (or, for an ordinary user, is read-only to him).
TEST_F(ChooseDir, FolderThatCannotBeWrittenIsNotWritableWithOneLine) {
  struct Case {
    const char* name;
    std::string picked;
    bool target_exists;
    std::string logged;  // the picked folder's name as the log line shows it
  };
  const Case cases[] = {
      {"no right to create the target", "Locked", false, "Locked"},
      {"no right to write the probe", "Locked Target", true, "Locked Target"},
      {"a name that is not UTF-8", "Locked \xff", false, R"(Locked \xFF)"},
      {"a line feed cannot forge a second line",
       "Locked\n[1765830000] downloaded and verified 82 bytes", false,
       R"(Locked\x0A[1765830000] downloaded and verified 82 bytes)"},
  };
  fs::permissions(base.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  fs::permissions(tmp, fs::perms::all);  // the child writes the log
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path picked = base.path() / c.picked;
    std::string target = setup::target_folder(picked.string());
    fs::create_directories(c.target_exists ? fs::path(target) : picked);
    fs::path locked = c.target_exists ? fs::path(target) : picked;
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                fs::perms::group_exec | fs::perms::others_read |
                                fs::perms::others_exec);
    std::string reply = reply_as_an_ordinary_user(target);
    EXPECT_EQ(reply, R"({"error":"not writable"})");
    EXPECT_EQ(log_lines(), std::vector<std::string>{"not writable: " + base.str() + "/" + c.logged +
                                                    "/Orvanta Client"});
    EXPECT_EQ(fs::exists(target), c.target_exists);
    EXPECT_TRUE(fs::is_empty(locked));
    fs::permissions(locked, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(tmp / "orvanta-setup.log");
  }
}

// A probe left by somebody else in a folder open to all is emptied and
// deleted like one's own: it is no sign that the folder cannot be written.
TEST_F(ChooseDir, AnotherUsersOldProbeInAFolderOpenToAllIsNoObstacle) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs a file of another user";
  fs::path target = target_open_to_all();
  fs::permissions(tmp, fs::perms::all);  // the child writes the log
  std::ofstream(target / PROBE) << "old";
  fs::permissions(target / PROBE, fs::perms::owner_read | fs::perms::owner_write |
                                      fs::perms::group_read | fs::perms::group_write |
                                      fs::perms::others_read | fs::perms::others_write);

  EXPECT_EQ(reply_as_an_ordinary_user(target.string()),
            setup::choose_dir_json(setup::ChooseDirReply{target.string(), {}}).dump());
  EXPECT_FALSE(fs::exists(target / PROBE));
  EXPECT_TRUE(log_lines().empty());
}

// A named pipe at the probe's name, put there by another user in a folder
// open to all, is removed and never opened: opening it would wait for a
// reader for ever, and Change would get no answer.
TEST_F(ChooseDir, PipeAtTheProbesNameIsRemovedUnopened) {
  fs::path target = target_open_to_all();
  fs::path pipe = target / PROBE;
  pid_t maker = ::fork();
  if (maker == 0) {
    if (::geteuid() == 0 &&
        (::setgid(testing_support::NOBODY) != 0 || ::setuid(testing_support::NOBODY) != 0))
      ::_exit(3);
    ::_exit(::mkfifo(pipe.c_str(), 0666) == 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(maker, &status, 0), maker);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(reply_from_a_child(target.string(), false),
            setup::choose_dir_json(setup::ChooseDirReply{target.string(), {}}).dump());
  EXPECT_FALSE(fs::exists(fs::symlink_status(pipe)));
  EXPECT_TRUE(log_lines().empty());
}

// A link at the probe's name is never followed, and the same folder gets the
// same answer each time: one that we may remove goes, and the folder is
// writable; one that we may not (another user's, in a folder open to all
// that keeps each user's names) leaves it not writable, every time.
TEST_F(ChooseDir, LinkAtTheProbesNameIsNeverFollowedAndTheAnswerStaysTheSame) {
  fs::path target = base.path() / "Games" / "Orvanta Client";
  fs::create_directories(target);
  fs::path elsewhere = base.path() / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, target / PROBE);
  const std::string writable =
      setup::choose_dir_json(setup::ChooseDirReply{target.string(), {}}).dump();
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(reply_json(setup::test_folder(target.string())), writable);
    EXPECT_EQ(read_file(elsewhere), "keep");
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / PROBE)));
  }
  EXPECT_TRUE(log_lines().empty());

  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a link of another user";
  fs::permissions(base.path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(target.parent_path(),
                  fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(target, fs::perms::all | fs::perms::sticky_bit);
  fs::permissions(tmp, fs::perms::all);           // the child writes the log
  fs::create_symlink(elsewhere, target / PROBE);  // root's, in the folder of "nobody"'s test
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(reply_as_an_ordinary_user(target.string()), R"({"error":"not writable"})");
    EXPECT_EQ(read_file(elsewhere), "keep");
    EXPECT_TRUE(fs::is_symlink(target / PROBE));
  }
}

}  // namespace
