// The silent install ended from outside while the product's setup runs: by
// an interrupt (SIGINT), a termination request (SIGTERM) or a logout (SIGHUP),
// each sent to the program alone.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include "held_setup.hpp"
#include "live_process.hpp"
#include "program_fixture.hpp"

namespace fs = std::filesystem;
using testing_support::log_messages;
using testing_support::ScopedEnv;
using testing_support::wait_until;

namespace {

class EndingSignal : public testing_support::ProgramTest {
 protected:
  fs::path release = scratch.path() / "release";
  ScopedEnv hold{"FAKE_SETUP_HOLD", release.string()};  // the setup runs until the test lets it
};

}  // namespace

// The program ends by the signal, as it would have, but first removes its
// work folder with the whole setup in it, as its orderly end does; the setup
// that runs goes on as if the program had simply ended, and finishes once it
// may. A hang-up that whoever started the program ignores (nohup) is ignored
// still: the install goes on to its end.
TEST_F(EndingSignal, WorkFolderGoesAndTheRunningSetupGoesOn) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  struct Case {
    const char* what;
    int signal;
    std::vector<std::string> start;  // the program, or what starts it
    int exit_code;
  };
  const Case cases[] = {
      {"an interrupt", SIGINT, {PROGRAM}, 128 + SIGINT},
      {"a termination request", SIGTERM, {PROGRAM}, 128 + SIGTERM},
      {"a hang-up", SIGHUP, {PROGRAM}, 128 + SIGHUP},
      {"a hang-up under nohup", SIGHUP, {"/usr/bin/nohup", PROGRAM}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(release);
    fs::remove(scratch.path() / "arguments.txt");
    fs::remove(tmp / "orvanta-setup.log");
    std::vector<std::string> arguments(c.start.begin() + 1, c.start.end());
    arguments.push_back("/S");
    testing_support::LiveProcess program(c.start.front(), arguments, {},
                                         (scratch.path() / "stderr.txt").string());
    testing_support::HeldSetup held(program, release);
    // The setup records its arguments as it starts.
    ASSERT_TRUE(wait_until([&] { return fs::exists(scratch.path() / "arguments.txt"); }))
        << program.stderr_text();
    auto children = testing_support::child_processes(program.pid());
    ASSERT_EQ(children.size(), 1u);
    pid_t setup = children.front();
    held.found(setup);

    ASSERT_EQ(::kill(program.pid(), c.signal), 0);
    if (c.exit_code == 0) held.release();
    EXPECT_EQ(program.wait_exit(), c.exit_code) << program.stderr_text();
    EXPECT_FALSE(work_folder_left());
    auto messages = log_messages(log());
    ASSERT_EQ(messages.size(), 2u) << log();
    EXPECT_TRUE(messages[1].starts_with("downloaded and verified ")) << messages[1];

    EXPECT_TRUE(c.exit_code == 0 || !testing_support::process_ended(setup))
        << "the setup ended with the program";
    EXPECT_TRUE(held.release_and_wait());
    EXPECT_TRUE(fs::exists(scratch.path() / "data" / "Orvanta Client" / "orvanta-launcher.exe"));
  }
}
