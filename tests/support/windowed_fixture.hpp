// A machine for the windowed program: a registered web-view runtime in a
// registry folder of the test's own, temporary, home, data and desktop
// folders, the download server (on a port that the system chose, named to
// the program's test configuration in the environment), and the program's
// key to sign what it serves; and, for most tests, an Xvfb display.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>

#include "live_process.hpp"
#include "minisign_key.hpp"
#include "registry_fixture.hpp"
#include "setup_server.hpp"
#include "test_server.hpp"
#include "x11_desktop.hpp"
#include "xvfb.hpp"

namespace testing_support {

namespace fs = std::filesystem;

// A time of the system's monotonic clock, given in seconds (a report's "at").
inline std::chrono::steady_clock::time_point monotonic_time(double seconds) {
  return std::chrono::steady_clock::time_point(
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(
          std::chrono::duration<double>(seconds)));
}

// The machine without a display of its own.
class SetupMachine : public ::testing::Test {
 protected:
  TempDir scratch{"windowed"};
  fs::path tmp = scratch.path() / "tmp";
  fs::path data = scratch.path() / "data";
  fs::path desktop_dir = scratch.path() / "Desktop";
  fs::path launcher_record = scratch.path() / "launcher.txt";
  fs::path setup_record = scratch.path() / "arguments.txt";
  ScopedEnv env[12] = {{"NO_AT_BRIDGE", "1"},
                       {"TMPDIR", tmp.string()},
                       {"WINREG_DIR", (scratch.path() / "winreg").string()},
                       {"HOME", (scratch.path() / "home").string()},
                       {"XDG_DATA_HOME", data.string()},
                       {"XDG_DESKTOP_DIR", desktop_dir.string()},
                       {"XDG_RUNTIME_DIR", (scratch.path() / "run").string()},
                       {"XDG_CACHE_HOME", (scratch.path() / "cache").string()},
                       {"FAKE_SETUP_RECORD", setup_record.string()},
                       {"FAKE_LAUNCHER_RECORD", launcher_record.string()},
                       {"FAKE_SETUP_SECONDS", "0"},
                       {"HTTPS_PROXY", std::nullopt}};
  TestCertificate certificate;
  HttpsServer server{certificate};
  ScopedEnv download_base{DOWNLOAD_BASE_VARIABLE, server.base()};
  MinisignKey key{fs::path(PROGRAM_PUBLIC_KEY), fs::path(PROGRAM_SECRET_KEY)};

  static constexpr const char* TITLE = "Orvanta Client Setup";

  void SetUp() override {
    for (const auto& folder : {tmp, scratch.path() / "home", scratch.path() / "run"}) {
      fs::create_directories(folder);
    }
    fs::permissions(scratch.path() / "run", fs::perms::owner_all);
    auto written = os::registry_folder::write_value(
        os::RegistryRoot::current_user,
        "Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}", "pv",
        {os::RegistryType::sz, utf16(u"120.0.1\0")});
    ASSERT_TRUE(written);
  }

  std::string base() const { return server.base(); }

  // The fake product setup, signed, behind a manifest with `change` merged in.
  nlohmann::json routes(const nlohmann::json& change = nlohmann::json::object()) {
    fs::path served = scratch.path() / "served-setup";
    if (!fs::exists(served)) fs::copy_file(FAKE_PRODUCT_SETUP, served);
    return setup_routes(setup_manifest(base(), key, served, change), served);
  }
  // Serves these routes from now on, to a new program: the requests seen
  // before are forgotten.
  void serve_routes(const nlohmann::json& served) {
    server.set_routes(served);
    server.forget_requests();
  }

  std::unique_ptr<LiveProcess> start(
      const std::string& program, const std::vector<std::string>& arguments = {},
      const std::map<std::string, std::optional<std::string>>& environment = {}) {
    return std::make_unique<LiveProcess>(program, arguments, environment,
                                         (scratch.path() / "stderr.txt").string());
  }

  // The program stopped before it runs, under the process id it will have
  // (its shell stops itself, then becomes it): the test may prepare what
  // depends on that id, then let it go with SIGCONT. Null when it never
  // stopped.
  std::unique_ptr<LiveProcess> start_stopped(const std::string& program) {
    auto process = start("/bin/sh", {"-c", "kill -STOP $$ && exec \"$0\"", program});
    if (!wait_until([&] { return process_stopped(process->pid()); })) return nullptr;
    return process;
  }

  std::string log() const { return read_file(tmp / "orvanta-setup.log"); }
  std::vector<std::string> messages() const { return log_messages(log()); }

  // Waits for the log to hold a line that starts with `prefix`.
  bool wait_for_log(const std::string& prefix, std::chrono::milliseconds limit = STEP_LIMIT) {
    return wait_until(
        [&] {
          auto all = messages();
          return std::any_of(all.begin(), all.end(), [&](const std::string& message) {
            return message.starts_with(prefix);
          });
        },
        limit);
  }

  std::optional<fs::path> work_folder() const {
    for (const auto& entry : fs::directory_iterator(tmp)) {
      if (entry.path().filename().string().starts_with("orvanta-setup-")) return entry.path();
    }
    return std::nullopt;
  }

  std::vector<std::string> lines_of(const fs::path& file) const {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
};

// The machine with an Xvfb display, the only one that the program finds.
class WindowedTest : public SetupMachine {
 protected:
  Xvfb xvfb;
  ScopedEnv display[3] = {
      {"DISPLAY", xvfb.display()}, {"WAYLAND_DISPLAY", std::nullopt}, {"GDK_BACKEND", "x11"}};
  Desktop desktop{xvfb.display()};

  // Waits until the window shows on the screen; the moment it did.
  std::optional<std::chrono::steady_clock::time_point> wait_shown(
      unsigned long window, std::chrono::milliseconds limit = STEP_LIMIT) {
    if (!wait_until([&] { return desktop.shows_pixels(window); }, limit)) return std::nullopt;
    return std::chrono::steady_clock::now();
  }
};

}  // namespace testing_support
