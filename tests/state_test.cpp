// `setup_state` against a real server, registry folder and process list: the
// reply's exact JSON.
#include "app/state.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "http_fixture.hpp"
#include "registry_fixture.hpp"
#include "running_image.hpp"
#include "setup_server.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing_support::ScopedEnv;

// Each test gets a data home inside scratch and a server whose manifest names a binary that the
// installed product does not use.
class SetupStateTest : public testing_support::HttpTest {
 protected:
  fs::path data = scratch.path() / "data";
  // The default install folder in the state's "dir" is derived from XDG_DATA_HOME, as the expected
  // values show.
  ScopedEnv data_home{"XDG_DATA_HOME", data.string()};

  void SetUp() override {
    server.set_routes({{testing_support::MANIFEST_PATH,
                        {{"body", json({{"version", "2026.1004.14"},
                                        {"url", server.base() + "files/setup"},
                                        {"signature", "x"},
                                        {"setupSize", 1},
                                        {"binary", "another-launcher.exe"},
                                        {"size", 1}})
                                      .dump()}}}});
  }

  // Registers a product at `folder` with version 2026.1001.9, plus a main binary name when one is
  // given, then writes `file` into the folder.
  void install(const fs::path& folder, const std::optional<std::string>& binary,
               const std::string& file) {
    std::map<std::string, std::string> values{{"InstallLocation", folder.string()},
                                              {"DisplayVersion", "2026.1001.9"}};
    if (binary) values["MainBinaryName"] = *binary;
    testing_support::register_product(values);
    fs::create_directories(folder);
    std::ofstream(folder / file) << "launcher";
  }

  std::string state_json() {
    setup::Settings settings = program_limits();
    // program_limits points download_base at this server, so the manifest comes from the route set
    // in SetUp.
    return setup::setup_state_json(setup::setup_state(settings)).dump();
  }

  // Uses json's own escaping, so expected texts quote paths holding quotes or non-ASCII letters
  // exactly as the reply does.
  static std::string quoted(const std::string& text) { return json(text).dump(); }
};

TEST_F(SetupStateTest, NothingInstalled) {
  EXPECT_EQ(state_json(), R"({"version":"2026.1004.14","dir":)" +
                              quoted((data / "Orvanta Client").string()) +
                              R"(,"desktop":true,"running":false,"installed":null})");
}

TEST_F(SetupStateTest, InstalledInAFolderWithSpaceQuoteAndUmlaut) {
  fs::path folder = scratch.path() / "Spiele \"Orvanta\" Ü" / "Orvanta Client";
  install(folder, std::nullopt, "orvanta-launcher.exe");
  std::string expected_dir = (data / "Orvanta Client").string();
  EXPECT_EQ(state_json(),
            R"({"version":"2026.1004.14","dir":)" + quoted(expected_dir) +
                R"(,"desktop":true,"running":false,"installed":{"version":"2026.1001.9","dir":)" +
                quoted(folder.string()) + R"(,"binary":"orvanta-launcher.exe"}})");
  // In the raw reply the quote appears escaped as \", while Ü stays as plain UTF-8 bytes.
  EXPECT_NE(state_json().find("\\\"Orvanta\\\" Ü"), std::string::npos);
}

TEST_F(SetupStateTest, EmptyBinaryNameIsKeptAndChecked) {
  fs::path folder = scratch.path() / "Orvanta Client";
  // An empty registered binary name stays "" in the state, and running is then false.
  install(folder, "", "");
  json state = json::parse(state_json());
  EXPECT_EQ(state["installed"]["binary"], "");
  EXPECT_FALSE(state["running"].get<bool>());
}

TEST_F(SetupStateTest, RunningChecksTheInstalledBinaryNotTheManifests) {
  // The pid makes the image name unique, so no other process can match it.
  std::string name = "orvanta-state-" + std::to_string(::getpid()) + ".exe";
  install(scratch.path() / "Orvanta Client", name, name);
  testing_support::RunningImage running(scratch.path() / "running", name);
  json state = json::parse(state_json());
  EXPECT_TRUE(state["running"].get<bool>());
  EXPECT_EQ(state["installed"]["binary"], name);
}

TEST_F(SetupStateTest, PathThatIsNotUnicodeGetsReplacementCharacters) {
  // 0xFF is not valid UTF-8; the expected dir has it replaced by U+FFFD, encoded as EF BF BD.
  ScopedEnv broken{"XDG_DATA_HOME", (scratch.path() / "data-\xff").string()};
  json state = json::parse(state_json());
  EXPECT_EQ(state["dir"], (scratch.path() / "data-\xEF\xBF\xBD" / "Orvanta Client").string());
}

TEST_F(SetupStateTest, ManifestFailureLeavesTheVersionEmpty) {
  // Pointing TMPDIR at scratch puts the setup's log file where the test reads it.
  ScopedEnv log_home{"TMPDIR", scratch.str()};
  server.set_routes({{testing_support::MANIFEST_PATH, {{"status", 503}}}});
  json state = json::parse(state_json());
  EXPECT_EQ(state["version"], "");
  auto lines = testing_support::log_messages(
      testing_support::read_file(scratch.path() / "orvanta-setup.log"));
  // A 503 from the manifest route leaves exactly one log line, prefixed with the manifest name and
  // "download".
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("setup.json: download: ")) << lines[0];
}

}  // namespace
