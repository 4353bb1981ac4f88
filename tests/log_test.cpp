#include "app/log.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "temp_dir.hpp"
#include "users.hpp"

namespace fs = std::filesystem;
using testing_support::read_file;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

class LogTest : public ::testing::Test {
 protected:
  TempDir tmp{"log"};
  ScopedEnv tmpdir{"TMPDIR", tmp.str()};
  fs::path log_path() const { return tmp.path() / "orvanta-setup.log"; }
};

// Waits for a forked child and returns its exit status.
int wait_for(pid_t child) {
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST_F(LogTest, WritesBracketedSecondsMessageAndLineFeed) {
  // The log's clock: time() reads a coarser one, which may lag it by a tick.
  auto now = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  long before = now();
  setup::log("hello");
  setup::log_str("");
  setup::log("two\nlines");
  long after = now();

  std::string content = read_file(log_path());
  std::regex line_start(R"(\[(\d+)\] )");
  std::string without_times;
  std::sregex_iterator it(content.begin(), content.end(), line_start), end;
  std::size_t last = 0;
  for (; it != end; ++it) {
    long seconds = std::stol((*it)[1]);
    EXPECT_GE(seconds, before);
    EXPECT_LE(seconds, after);
    without_times += content.substr(last, it->position() - last) + "[T] ";
    last = it->position() + it->length();
  }
  without_times += content.substr(last);
  EXPECT_EQ(without_times, "[T] hello\n[T] \n[T] two\nlines\n");
  EXPECT_EQ(fs::status(log_path()).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(LogTest, AppendsToExistingLog) {
  {
    std::ofstream existing(log_path());
    existing << "earlier run\n";
  }
  setup::log_str("next");
  std::string content = read_file(log_path());
  EXPECT_EQ(content.rfind("earlier run\n[", 0), 0u);
  EXPECT_TRUE(content.ends_with("] next\n"));
}

TEST(LogLine, SecondsBefore1970AreZero) {
  using namespace std::chrono;
  const auto epoch = system_clock::time_point{};
  EXPECT_EQ(setup::unix_seconds(epoch - seconds(86400)), 0u);
  EXPECT_EQ(setup::unix_seconds(epoch - milliseconds(500)), 0u);
  EXPECT_EQ(setup::unix_seconds(epoch), 0u);
  EXPECT_EQ(setup::unix_seconds(epoch + milliseconds(1999)), 1u);
  EXPECT_EQ(setup::log_line(0, "m"), "[0] m\n");
}

TEST_F(LogTest, MissingTemporaryFolderWritesAndCreatesNothing) {
  fs::path missing = tmp.path() / "gone";
  ScopedEnv gone("TMPDIR", missing.string());
  setup::log("lost");
  EXPECT_FALSE(fs::exists(missing));
}

TEST_F(LogTest, UnwritableLogLosesTheLine) {
  {
    std::ofstream existing(log_path());
    existing << "x";
  }
  fs::permissions(log_path(),
                  fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  fs::permissions(tmp.path(), fs::perms::all);
  pid_t child = fork();
  if (child == 0) {
    // Root may write anything; an ordinary user meets the read-only file.
    if (geteuid() == 0 &&
        (setgid(testing_support::NOBODY) != 0 || setuid(testing_support::NOBODY) != 0))
      _exit(3);
    setup::log("lost");
    _exit(0);
  }
  EXPECT_EQ(wait_for(child), 0);
  EXPECT_EQ(read_file(log_path()), "x");
}

// In the shared temporary folder, another user's log left open to all is
// theirs: our lines would be read and could be answered with made-up ones.
TEST_F(LogTest, AnotherUsersLogOpenToAllLosesTheLine) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user (nobody)";
  {
    std::ofstream existing(log_path());
    existing << "theirs\n";
  }
  ASSERT_EQ(chown(log_path().c_str(), testing_support::NOBODY, testing_support::NOBODY), 0);
  fs::permissions(log_path(), fs::perms::owner_read | fs::perms::owner_write |
                                  fs::perms::group_read | fs::perms::group_write |
                                  fs::perms::others_read | fs::perms::others_write);
  setup::log("lost");
  EXPECT_EQ(read_file(log_path()), "theirs\n");

  ASSERT_EQ(chown(log_path().c_str(), 0, 0), 0);  // once ours, it is written to
  setup::log("kept");
  EXPECT_TRUE(read_file(log_path()).ends_with("] kept\n")) << read_file(log_path());
}

// A second name of another file at the log's name (a hard link, which a
// shared folder lets anybody make to the user's files where the system does
// not forbid it) would carry our lines into that file.
TEST_F(LogTest, HardLinkInPlaceOfTheLogLosesTheLineAndLeavesTheOtherFileAlone) {
  fs::path other = tmp.path() / "elsewhere";
  std::ofstream(other) << "the user's own file\n";
  fs::permissions(other, fs::perms::owner_read | fs::perms::owner_write);
  fs::create_hard_link(other, log_path());
  setup::log("into the other file?");
  EXPECT_EQ(read_file(other), "the user's own file\n");

  fs::remove(other);  // once it has one name, it is the log
  setup::log("kept");
  EXPECT_TRUE(read_file(log_path()).ends_with("] kept\n")) << read_file(log_path());
}

TEST_F(LogTest, FolderInPlaceOfTheLogLosesTheLine) {
  fs::create_directory(log_path());
  setup::log("lost");
  EXPECT_TRUE(fs::is_directory(log_path()));
  EXPECT_TRUE(fs::is_empty(log_path()));
}

TEST_F(LogTest, PipeInPlaceOfTheLogNeitherWaitsNorIsFed) {
  ASSERT_EQ(mkfifo(log_path().c_str(), 0600), 0);
  for (bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "with a reader" : "without a reader");
    int reader = with_reader ? open(log_path().c_str(), O_RDONLY | O_NONBLOCK) : -1;
    pid_t child = fork();
    if (child == 0) {
      alarm(10);  // a log that waits for a reader ends here, not in a hung test
      setup::log("into the pipe?");
      _exit(0);
    }
    EXPECT_EQ(wait_for(child), 0);
    if (reader >= 0) {
      char byte;
      EXPECT_LE(read(reader, &byte, 1), 0);
      close(reader);
    }
  }
}

TEST_F(LogTest, SymbolicLinkIsNotFollowed) {
  fs::path target = tmp.path() / "elsewhere";
  {
    std::ofstream keep(target);
    keep << "keep";
  }
  fs::create_symlink(target, log_path());
  setup::log("redirected?");
  EXPECT_EQ(read_file(target), "keep");

  fs::remove(target);  // a dangling link must not create its target either
  setup::log("redirected?");
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(log_path()));
}

TEST_F(LogTest, ConcurrentWritersNeverTearLines) {
  constexpr int kLines = 2000;
  const std::string a_line(300, 'a'), b_line(300, 'b');
  auto writer = [&](const std::string& message) {
    pid_t child = fork();
    if (child == 0) {
      for (int i = 0; i < kLines; ++i) setup::log_str(message);
      _exit(0);
    }
    return child;
  };
  pid_t first = writer(a_line), second = writer(b_line);
  ASSERT_EQ(wait_for(first), 0);
  ASSERT_EQ(wait_for(second), 0);

  std::istringstream lines(read_file(log_path()));
  std::regex whole_line(R"(\[\d+\] (a{300}|b{300}))");
  int a_count = 0, b_count = 0;
  for (std::string line; std::getline(lines, line);) {
    ASSERT_TRUE(std::regex_match(line, whole_line)) << line.substr(0, 80);
    (line.back() == 'a' ? a_count : b_count)++;
  }
  EXPECT_EQ(a_count, kLines);
  EXPECT_EQ(b_count, kLines);
}
