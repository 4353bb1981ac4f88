// The web-view shell for real: a WebKitGTK window on an Xvfb display of the
// test's own, running the probe application with small test pages.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "config/shell_config.hpp"
#include "live_process.hpp"
#include "loopback_listener.hpp"
#include "policy_text.hpp"
#include "temp_dir.hpp"
#include "test_server.hpp"
#include "x11_desktop.hpp"
#include "xvfb.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

constexpr const char* TITLE = "Shell Probe";

class ShellTest : public ::testing::Test {
 protected:
  std::unique_ptr<LiveProcess> start(const std::string& page,
                                     const std::vector<std::string>& options = {},
                                     bool with_display = true) {
    std::filesystem::create_directories(home_.path() / "run");
    std::filesystem::permissions(home_.path() / "run", std::filesystem::perms::owner_all);
    std::vector<std::string> arguments = {page};
    arguments.insert(arguments.end(), options.begin(), options.end());
    return std::make_unique<LiveProcess>(
        SHELL_PROBE, arguments,
        std::map<std::string, std::optional<std::string>>{
            {"DISPLAY", with_display ? std::optional(xvfb_.display()) : std::nullopt},
            {"WAYLAND_DISPLAY", std::nullopt},
            {"GDK_BACKEND", "x11"},
            {"HOME", home_.str()},
            {"TMPDIR", home_.str()},
            {"XDG_RUNTIME_DIR", (home_.path() / "run").string()},
            {"XDG_CACHE_HOME", (home_.path() / "cache").string()},
            {"XDG_DATA_HOME", (home_.path() / "data").string()},
            {"NO_AT_BRIDGE", "1"}},
        (home_.path() / "stderr.txt").string());
  }

  // The probe on a page that has reported itself loaded, and its window.
  std::pair<std::unique_ptr<LiveProcess>, unsigned long> loaded(
      const std::string& page, Desktop& desktop, const std::vector<std::string>& options = {}) {
    auto probe = start(page, options);
    EXPECT_TRUE(report(*probe).is_object()) << probe->stderr_text();
    auto window = desktop.find_window(TITLE, STEP_LIMIT);
    EXPECT_TRUE(window);
    return {std::move(probe), window.value_or(0)};
  }

  static json report(LiveProcess& probe, std::chrono::milliseconds limit = STEP_LIMIT) {
    auto line = probe.wait_for_prefix("report ", limit);
    if (!line) return json();
    return json::parse(line->substr(7));
  }

  Xvfb xvfb_;
  TempDir home_{"shell"};
};

TEST_F(ShellTest, BridgeGrantsAndPolicyAsThePageSeesThem) {
  TestCertificate certificate;
  HttpsServer server(certificate, {{"/setup.json", {{"body", "{}"}}}});
  auto probe = start("bridge.html?server=" + server.base() + "setup.json");
  json seen = report(*probe);
  ASSERT_TRUE(seen.is_object()) << probe->stderr_text();

  // The bridge and the dialog member were there before the page's first script.
  EXPECT_EQ(seen["early"], json({{"shell", "object"},
                                 {"invoke", "function"},
                                 {"channel", "function"},
                                 {"dialog", "object"}}));

  // Replies are JSON values either way; names are matched whole.
  EXPECT_EQ(
      seen["echo"],
      json({{"ok", true}, {"value", {{"a", {1, "x", true}}, {"b", nullptr}, {"c", "ü\u2028"}}}}));
  EXPECT_EQ(seen["fail"], json({{"ok", false}, {"value", {{"code", 7}, {"text", "no"}}}}));
  EXPECT_EQ(seen["failText"], json({{"ok", false}, {"value", "plain text"}}));
  EXPECT_EQ(seen["missing"], json({{"ok", false}, {"value", "Command nosuch not found"}}));
  EXPECT_EQ(seen["missingCase"], json({{"ok", false}, {"value", "Command Echo not found"}}));

  // A worker's 1,000 messages, all in order, all before the reply.
  EXPECT_EQ(seen["stream"], json({{"ok", true}, {"value", "sent"}}));
  EXPECT_EQ(seen["streamed"], json({{"count", 1000}, {"inOrder", true}}));

  // Built-in commands outside the grant are refused and change nothing.
  const std::pair<const char*, const char*> refused[] = {
      {"close", "window.close"},     {"hide", "window.hide"},
      {"dialogOpen", "dialog.open"}, {"dialogMessage", "dialog.message"},
      {"dialogAsk", "dialog.ask"},   {"dialogConfirm", "dialog.confirm"},
      {"alert", "dialog.message"},   {"confirm", "dialog.confirm"}};
  for (const auto& [key, command] : refused) {
    EXPECT_EQ(
        seen[key],
        json({{"ok", false}, {"value", std::string("Command ") + command + " not allowed by ACL"}}))
        << key;
  }
  EXPECT_EQ(seen["isVisible"], json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(seen["visibleAfter"], json({{"ok", true}, {"value", true}}));
  EXPECT_EQ(seen["title"], json({{"ok", true}, {"value", TITLE}}));
  EXPECT_EQ(seen["appName"], json({{"ok", true}, {"value", "Orvanta Client Setup"}}));
  EXPECT_EQ(seen["appVersion"], json({{"ok", true}, {"value", "1.0.0"}}));
  Desktop desktop(xvfb_.display());
  EXPECT_TRUE(desktop.find_window(TITLE, 1s)) << "the refused close closed the window";

  // No inline script, no fetch elsewhere (the request never reached the
  // server), no framing of the page origin.
  EXPECT_FALSE(seen["inlineRan"].get<bool>());
  EXPECT_FALSE(seen["fetch"]["ok"].get<bool>());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_NE(seen["frameText"], "framed");

  // The policy the page runs under, as the violation reports it.
  ASSERT_FALSE(seen["violations"].empty());
  auto policy = policy_directives(seen["violations"][0]["policy"].get<std::string>());
  std::string pages = std::string(PROBE_PAGES) + "/";
  // Every script file of the pages, in the order of their names.
  std::set<std::string> scripts;
  for (const auto& entry : std::filesystem::directory_iterator(pages)) {
    if (entry.path().extension() == ".js") scripts.insert(entry.path().string());
  }
  std::string script_src = "'self'";
  for (const auto& script : scripts) script_src += " " + openssl_script_hash(script);
  EXPECT_EQ(policy, program_policy(script_src));
}

// The web view resolves the local IPC host's plain-HTTP name to the loopback:
// a listener on port 80 there is what a page could reach through that name.
TEST_F(ShellTest, PageReachesNothingOnTheLoopbackThroughTheIpcHostName) {
  auto listener = LoopbackListener::open(80);
  if (!listener) GTEST_SKIP() << "cannot listen on port 80 of the loopback: " << listener.error();
  auto probe = start("loopback.html");
  json seen = report(*probe);
  ASSERT_TRUE(seen.is_object()) << probe->stderr_text();
  EXPECT_FALSE(seen["get"]["ok"].get<bool>()) << seen["get"];
  EXPECT_FALSE(seen["post"]["ok"].get<bool>()) << seen["post"];
  EXPECT_EQ(seen["refused"], json({"connect-src", "connect-src", "connect-src"}));
  EXPECT_EQ(listener.value()->requests(), std::vector<std::string>{});
}

TEST_F(ShellTest, WindowOfAnotherLabelIsGrantedNothing) {
  auto probe = start("bridge.html", {"--label", "other"});
  json seen = report(*probe);
  ASSERT_TRUE(seen.is_object()) << probe->stderr_text();
  EXPECT_EQ(seen["isVisible"],
            json({{"ok", false}, {"value", "Command window.is_visible not allowed by ACL"}}));
  // Application commands are never checked.
  EXPECT_TRUE(seen["echo"]["ok"].get<bool>());
}

TEST_F(ShellTest, WindowKeepsItsOwnPagesOnly) {
  TestCertificate certificate;
  HttpsServer server(certificate, {{"/remote.html", {{"body", "<p>remote</p>"}}}});
  auto probe = start("navigate.html?to=" + server.base() + "remote.html");
  json seen = report(*probe);
  ASSERT_TRUE(seen.is_object()) << probe->stderr_text();
  EXPECT_TRUE(seen["stayed"].get<std::string>().starts_with("app://localhost/navigate.html"));
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ShellTest, CloseRequestIsJudgedAfreshEachTime) {
  Desktop desktop(xvfb_.display());
  auto [probe, window] = loaded("plain.html", desktop, {"--refuse-closes", "1"});
  ASSERT_NE(window, 0u);

  desktop.request_close(window);
  EXPECT_TRUE(probe->wait_for_prefix("event close_requested main refused"));
  EXPECT_TRUE(desktop.exists(window));

  desktop.request_close(window);
  EXPECT_TRUE(probe->wait_for_line(
      [](const std::string& line) { return line == "event close_requested main"; }));
  EXPECT_TRUE(probe->wait_for_prefix("event destroyed main"));
  EXPECT_EQ(probe->wait_exit(), 0);  // the last window is gone
}

TEST_F(ShellTest, ExitRequestEndsTheProcessWithItsCode) {
  auto probe = start("plain.html?exit=7");
  EXPECT_EQ(probe->wait_exit(), 7) << probe->stderr_text();
  // The clean-up destroys the window, and says so.
  EXPECT_TRUE(probe->wait_for_prefix("event destroyed main", 1s));
}

TEST_F(ShellTest, DragStripMovesTheWindow) {
  Desktop desktop(xvfb_.display());
  auto [probe, window] = loaded("plain.html", desktop);
  ASSERT_NE(window, 0u);
  Geometry before = desktop.geometry(window);
  desktop.move_pointer(before.x + 200, before.y + 20);
  desktop.button(1, true);
  // The drag begins once the page's call has reached the shell; follow the
  // pointer until the window has come along.
  Geometry now = before;
  auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  for (int step = 1; now.x == before.x && std::chrono::steady_clock::now() < deadline; ++step) {
    desktop.move_pointer(before.x + 200 + std::min(step, 60), before.y + 20 + std::min(step, 40));
    std::this_thread::sleep_for(20ms);
    now = desktop.geometry(window);
  }
  desktop.move_pointer(before.x + 260, before.y + 60);
  desktop.button(1, false);
  EXPECT_NE(now.x, before.x);
  EXPECT_GT(now.y, before.y);
}

TEST_F(ShellTest, WindowShowsItsBackgroundAndTheDefaultIcon) {
  Desktop desktop(xvfb_.display());
  auto [probe, window] = loaded("plain.html", desktop);
  ASSERT_NE(window, 0u);
  EXPECT_EQ(desktop.pixel(window, 200, 150), (Rgb{15, 9, 13}));
  // The default window icon, pixel for pixel, among the icon's sizes.
  auto icon = desktop.icon(window);
  shell::WindowIcon mark = setup::shell_config().default_window_icon;
  std::vector<std::uint32_t> expected;
  for (std::size_t i = 0; i < mark.rgba.size(); i += 4) {
    expected.push_back(std::uint32_t{mark.rgba[i + 3]} << 24 | std::uint32_t{mark.rgba[i]} << 16 |
                       std::uint32_t{mark.rgba[i + 1]} << 8 | mark.rgba[i + 2]);
  }
  bool found = false;
  for (std::size_t at = 0; at + 2 <= icon.size() && !found; at += 2 + icon[at] * icon[at + 1]) {
    if (icon[at] != 32 || icon[at + 1] != 32 || at + 2 + 1024 > icon.size()) continue;
    found = std::equal(expected.begin(), expected.end(), icon.begin() + static_cast<long>(at) + 2);
  }
  EXPECT_TRUE(found) << "no 32 x 32 image equal to the mark among " << icon.size() << " values";
}

TEST_F(ShellTest, SetupHookErrorIsFatal) {
  auto probe = start("plain.html", {"--fail-hook"});
  auto code = probe->wait_exit();
  ASSERT_TRUE(code);
  EXPECT_NE(*code, 0);
  EXPECT_EQ(probe->stderr_text().find("Failed to setup app: the probe was asked to fail\n") ==
                std::string::npos,
            false);
}

TEST_F(ShellTest, WithoutADisplayTheApplicationIsNotBuilt) {
  auto probe = start("plain.html", {}, false);
  EXPECT_EQ(probe->wait_exit(), 1);
  EXPECT_NE(probe->stderr_text().find("cannot open a display"), std::string::npos);
}

}  // namespace
