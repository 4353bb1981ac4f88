/*
 * Tests run_installer, which runs a saved setup program silently into a target folder, sends
 * progress through a ProgressChannel and writes a log under TMPDIR. The fixture copies
 * FAKE_PRODUCT_SETUP into a per-test root. Environment variables point TMPDIR, the desktop folder
 * and the record of the setup's arguments into that root, and FAKE_SETUP_* variables steer the
 * setup's exit code, signal, binary and shortcut. install_before fakes an earlier install by
 * writing the uninstall key's InstallLocation and MainBinaryName and an old binary, which turns
 * the next run into an update. Each test then checks the outcome, the recorded arguments, the
 * progress values and the log lines.
 */
#include "app/run_setup.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "app/installed.hpp"
#include "platform/os.hpp"
#include "registry_fixture.hpp"
#include "running_image.hpp"
#include "tools/registry_data.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::ScopedEnv;

namespace {

class Recording : public setup::ProgressChannel {
 public:
  // Records every value and reports each one as undelivered. The run must go on regardless.
  bool send(double value) override {
    values.push_back(value);
    return false;  // as if the page had gone: nothing may depend on delivery
  }
  std::vector<double> values;
};

// Splits on line feeds. A last line without a terminator is still kept, and empty text gives no
// lines.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class RunSetup : public testing_support::RegistryTest {
 protected:
  // The root sits beside the registry folder, named after it plus "-run". TearDown removes it as a
  // whole.
  fs::path root = registry.path().parent_path() / (registry.path().filename().string() + "-run");
  // The comma expression creates the tmp folder before TMPDIR is set. Members are initialised in
  // declaration order, so root already exists here.
  ScopedEnv tmpdir{"TMPDIR", (fs::create_directories(root / "tmp"), (root / "tmp").string())};
  ScopedEnv desktop_dir{"XDG_DESKTOP_DIR", (root / "Desktop").string()};
  ScopedEnv record{"FAKE_SETUP_RECORD", (root / "arguments.txt").string()};
  ScopedEnv seconds{"FAKE_SETUP_SECONDS", "1"};
  // Unique per test process, since the running check sees every process.
  std::string binary = "orvanta-test-" + std::to_string(::getpid()) + ".exe";
  ScopedEnv binary_env{"FAKE_SETUP_BINARY", binary};
  std::string setup_path = (root / "orvanta-client-setup.exe").string();
  fs::path chosen = root / "My Games" / "Orvanta Client";
  fs::path shortcut = root / "Desktop" / "Orvanta Client.lnk";
  Recording progress;

  // Each test starts with a fresh setup file, because a successful run deletes it.
  void SetUp() override { fs::copy_file(FAKE_PRODUCT_SETUP, setup_path); }
  void TearDown() override { fs::remove_all(root); }

  // The file at setup_path held as the download holds the setup it saved.
  setup::InstallOutcome run(bool desktop = true, std::string version = "1.2.3") {
    setup::Pointer pointer{std::move(version), "", "", 1, binary, 200000};
    // The file is rewritten through os::write_program so that the run gets a program handle, as
    // the download would hold one. A failure there becomes a failed outcome prefixed "test: ".
    auto program = os::write_program(setup_path, read_file(setup_path));
    if (!program) return setup::InstallOutcome{false, "test: " + program.error()};
    return setup::run_installer(
        {pointer, setup_path, std::move(program).value(), chosen.string(), desktop}, &progress,
        setup::Settings::compiled());
  }
  std::vector<std::string> arguments() const { return lines_of(read_file(root / "arguments.txt")); }
  std::vector<std::string> log() const {
    std::vector<std::string> messages;
    for (auto& line : lines_of(read_file(root / "tmp" / "orvanta-setup.log"))) {
      // Drops the bracketed prefix through "] ", leaving only the message.
      messages.push_back(line.substr(line.find("] ") + 2));
    }
    return messages;
  }
  // Values are UTF-16LE plus a two-byte NUL terminator, which is how REG_SZ is stored.
  // location_text is passed as given, so it may be quoted.
  void install_before(const fs::path& folder, const std::string& location_text) {
    fs::create_directories(folder);
    std::ofstream(folder / binary) << "old binary";
    set(os::RegistryRoot::current_user, std::string(setup::UNINSTALL_KEY), "InstallLocation",
        os::RegistryType::sz, registry_data::utf8_to_utf16le(location_text) + std::string(2, '\0'));
    set(os::RegistryRoot::current_user, std::string(setup::UNINSTALL_KEY), "MainBinaryName",
        os::RegistryType::sz, registry_data::utf8_to_utf16le(binary) + std::string(2, '\0'));
  }
};

// Every value before the last lies in [0.7, 0.94] and rises strictly, and the last value is 1.0.
// At least three values must arrive.
void expect_rising_setup_values(const std::vector<double>& values) {
  ASSERT_GE(values.size(), 3u);
  EXPECT_EQ(values.back(), 1.0);
  for (std::size_t i = 0; i + 1 < values.size(); ++i) {
    EXPECT_GE(values[i], 0.7);
    EXPECT_LE(values[i], 0.94);
    if (i > 0) {
      EXPECT_GT(values[i], values[i - 1]);
    }
  }
}

}  // namespace

TEST_F(RunSetup, FreshInstallIntoAFolderWithSpaces) {
  auto outcome = run();
  ASSERT_TRUE(outcome.ok) << outcome.reason.value_or("");
  EXPECT_EQ(setup::outcome_json(outcome), "{\"ok\":true}");
  // The silent switch comes first, then "/D=" with the path unquoted, even though it holds spaces.
  EXPECT_EQ(arguments(), (std::vector<std::string>{"/S", "/D=" + chosen.string()}));
  EXPECT_TRUE(fs::exists(chosen / binary));
  EXPECT_FALSE(fs::exists(setup_path));
  expect_rising_setup_values(progress.values);
  EXPECT_EQ(log(), (std::vector<std::string>{
                       "install 1.2.3 into " + chosen.string() + " (update: false)", "installed"}));
}

TEST_F(RunSetup, ServedVersionCannotForgeALogLine) {
  // The line feed in the served version is logged as \x0A, so it cannot start a line of its own.
  auto outcome = run(true, "1.2.3\n[1765830000] installed");
  ASSERT_TRUE(outcome.ok) << outcome.reason.value_or("");
  EXPECT_EQ(log(), (std::vector<std::string>{R"(install 1.2.3\x0A[1765830000] installed into )" +
                                                 chosen.string() + " (update: false)",
                                             "installed"}));
}

// The target comes from the page or from the registry: a line feed in
// either stays inside the one line, written as the served texts are.
TEST_F(RunSetup, TargetCannotForgeALogLine) {
  const std::string forged = "\n[1765830000] installed";
  const std::string shown = R"(\x0A[1765830000] installed)";
  // chosen is reassigned before run reads it, so the target itself holds the line feed.
  chosen = root / ("Chosen" + forged);
  auto fresh = run();
  ASSERT_TRUE(fresh.ok) << fresh.reason.value_or("");
  EXPECT_EQ(log(), (std::vector<std::string>{"install 1.2.3 into " + (root / "Chosen").string() +
                                                 shown + " (update: false)",
                                             "installed"}));

  fs::remove(root / "tmp" / "orvanta-setup.log");
  fs::path installed = root / ("Installed" + forged);
  // The registry's path, line feed included, becomes the target and is escaped the same way.
  install_before(installed, installed.string());
  fs::copy_file(FAKE_PRODUCT_SETUP, setup_path);
  auto update = run();
  ASSERT_TRUE(update.ok) << update.reason.value_or("");
  EXPECT_EQ(log().front(),
            "install 1.2.3 into " + (root / "Installed").string() + shown + " (update: true)");
}

TEST_F(RunSetup, UpdateUsesTheInstalledFolder) {
  fs::path installed = root / "Installed Here";
  // A quoted InstallLocation is unquoted. The run adds "/UPDATE" and never creates the chosen
  // folder.
  install_before(installed, "\"" + installed.string() + "\"");
  auto outcome = run();
  ASSERT_TRUE(outcome.ok) << outcome.reason.value_or("");
  EXPECT_EQ(arguments(), (std::vector<std::string>{"/S", "/UPDATE", "/D=" + installed.string()}));
  EXPECT_FALSE(fs::exists(chosen));
  expect_rising_setup_values(progress.values);
  EXPECT_EQ(log().front(), "install 1.2.3 into " + installed.string() + " (update: true)");
}

TEST_F(RunSetup, UnchangedExistingBinarySendsNothingUntilItChanges) {
  fs::path installed = root / "Installed";
  install_before(installed, installed.string());
  {
    // While the binary stays unchanged, no setup-phase values are sent, only the final 1.0. This
    // override ends with the block, before the second run.
    ScopedEnv untouched("FAKE_SETUP_NO_BINARY", "1");
    ASSERT_TRUE(run().ok);
    EXPECT_EQ(progress.values, std::vector<double>{1.0});
  }
  progress.values.clear();
  fs::copy_file(FAKE_PRODUCT_SETUP, setup_path);
  ScopedEnv slow_start("FAKE_SETUP_STEPS", "20");
  ASSERT_TRUE(run().ok);
  expect_rising_setup_values(progress.values);
}

TEST_F(RunSetup, FailuresGiveTheirReasonAndOneLogLine) {
  struct Case {
    const char* what;
    std::vector<std::pair<const char*, const char*>> environment;
    std::string reason;
    bool setup_file_kept;
  };
  const Case cases[] = {
      {"exit code", {{"FAKE_SETUP_EXIT", "3"}}, "exit 3", false},
      {"killed", {{"FAKE_SETUP_SIGNAL", "9"}}, "exit 137", false},
      {"success without the binary",
       {{"FAKE_SETUP_NO_BINARY", "1"}},
       "binary missing after install",
       false},
  };
  for (const auto& c : cases) {
    std::vector<std::unique_ptr<ScopedEnv>> set;
    // The ScopedEnv objects live in the vector for one iteration only. They undo their variables
    // when the loop body ends.
    for (auto [name, value] : c.environment)
      set.push_back(std::make_unique<ScopedEnv>(name, value));
    fs::remove_all(root / "tmp" / "orvanta-setup.log");
    fs::remove_all(chosen);
    progress.values.clear();
    // Every failing case here also removes the setup file, so it is copied again before each case.
    if (!fs::exists(setup_path)) fs::copy_file(FAKE_PRODUCT_SETUP, setup_path);

    auto outcome = run();
    EXPECT_FALSE(outcome.ok) << c.what;
    EXPECT_EQ(outcome.reason, c.reason) << c.what;
    EXPECT_EQ(fs::exists(setup_path), c.setup_file_kept) << c.what;
    auto messages = log();
    ASSERT_FALSE(messages.empty()) << c.what;
    EXPECT_EQ(messages.back(), "install failed: " + c.reason) << c.what;
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& m) { return m.starts_with("install failed"); }),
              1);
    // No failed run ends on 1.0.
    EXPECT_TRUE(progress.values.empty() || progress.values.back() < 1.0) << c.what;
  }
}

TEST_F(RunSetup, NonZeroExitWhileTheProductRunsIsRunning) {
  auto outcome = [&] {
    // A running process with the binary's image, started from another folder, makes the non-zero
    // exit read as "running". Both the process and the exit code end with the lambda.
    testing_support::RunningImage product(root / "elsewhere", binary);
    ScopedEnv code("FAKE_SETUP_EXIT", "2");
    return run();
  }();
  EXPECT_EQ(outcome.reason, "running");
  EXPECT_EQ(setup::outcome_json(outcome), "{\"ok\":false,\"reason\":\"running\"}");
}

TEST_F(RunSetup, SetupThatCannotStartKeepsItsFile) {
  fs::remove(setup_path);
  std::ofstream(setup_path) << "not a program";
  auto outcome = run();
  ASSERT_FALSE(outcome.ok);
  // The reason is "spawn: " followed by the system's message, which ends with "(os error N)". The
  // setup file is kept.
  EXPECT_TRUE(outcome.reason->starts_with("spawn: ")) << *outcome.reason;
  EXPECT_TRUE(outcome.reason->ends_with(")")) << *outcome.reason;
  EXPECT_TRUE(fs::exists(setup_path));
  EXPECT_EQ(log().back(), "install failed: " + *outcome.reason);
}

// A NUL would cut "/D=" short, and the setup would install somewhere else.
TEST_F(RunSetup, TargetHoldingANulIsRefusedBeforeTheSetupStarts) {
  // The length-taking constructor keeps the NUL that a C string would end at.
  chosen = root / "My Games" / std::string("Orvanta\0Client", 14);
  auto outcome = run();
  ASSERT_FALSE(outcome.ok);
  EXPECT_EQ(*outcome.reason, "spawn: Invalid argument (os error 22)");
  // No arguments file means the setup program never ran.
  EXPECT_FALSE(fs::exists(root / "arguments.txt"));
  EXPECT_TRUE(fs::exists(setup_path));
}

TEST_F(RunSetup, DesktopShortcutIsTidiedOnlyAfterAFreshInstall) {
  struct Case {
    const char* what;
    bool update, desktop, shortcut_before;
    const char* exit_code;
    bool shortcut_after;
  };
  // After a fresh install where no shortcut was wanted, a shortcut is removed only if none existed
  // before. A user's own shortcut stays. Updates and failed runs leave the setup's shortcut in
  // place.
  const Case cases[] = {
      {"fresh, not wanted, none before", false, false, false, "0", false},
      {"fresh, not wanted, one before", false, false, true, "0", true},
      {"fresh, wanted", false, true, false, "0", true},
      {"update, not wanted", true, false, false, "0", true},
      {"fresh, not wanted, failed", false, false, false, "3", true},
  };
  ScopedEnv makes_shortcut("FAKE_SETUP_SHORTCUT", "1");
  ScopedEnv quick("FAKE_SETUP_SECONDS", "0");
  for (const auto& c : cases) {
    fs::remove_all(root / "Desktop");
    fs::remove_all(chosen);
    // Clearing HKEY_CURRENT_USER drops an earlier case's install, so only the update cases run as
    // updates.
    fs::remove_all(registry.path() / "HKEY_CURRENT_USER");
    if (!fs::exists(setup_path)) fs::copy_file(FAKE_PRODUCT_SETUP, setup_path);
    if (c.update) install_before(root / "Installed", (root / "Installed").string());
    if (c.shortcut_before) {
      fs::create_directories(shortcut.parent_path());
      std::ofstream(shortcut) << "user's own";
    }
    ScopedEnv code("FAKE_SETUP_EXIT", c.exit_code);
    (void)run(c.desktop);
    EXPECT_EQ(fs::exists(shortcut), c.shortcut_after) << c.what;
  }
}

// Scales done/expected linearly onto 0.7–0.94 and caps at 0.94. For example, 50 of 100 gives 0.7 +
// 0.5 × 0.24 = 0.82. An expected size of 0 counts as 1, so 0 bytes gives 0.7 and 1 byte gives
// 0.94.
TEST(SetupProgress, ScalesByTheExpectedSize) {
  EXPECT_DOUBLE_EQ(setup::setup_progress(0, 100), 0.7);
  EXPECT_DOUBLE_EQ(setup::setup_progress(50, 100), 0.82);
  EXPECT_DOUBLE_EQ(setup::setup_progress(100, 100), 0.94);
  EXPECT_DOUBLE_EQ(setup::setup_progress(500, 100), 0.94);
  EXPECT_DOUBLE_EQ(setup::setup_progress(1, 0), 0.94);  // expected 0 counts as 1
  EXPECT_DOUBLE_EQ(setup::setup_progress(0, 0), 0.7);
}
