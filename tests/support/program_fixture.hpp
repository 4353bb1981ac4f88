// The program in its test configuration, run as a real process: a scratch
// folder with its temporary, registry, home, data and desktop folders, the
// download server (named to the program in the environment) and the
// program's key to sign what it serves. For the tests' program PROGRAM.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "minisign_key.hpp"
#include "registry_fixture.hpp"
#include "run_program.hpp"
#include "setup_server.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"

namespace testing_support {

namespace fs = std::filesystem;

// The product's setup followed by zeros up to `size`: still the same program,
// and large enough that the download fills its pages on several threads.
inline fs::path padded_setup(const fs::path& folder, std::size_t size) {
  fs::path padded = folder / "padded-setup";
  fs::copy_file(FAKE_PRODUCT_SETUP, padded, fs::copy_options::overwrite_existing);
  fs::resize_file(padded, size);
  return padded;
}

class ProgramTest : public ::testing::Test {
 protected:
  TempDir scratch{"program"};
  fs::path tmp = scratch.path() / "tmp";
  ScopedEnv env[9] = {{"TMPDIR", tmp.string()},
                      {"WINREG_DIR", (scratch.path() / "winreg").string()},
                      {"HOME", (scratch.path() / "home").string()},
                      {"XDG_DATA_HOME", (scratch.path() / "data").string()},
                      {"XDG_DESKTOP_DIR", (scratch.path() / "Desktop").string()},
                      {"FAKE_SETUP_RECORD", (scratch.path() / "arguments.txt").string()},
                      {"FAKE_SETUP_SECONDS", "0"},
                      {"DISPLAY", std::nullopt},
                      {"WAYLAND_DISPLAY", std::nullopt}};
  ScopedEnv no_proxy{"HTTPS_PROXY", std::nullopt};
  // Set to each server's base as it starts; restored at the end.
  ScopedEnv download_base{DOWNLOAD_BASE_VARIABLE, std::nullopt};
  TestCertificate certificate;
  MinisignKey key{fs::path(PROGRAM_PUBLIC_KEY), fs::path(PROGRAM_SECRET_KEY)};

  void SetUp() override { fs::create_directories(tmp); }

  // Serves `setup` (signed with the program's key) behind a valid manifest,
  // and makes the server the program's download base.
  std::unique_ptr<HttpsServer> serve(const fs::path& setup,
                                     nlohmann::json manifest_change = nlohmann::json::object()) {
    auto server = std::make_unique<HttpsServer>(certificate);
    point_at(server->base());
    server->set_routes(routes(setup, manifest_change));
    return server;
  }

  // The routes of `setup` behind a valid manifest under the current base.
  nlohmann::json routes(const fs::path& setup, const nlohmann::json& manifest_change) {
    fs::path served = scratch.path() / "served-setup";
    fs::copy_file(setup, served, fs::copy_options::overwrite_existing);
    nlohmann::json manifest = setup_manifest(base(), key, served, manifest_change);
    return setup_routes(manifest, served);
  }

  void point_at(const std::string& base) {
    base_ = base;
    ::setenv(DOWNLOAD_BASE_VARIABLE, base.c_str(), 1);
  }
  const std::string& base() const { return base_; }
  std::string base_;

  ProgramRun run(const std::vector<std::string>& arguments) {
    return run_program(PROGRAM, arguments, scratch.str());
  }

  std::vector<std::string> setup_arguments() const {
    std::vector<std::string> lines;
    std::ifstream in(scratch.path() / "arguments.txt");
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  std::string log() const { return read_file(tmp / "orvanta-setup.log"); }

  bool work_folder_left() const {
    for (const auto& entry : fs::directory_iterator(tmp)) {
      if (entry.path().filename().string().starts_with("orvanta-setup-")) return true;
    }
    return false;
  }

  void register_webview2() {
    auto written = os::registry_folder::write_value(
        os::RegistryRoot::current_user,
        "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "pv",
        {os::RegistryType::sz, utf16(u"120.0.1\0")});
    ASSERT_TRUE(written);
  }
};

}  // namespace testing_support
