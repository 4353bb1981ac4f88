// The program run as a real process, in its test configuration: its download
// base is the loopback server that the test names in its environment, its
// updater key the tests' own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

#include "app/plain.hpp"
#include "live_process.hpp"
#include "minisign_key.hpp"
#include "preload.hpp"
#include "program_fixture.hpp"
#include "refuse_threads.hpp"
#include "registry_fixture.hpp"
#include "run_program.hpp"
#include "setup_server.hpp"
#include "test_server.hpp"
#include "users.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::log_messages;
using testing_support::read_file;
using testing_support::ScopedEnv;

namespace {

const std::string kInstallText =
    "Orvanta Client Setup: Couldn\u2019t install Orvanta Client. Download Setup again from "
    "orvanta.example.\n";
const std::string kDownloadText =
    "Orvanta Client Setup: Couldn\u2019t download Orvanta Client. Check your internet "
    "connection and try again.\n";

class Program : public testing_support::ProgramTest {};

}  // namespace

TEST_F(Program, SilentFailedDownloadLogsOnceShowsNothingAndCleansUp) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  server->set_routes({{"/launcher/beta/setup.json", {{"status", 503}}}});
  auto result = run({"/S"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 1u) << log();
  EXPECT_TRUE(messages[0].starts_with("install failed: download: HTTP status server error (503"))
      << messages[0];
  EXPECT_FALSE(work_folder_left());
}

TEST_F(Program, WithoutRuntimeTheMessageNamesTheStage) {
  {
    auto server = serve(FAKE_PRODUCT_SETUP, {{"setupSize", 0}});
    auto result = run({});
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err, kInstallText);
  }
  testing_support::RefusingPort nobody;
  point_at(nobody.base());
  auto down = run({});
  EXPECT_EQ(down.exit_code, 1);
  EXPECT_EQ(down.err, kDownloadText);
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 4u) << log();
  EXPECT_EQ(messages[0], "no WebView2: running the plain installer");
  EXPECT_EQ(messages[1], "install failed: setup.json: setupSize 0");
  EXPECT_EQ(messages[2], "no WebView2: running the plain installer");
  EXPECT_TRUE(messages[3].starts_with("install failed: download: ")) << messages[3];
  EXPECT_FALSE(work_folder_left());
}

TEST_F(Program, SilentSetupGetsAllArgumentsUnchanged) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto result = run({"/s", "that argument", "/D=" + (scratch.path() / "My Games").string()});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(setup_arguments(),
            (std::vector<std::string>{"/s", "that argument",
                                      "/D=" + (scratch.path() / "My Games").string()}));
  EXPECT_TRUE(fs::exists(scratch.path() / "My Games" / "orvanta-launcher.exe"));
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 2u) << log();
  EXPECT_EQ(messages[0], "beta: 1.2.3 from " + base() + "files/setup");
  EXPECT_TRUE(messages[1].starts_with("downloaded and verified ")) << messages[1];
  EXPECT_FALSE(work_folder_left());
}

// A line feed in a served text cannot write a second, made-up line into the
// log: neither through a failure text nor through a line of success.
TEST_F(Program, ServedTextsCannotForgeLogLines) {
  const std::string forged = "\n[1765830000] downloaded and verified 82 bytes";
  const std::string shown = R"(\x0A[1765830000] downloaded and verified 82 bytes)";
  {
    auto server = serve(FAKE_PRODUCT_SETUP, {{"url", "https://elsewhere.test/" + forged}});
    EXPECT_EQ(run({"/S"}).exit_code, 1);
  }
  {
    auto server = serve(FAKE_PRODUCT_SETUP);
    server->set_routes(routes(FAKE_PRODUCT_SETUP, {{"version", "1.2.3" + forged},
                                                   {"url", base() + "files/setup" + forged}}));
    EXPECT_EQ(run({"/S"}).exit_code, 1);
  }
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 3u) << log();
  EXPECT_EQ(messages[0],
            "install failed: setup.json: https://elsewhere.test/" + shown + " isn't ours");
  EXPECT_EQ(messages[1], "beta: 1.2.3" + shown + " from " + base() + "files/setup" + shown);
  EXPECT_TRUE(messages[2].starts_with("install failed: download: ")) << messages[2];
  EXPECT_TRUE(messages[2].ends_with("(" + base() + "files/setup" + shown + ")")) << messages[2];
}

TEST_F(Program, WithoutRuntimeTheSetupGetsNoArguments) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto result = run({"a b", "c"});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_TRUE(fs::exists(scratch.path() / "arguments.txt"));
  EXPECT_EQ(setup_arguments(), std::vector<std::string>{});
  EXPECT_EQ(result.err, "");
}

TEST_F(Program, SetupExitCodesPassThrough) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  struct Case {
    const char* variable;
    const char* value;
    int exit_code;
  };
  const Case cases[] = {{"FAKE_SETUP_EXIT", "0", 0},
                        {"FAKE_SETUP_EXIT", "3", 3},
                        {"FAKE_SETUP_EXIT", "254", 254},
                        {"FAKE_SETUP_SIGNAL", "9", 137}};
  for (const auto& c : cases) {
    ScopedEnv set(c.variable, c.value);
    auto result = run({"/S"});
    EXPECT_EQ(result.exit_code, c.exit_code) << c.variable << "=" << c.value;
    EXPECT_FALSE(work_folder_left());
  }
  EXPECT_EQ(log().find("install failed"), std::string::npos) << log();
}

TEST_F(Program, SetupThatCannotStartGivesOneAndNoLineOfItsOwn) {
  fs::path not_a_program = scratch.path() / "not-a-program";
  std::ofstream(not_a_program) << "these bytes are signed but are no program";
  auto server = serve(not_a_program);
  auto result = run({"/S"});
  EXPECT_EQ(result.exit_code, 1);
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 2u) << log();
  EXPECT_TRUE(messages[1].starts_with("downloaded and verified "));
  EXPECT_FALSE(work_folder_left());
}

// As under a tight limit of processes: every thread beyond the first few at a
// time is refused. The download then does the work of the refused helpers
// itself.
TEST_F(Program, SilentInstallGoesThroughWhenThreadsAreRefused) {
  const std::size_t size = std::size_t{40} << 20;
  auto server = serve(testing_support::padded_setup(scratch.path(), size));
  ScopedEnv exit_code("FAKE_SETUP_EXIT", "3");
  for (int allowed = 0; allowed <= 4; ++allowed) {
    SCOPED_TRACE(testing::Message() << allowed << " threads allowed");
    std::vector<std::unique_ptr<ScopedEnv>> refusal;
    for (const auto& [name, value] :
         testing_support::thread_refusal_environment(REFUSE_THREADS, allowed)) {
      refusal.push_back(std::make_unique<ScopedEnv>(name, value));
    }
    auto result = run({"/S"});
    EXPECT_EQ(result.exit_code, 3) << result.err;  // the setup ran, and its code came back
    EXPECT_EQ(result.err, "");
    EXPECT_FALSE(work_folder_left());
  }
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 10u) << log();
  for (std::size_t i = 1; i < messages.size(); i += 2) {
    EXPECT_EQ(messages[i], "downloaded and verified " + std::to_string(size) + " bytes");
  }
}

// The silent path never loads the web view or the toolkit: their libraries
// cost it a fifth of a second at start, and their start-up makes threads.
TEST_F(Program, SilentPathLoadsNeitherTheWebViewNorTheToolkit) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  fs::path trace = scratch.path() / "loader";
  {
    ScopedEnv debug("LD_DEBUG", "files");
    ScopedEnv output("LD_DEBUG_OUTPUT", trace.string());
    ASSERT_EQ(run({"/S"}).exit_code, 0);
  }
  std::string loaded;  // one file per process: the program's and its setup's
  for (const auto& entry : fs::directory_iterator(scratch.path())) {
    if (entry.path().filename().string().starts_with("loader.")) loaded += read_file(entry.path());
  }
  EXPECT_NE(loaded.find("libcurl.so"), std::string::npos);
  for (const char* library : {"libwebkit2gtk", "libjavascriptcoregtk", "libgtk-3", "libgdk-3"}) {
    EXPECT_EQ(loaded.find(library), std::string::npos) << library;
  }
}

TEST_F(Program, WindowedPathWithoutADisplayEndsWithTheShellsFatalText) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  register_webview2();
  auto result = run({"/D=ignored"});
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.err,
            "error while running Orvanta Client Setup: failed to initialise GTK: cannot open a "
            "display\n");
  EXPECT_EQ(log(), "");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(setup_arguments().empty());
  EXPECT_FALSE(work_folder_left());
}

// A parent that ignores SIGCHLD hands that on across exec; the setup's own
// exit code comes through all the same.
TEST_F(Program, SetupExitCodeComesThroughFromAParentIgnoringChildExits) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  for (int code : {0, 3}) {
    ScopedEnv exit_code("FAKE_SETUP_EXIT", std::to_string(code));
    auto result = testing_support::run_program(
        "/usr/bin/perl", {"-e", "$SIG{CHLD} = 'IGNORE'; exec @ARGV or die", PROGRAM, "/S"},
        scratch.str());
    EXPECT_EQ(result.exit_code, code) << result.err;
    EXPECT_FALSE(work_folder_left());
  }
  EXPECT_EQ(log().find("install failed"), std::string::npos) << log();
}

// Whatever the program was given or a library opened without close-on-exec,
// the setup starts with the three standard streams alone.
TEST_F(Program, SetupStartsWithTheStandardStreamsOnly) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  fs::path record = scratch.path() / "descriptors.txt";
  ScopedEnv descriptors("FAKE_SETUP_DESCRIPTORS", record.string());
  int handed_on = ::open("/dev/null", O_RDONLY);  // inherited by the program
  ASSERT_GE(handed_on, 3);
  auto result = run({"/S"});
  ::close(handed_on);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(read_file(record), "0\n1\n2\n");
}

// The setup is started from the file that was checked, and still under its
// saved name: that is its own program's path and the name it runs by, as
// for a setup started by its path.
TEST_F(Program, SetupRunsUnderItsSavedName) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  fs::path record = scratch.path() / "self.txt";
  ScopedEnv self("FAKE_SETUP_SELF", record.string());
  testing_support::LiveProcess program(PROGRAM, {"/S"}, {},
                                       (scratch.path() / "stderr.txt").string());
  EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
  fs::path saved =
      tmp / ("orvanta-setup-" + std::to_string(program.pid())) / "orvanta-client-setup.exe";
  EXPECT_EQ(read_file(record), saved.string() + "\n" + "orvanta-client-" + "\n");
}

// The setup's address redirects to plain HTTP; with only HTTPS_PROXY set,
// that hop goes straight, not to the proxy (which tunnels CONNECT only).
TEST_F(Program, RedirectToPlainHttpLeavesTheHttpsProxy) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  testing_support::PlainHttpServer plain(
      json{{"/setup", {{"body_file", (scratch.path() / "served-setup").string()}}}});
  auto routes = testing_support::setup_routes(
      testing_support::setup_manifest(base(), key, scratch.path() / "served-setup"),
      scratch.path() / "served-setup");
  routes[testing_support::SETUP_PATH] = {{"redirect_to", plain.base() + "setup"}};
  server->set_routes(routes);
  testing_support::ConnectProxy tunnel;
  ScopedEnv via("HTTPS_PROXY", tunnel.address());
  auto result = run({"/S"});
  EXPECT_EQ(result.exit_code, 0) << log();
  EXPECT_EQ(plain.requests().size(), 1u);
  for (const auto& line : tunnel.connect_lines()) EXPECT_TRUE(line.starts_with("CONNECT ")) << line;
  EXPECT_EQ(log().find("install failed"), std::string::npos) << log();
}

// The manifest and the setup take the redirect path of every request: the
// manifest's 302 whose only Location is a vertical tab is its final response,
// and the setup's target, absolute with a space and user:password in it, is
// fetched encoded and without them; all through an https:// proxy that the
// servers' own authority signed.
TEST_F(Program, RedirectsAsTheirTargetsSayThroughAnHttpsProxy) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto routes = testing_support::setup_routes(
      testing_support::setup_manifest(base(), key, scratch.path() / "served-setup"),
      scratch.path() / "served-setup");
  routes[testing_support::MANIFEST_PATH]["status"] = 302;
  routes[testing_support::MANIFEST_PATH]["headers"] = {{"Location", "\v"}};
  routes["/t/a%20b"] = routes[testing_support::SETUP_PATH];
  routes[testing_support::SETUP_PATH] = {
      {"redirect_to", "https://u:p@127.0.0.1:" + std::to_string(server->port()) + "/t/a b"}};
  server->set_routes(routes);
  testing_support::TlsConnectProxy proxy(certificate);
  ScopedEnv via("HTTPS_PROXY", proxy.address());

  auto result = run({"/S"});
  EXPECT_EQ(result.exit_code, 0) << log();
  EXPECT_EQ(log().find("install failed"), std::string::npos) << log();
  auto requests = server->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2]["path"], "/t/a%20b");
  for (const auto& request : requests) {
    for (const auto& pair : request["headers"]) EXPECT_NE(pair[0], "Authorization");
  }
  auto lines = proxy.connect_lines();
  ASSERT_FALSE(lines.empty());
  for (const auto& line : lines) {
    EXPECT_EQ(line, "CONNECT 127.0.0.1:" + std::to_string(server->port()) + " HTTP/1.1");
  }
}

// Something at the work folder's name in the shared temporary folder that is
// not our own folder (made ahead by another user, to block the install) is
// passed over for a fresh folder of ours with a name that nobody can guess,
// and stays exactly as it was: the clean-up is for our own folder only.
TEST_F(Program, WorkFolderNameTakenByAnythingNotOursGivesAFreshFolderAndIsLeftAsItIs) {
  fs::path gate = scratch.path() / "gate", elsewhere = scratch.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "kept") << "kept";
  auto server = serve(FAKE_PRODUCT_SETUP);
  auto routes = testing_support::setup_routes(
      testing_support::setup_manifest(base(), key, scratch.path() / "served-setup"),
      scratch.path() / "served-setup");
  routes[testing_support::SETUP_PATH]["wait_for"] = gate.string();  // until the folder is there
  server->set_routes(routes);

  struct Case {
    const char* what;
    bool needs_root;
    std::function<void(const fs::path&)> put;
    std::function<void(const fs::path&)> check;
  };
  const Case cases[] = {
      {"another user's folder", true,
       [](const fs::path& at) {
         fs::create_directory(at);
         std::ofstream(at / "theirs") << "theirs";
         ASSERT_EQ(::chown(at.c_str(), testing_support::NOBODY, testing_support::NOBODY), 0);
         ASSERT_EQ(
             ::chown((at / "theirs").c_str(), testing_support::NOBODY, testing_support::NOBODY), 0);
         fs::permissions(at, fs::perms::all);
       },
       [](const fs::path& at) {
         struct stat info;
         ASSERT_EQ(::lstat(at.c_str(), &info), 0);
         EXPECT_TRUE(S_ISDIR(info.st_mode));
         EXPECT_EQ(info.st_uid, testing_support::NOBODY);
         EXPECT_EQ(info.st_mode & 07777, 0777u);
         EXPECT_EQ(read_file(at / "theirs"), "theirs");
         EXPECT_EQ(std::distance(fs::directory_iterator(at), fs::directory_iterator()), 1);
       }},
      {"a link to a folder", false,
       [&](const fs::path& at) { fs::create_directory_symlink(elsewhere, at); },
       [&](const fs::path& at) {
         EXPECT_TRUE(fs::is_symlink(at));
         EXPECT_EQ(fs::read_symlink(at), elsewhere);
         EXPECT_EQ(read_file(elsewhere / "kept"), "kept");
         EXPECT_EQ(std::distance(fs::directory_iterator(elsewhere), fs::directory_iterator()), 1);
       }},
      {"a file", false, [](const fs::path& at) { std::ofstream(at) << "a file"; },
       [](const fs::path& at) { EXPECT_EQ(read_file(at), "a file"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) {
      std::cout << "[  SKIPPED ] " << c.what << ": needs root to make a folder of another user\n";
      continue;
    }
    fs::remove(gate);
    fs::remove(tmp / "orvanta-setup.log");
    fs::remove(scratch.path() / "arguments.txt");
    testing_support::LiveProcess program(PROGRAM, {"/S"}, {},
                                         (scratch.path() / "stderr.txt").string());
    fs::path taken = tmp / ("orvanta-setup-" + std::to_string(program.pid()));
    c.put(taken);
    std::ofstream(gate).put('\n');
    EXPECT_EQ(program.wait_exit(), 0) << program.stderr_text();
    auto messages = log_messages(log());
    ASSERT_EQ(messages.size(), 2u) << log();
    EXPECT_TRUE(messages[1].starts_with("downloaded and verified ")) << messages[1];
    EXPECT_EQ(setup_arguments(), std::vector<std::string>{"/S"});
    c.check(taken);
    for (const auto& entry : fs::directory_iterator(tmp)) {  // ours is gone
      if (entry.path() != taken) {
        EXPECT_FALSE(entry.path().filename().string().starts_with("orvanta-setup-"))
            << entry.path();
      }
    }
    fs::remove_all(taken);
  }
}

namespace {

// A run of `program` that notes each variable it asks its environment for.
struct RecordedRun {
  testing_support::ProgramRun run;
  std::vector<std::string> asked;
};
RecordedRun run_recording_lookups(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  const fs::path& scratch) {
  fs::path record = scratch / "asked.txt";
  fs::remove(record);
  auto environment = testing_support::preload_environment(RECORD_GETENV);
  environment["ORVANTA_GETENV_RECORD"] = record.string();
  RecordedRun recorded{
      testing_support::run_program(program, arguments, scratch.string(), environment), {}};
  std::ifstream in(record);
  for (std::string line; std::getline(in, line);) recorded.asked.push_back(line);
  return recorded;
}

bool asked_for(const RecordedRun& recorded, const std::string& name) {
  return std::find(recorded.asked.begin(), recorded.asked.end(), name) != recorded.asked.end();
}

}  // namespace

// The release program's base is the one it was built with: the tests'
// variable naming a live server changes nothing, and the program never asks
// for it. A proxy where nothing listens keeps the request on this machine:
// the compiled host is never looked up.
TEST_F(Program, ReleaseProgramTakesNoBaseFromTheEnvironment) {
  auto server = serve(FAKE_PRODUCT_SETUP);
  testing_support::RefusingPort proxy;
  ScopedEnv through_proxy{"HTTPS_PROXY", "http://127.0.0.1:" + std::to_string(proxy.port())};
  auto release = run_recording_lookups(RELEASE_PROGRAM, {"/S"}, scratch.path());
  EXPECT_EQ(release.run.exit_code, 1);
  EXPECT_TRUE(server->requests().empty());
  auto messages = log_messages(log());
  ASSERT_EQ(messages.size(), 1u) << log();
  EXPECT_TRUE(messages[0].starts_with("install failed: download: ")) << messages[0];
  EXPECT_NE(
      messages[0].find(std::string("(") + RELEASE_DOWNLOAD_BASE + "launcher/beta/setup.json?t="),
      std::string::npos)
      << messages[0];

  // Seen at the lookup itself, whatever code the compiler made for the
  // name: the program's own lookups are there, the variable is not.
  EXPECT_TRUE(asked_for(release, "TMPDIR"));
  EXPECT_FALSE(asked_for(release, testing_support::DOWNLOAD_BASE_VARIABLE));
  // The test configuration asks for it, and the record shows that.
  EXPECT_TRUE(asked_for(run_recording_lookups(PROGRAM, {"/S"}, scratch.path()),
                        testing_support::DOWNLOAD_BASE_VARIABLE));
}

TEST(PlainInstaller, MessageDependsOnTheExactDownloadPrefix) {
  struct Case {
    std::string error;
    bool download_text;
  };
  const Case cases[] = {
      {"download: connection refused", true},
      {"download:", true},
      {"Download: connection refused", false},
      {"DOWNLOAD: x", false},
      {"download", false},
      {"", false},
      {"setup.json: setupSize 0", false},
      {"verify: The signature verification failed", false},
      {" download: x", false},
  };
  for (const auto& c : cases) {
    std::string text = setup::plain_failure_message(c.error, "orvanta.example");
    EXPECT_EQ(text.starts_with("Couldn\u2019t download Orvanta Client."), c.download_text)
        << c.error;
  }
  EXPECT_EQ(setup::plain_failure_message("verify: x", "example.org"),
            "Couldn\u2019t install Orvanta Client. Download Setup again from example.org.");
}

TEST(PlainInstaller, ExitCodeMapping) {
  const std::pair<std::int32_t, int> cases[] = {
      {0, 0},           {1, 1},           {3, 3},    {254, 254},
      {255, 255},       {300, 255},       {-1, 255}, {static_cast<std::int32_t>(0xC0000005u), 255},
      {INT32_MIN, 255}, {INT32_MAX, 255},
  };
  for (auto [setup_code, process_code] : cases) {
    EXPECT_EQ(setup::plain_exit_code(setup_code), process_code) << setup_code;
  }
}
