// The program beside a hostile neighbour: another user (nobody) who can
// rename what the program's files are reached through, and does so at the
// worst moment. Run as root, which the second user needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "live_process.hpp"
#include "preload.hpp"
#include "program_fixture.hpp"
#include "users.hpp"

namespace fs = std::filesystem;
using testing_support::log_messages;
using testing_support::read_file;

namespace {

using testing_support::NOBODY;

// The other user, in a child of its own: makes a twin of one of our folders
// with a program of theirs inside, and on the word exchanges the twin with
// ours in one step (both names stay, each now leading to the other folder).
class Swapper {
 public:
  // `twin_folders` are made in order, the first being the twin itself.
  Swapper(const fs::path& ours, const std::vector<fs::path>& twin_folders, const fs::path& program,
          const std::string& program_bytes) {
    int word[2], answer[2];
    if (::pipe(word) != 0 || ::pipe(answer) != 0) return;
    std::string ours_text = ours.string(), twin_text = twin_folders.front().string();
    std::vector<std::string> folders;
    for (const auto& folder : twin_folders) folders.push_back(folder.string());
    std::string program_text = program.string();
    child_ = ::fork();
    if (child_ == 0) {
      ::close(word[1]);
      ::close(answer[0]);
      if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(3);
      for (const auto& folder : folders) {
        if (::mkdir(folder.c_str(), 0777) != 0 || ::chmod(folder.c_str(), 0777) != 0) ::_exit(4);
      }
      int fd = ::open(program_text.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
      if (fd < 0 ||
          ::write(fd, program_bytes.data(), program_bytes.size()) !=
              ssize_t(program_bytes.size()) ||
          ::close(fd) != 0 || ::chmod(program_text.c_str(), 0755) != 0) {
        ::_exit(5);
      }
      char byte = 'r';
      if (::write(answer[1], &byte, 1) != 1) ::_exit(6);
      if (::read(word[0], &byte, 1) != 1) ::_exit(0);  // never told
      byte = ::renameat2(AT_FDCWD, ours_text.c_str(), AT_FDCWD, twin_text.c_str(),
                         RENAME_EXCHANGE) == 0
                 ? 's'
                 : 'f';
      ::_exit(::write(answer[1], &byte, 1) == 1 ? 0 : 7);
    }
    ::close(word[0]);
    ::close(answer[1]);
    word_ = word[1];
    answer_ = answer[0];
  }
  Swapper(const Swapper&) = delete;
  Swapper& operator=(const Swapper&) = delete;
  ~Swapper() {
    ::close(word_);
    ::close(answer_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }

  bool ready() { return answer() == 'r'; }
  bool swap() {
    char byte = 'g';
    return ::write(word_, &byte, 1) == 1 && answer() == 's';
  }

 private:
  char answer() {
    char byte = 0;
    return ::read(answer_, &byte, 1) == 1 ? byte : 0;
  }
  pid_t child_ = -1;
  int word_ = -1, answer_ = -1;
};

class SharedFolder : public testing_support::ProgramTest {
 protected:
  // The other user's folder, open to all, without the sticky bit.
  fs::path shared = scratch.path() / "shared";

  void SetUp() override {
    ProgramTest::SetUp();
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user (nobody)";
    fs::permissions(scratch.path(),
                    fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    fs::create_directories(shared);
    ASSERT_EQ(::chown(shared.c_str(), NOBODY, NOBODY), 0);
    fs::permissions(shared, fs::perms::all);
  }

  // Waits until the log in `folder` holds a line that starts with `prefix`,
  // or the program has ended; true for the line.
  static bool logged_or_ended(testing_support::LiveProcess& program, const fs::path& folder,
                              const std::string& prefix) {
    auto deadline = std::chrono::steady_clock::now() + testing_support::STEP_LIMIT;
    while (std::chrono::steady_clock::now() < deadline) {
      for (const auto& message : log_messages(read_file(folder / "orvanta-setup.log"))) {
        if (message.starts_with(prefix)) return true;
      }
      if (program.wait_exit(std::chrono::milliseconds(0))) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
};

}  // namespace

// The setup that passed its checks is the one that runs. The other user
// exchanges a folder on the setup's path with a twin holding a program of
// theirs as soon as the log says the checks passed, while the setup's start
// is held before anything of it is looked at (as a busy machine may hold
// it). Their program is a real one, which runs however it is reached. Where
// the temporary folder itself is theirs to change, it is refused before
// anything is saved there; where only a folder above it is, the exchange
// comes through, but the setup runs from the file that was checked.
TEST_F(SharedFolder, SetupSwappedAfterItsChecksIsNeverAnotherUsersProgram) {
  fs::path marker = scratch.path() / "theirs-ran";
  const std::string theirs = read_file(OTHER_USERS_PROGRAM);
  ASSERT_FALSE(theirs.empty());
  fs::path gate = scratch.path() / "gate", go = scratch.path() / "go";
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto served = routes(FAKE_PRODUCT_SETUP, nlohmann::json::object());
  served[testing_support::SETUP_PATH]["wait_for"] = gate.string();  // until the twin is ready
  server->set_routes(served);

  struct Case {
    const char* what;
    fs::path temp;                        // the program's temporary folder
    std::function<fs::path(pid_t)> ours;  // what the other user exchanges
    std::function<std::vector<fs::path>(pid_t)> twin;
    fs::path log_after;  // where our log is after the exchange
    int exit_code;
    std::string last_line;
  };
  auto work = [](const fs::path& folder, pid_t pid) {
    return folder / ("orvanta-setup-" + std::to_string(pid));
  };
  const Case cases[] = {
      {"the temporary folder is theirs", shared, [&](pid_t pid) { return work(shared, pid); },
       [&](pid_t) { return std::vector<fs::path>{shared / "twin"}; }, shared, 1,
       "install failed: save: the temporary folder " + shared.string() +
           "/ can be changed by other users"},
      {"a folder above the temporary folder is theirs", shared / "tmp",
       [&](pid_t) { return shared / "tmp"; },
       [&](pid_t pid) {
         return std::vector<fs::path>{shared / "twin", work(shared / "twin", pid)};
       },
       shared / "twin", 0, "downloaded and verified "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::create_directories(c.temp);
    auto environment = testing_support::preload_environment(HOLD_STARTS);
    environment["ORVANTA_HOLD_STARTS"] = go.string();
    environment["TMPDIR"] = c.temp.string();
    environment["OTHER_USERS_PROGRAM_RAN"] = marker.string();
    testing_support::LiveProcess program(PROGRAM, {"/S"}, environment,
                                         (scratch.path() / "stderr.txt").string());
    std::vector<fs::path> twin = c.twin(program.pid());
    Swapper other(c.ours(program.pid()), twin, twin.back() / "orvanta-client-setup.exe", theirs);
    ASSERT_TRUE(other.ready());
    std::ofstream(gate).put('\n');
    if (logged_or_ended(program, c.temp, "downloaded and verified ")) {
      ASSERT_TRUE(other.swap());
    }
    std::ofstream(go).put('\n');

    EXPECT_EQ(program.wait_exit(), c.exit_code) << program.stderr_text();
    EXPECT_FALSE(fs::exists(marker)) << "their program ran: " << read_file(marker);
    auto messages = log_messages(read_file(c.log_after / "orvanta-setup.log"));
    ASSERT_EQ(messages.size(), 2u) << read_file(c.log_after / "orvanta-setup.log");
    EXPECT_TRUE(messages[1].starts_with(c.last_line)) << messages[1];
    EXPECT_EQ(setup_arguments(),
              c.exit_code == 0 ? std::vector<std::string>{"/S"} : std::vector<std::string>{});

    for (const fs::path& made : {gate, go, marker, scratch.path() / "arguments.txt"}) {
      fs::remove(made);
    }
    for (const auto& entry : fs::directory_iterator(shared)) fs::remove_all(entry.path());
  }
}
