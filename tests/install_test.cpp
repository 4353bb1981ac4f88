// The page's `install` command on the real shell: the windowed probe's page
// calls it the way the test asks, the download server is the loopback TLS
// server and the product's setup the fake one, held open where a test needs
// the setup to be running.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>

#include "app/run_setup.hpp"
#include "probe_fixture.hpp"
#include "running_image.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

bool strictly_rising(const std::vector<double>& values) {
  return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

class Install : public ProbeTest {
 protected:
  fs::path release = scratch.path() / "release";
  ScopedEnv hold{"FAKE_SETUP_HOLD", release.string()};

  // The probe's page steered by `version`, with the setup served by `route`.
  std::unique_ptr<LiveProcess> probe_with_setup(const std::string& version, const json& route,
                                                json change = json::object()) {
    change["version"] = version;
    json served = routes(change);
    served[SETUP_PATH] = route;
    serve_routes(served);
    return start(WINDOWED_PROBE);
  }

  // The served setup in four large pieces 250 ms apart, so that the download
  // sends values on the way (at most one each 60 ms, also when a busy machine
  // delays a piece); then one byte 250 ms later, and the last byte at once,
  // so that no download value is the full 0.7.
  json slow_setup() {
    routes();  // makes the served copy
    std::string bytes = read_file(scratch.path() / "served-setup");
    std::size_t quarter = (bytes.size() - 2) / 4;
    json pieces = json::array();
    for (std::size_t at = 0; at < bytes.size() - 2; at += quarter) {
      std::size_t end = std::min(at + quarter, bytes.size() - 2);
      pieces.push_back({{"data", as_latin1_text(bytes.substr(at, end - at))}, {"delay", 0.25}});
    }
    pieces.push_back(
        {{"data", as_latin1_text(bytes.substr(bytes.size() - 2, 1))}, {"delay", 0.25}});
    pieces.push_back({{"data", as_latin1_text(bytes.substr(bytes.size() - 1))}, {"delay", 0}});
    return {{"chunks", pieces}};
  }

  std::size_t failure_lines() const {
    auto lines = messages();
    return static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const auto& m) {
      return m.starts_with("install failed: ");
    }));
  }

  void let_the_setup_end() { std::ofstream(release).put('\n'); }

  // Sends the close request that a window manager sends, and returns the
  // probe's line about it.
  std::string close_window(LiveProcess& process) {
    auto window = desktop.find_window(TITLE, STEP_LIMIT);
    if (!window) return "no window";
    desktop.request_close(*window);
    return process.wait_for_prefix("event close_requested").value_or("no event");
  }
};

TEST_F(Install, SecondCallWhileOneRunsIsRefusedAtOnceAndTheFirstGoesOn) {
  auto process = probe("concurrent");
  // The first call's setup waits for the test, so the answer cannot have
  // waited for the first call.
  EXPECT_EQ(report(*process, "second"),
            json::parse(R"({"ok":true,"value":{"ok":false,"reason":"already installing"}})"))
      << process->stderr_text();
  auto lines = messages();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "install failed: already installing"), 1)
      << log();
  EXPECT_EQ(failure_lines(), 1u) << log();

  let_the_setup_end();
  json first = report(*process, "first");
  EXPECT_EQ(first["reply"], json::parse(R"({"ok":true,"value":{"ok":true}})"));
  EXPECT_EQ(first["values"].get<std::vector<double>>().back(), 1.0);
  EXPECT_EQ(messages().back(), "installed");
  EXPECT_EQ(failure_lines(), 1u);
  EXPECT_EQ(requests_for(SETUP_PATH), 1u) << "the refused call downloads nothing";
}

TEST_F(Install, CloseGoesThroughWhileTheDownloadRunsAndAfterItFailed) {
  struct Case {
    const char* name;
    json route;
    bool wait_for_reply;
  };
  const Case cases[] = {
      {"failed with 503", {{"status", 503}, {"body", "busy"}}, true},
      {"stalled after two bytes",
       {{"chunks", {{{"data", "MZ"}, {"delay", 0}}, {{"data", "rest"}, {"delay", 60}}}}},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = probe_with_setup("install", c.route);
    if (c.wait_for_reply) {
      json reply = report(*process, "install")["reply"];
      EXPECT_TRUE(reply["value"]["reason"].get<std::string>().starts_with("download: ")) << reply;
      EXPECT_EQ(failure_lines(), 1u) << log();
    } else {
      auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
      while (requests_for(SETUP_PATH) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
      }
      ASSERT_EQ(requests_for(SETUP_PATH), 1u);
    }
    EXPECT_EQ(close_window(*process), "event close_requested main");
    EXPECT_TRUE(process->wait_for_prefix("event destroyed main"));
    EXPECT_EQ(process->wait_exit(), 0);
    EXPECT_EQ(failure_lines(), c.wait_for_reply ? 1u : 0u) << log();
    fs::remove(tmp / "orvanta-setup.log");
  }
}

TEST_F(Install, TryAgainAfterAFailureStartsFromScratch) {
  let_the_setup_end();
  auto process = probe_with_setup("retry:again", {{"status", 503}, {"body", "busy"}});
  json first = report(*process, "first");
  EXPECT_TRUE(first["value"]["reason"].get<std::string>().starts_with("download: ")) << first;

  server.set_routes(routes({{"version", "again"}}));
  EXPECT_EQ(report(*process, "retried"), json::parse(R"({"ok":true,"value":{"ok":true}})"));
  auto lines = messages();
  ASSERT_EQ(lines.size(), 6u) << log();
  EXPECT_TRUE(lines[0].starts_with("beta: retry:again from ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("install failed: download: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("beta: again from ")) << lines[2];
  EXPECT_TRUE(lines[3].starts_with("downloaded and verified ")) << lines[3];
  EXPECT_EQ(lines[5], "installed");
  EXPECT_EQ(requests_for(SETUP_PATH), 2u);
}

TEST_F(Install, BadArgumentsAreRejectedWithoutALineAndACorrectCallRightAfterWorks) {
  let_the_setup_end();
  auto process = probe("arguments");
  EXPECT_EQ(report(*process, "arguments"), json::parse(R"([
      {"ok":false,"value":"command install: argument progress is missing"},
      {"ok":false,"value":"command install: argument desktop must be a boolean"},
      {"ok":true,"value":{"ok":true}}])"));
  EXPECT_EQ(failure_lines(), 0u) << log();
  EXPECT_EQ(messages().back(), "installed");
  EXPECT_EQ(requests_for(SETUP_PATH), 1u);
}

TEST_F(Install, SuccessSendsRisingValuesInTheirRangesThenOkAndNothingAfter) {
  ScopedEnv seconds("FAKE_SETUP_SECONDS", "1");
  json served = routes({{"version", "install"}});
  served[SETUP_PATH] = slow_setup();
  serve_routes(served);
  auto process = start(WINDOWED_PROBE);
  // The setup has written the whole main binary and waits: its share is full.
  EXPECT_DOUBLE_EQ(report(*process, "top").get<double>(), 0.94) << process->stderr_text();
  let_the_setup_end();

  json install = report(*process, "install");
  EXPECT_EQ(install["reply"], json::parse(R"({"ok":true,"value":{"ok":true}})"));
  EXPECT_EQ(install["afterReply"], 0);
  auto values = install["values"].get<std::vector<double>>();
  ASSERT_FALSE(values.empty());
  EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
  auto verified = std::find(values.begin(), values.end(), 0.7);
  ASSERT_NE(verified, values.end()) << install["values"];
  std::vector<double> download(values.begin(), verified);
  EXPECT_GE(download.size(), 4u) << "one value per piece after the first";
  EXPECT_GT(download.front(), 0.0);
  EXPECT_TRUE(strictly_rising(download)) << install["values"];

  std::vector<double> setup_values(verified + 1, values.end() - 1);
  // Its first look may find the new main binary still empty: 0.7 once more.
  if (!setup_values.empty() && setup_values.front() == 0.7)
    setup_values.erase(setup_values.begin());
  ASSERT_FALSE(setup_values.empty()) << install["values"];
  EXPECT_GT(setup_values.front(), 0.7);
  EXPECT_DOUBLE_EQ(setup_values.back(), setup::setup_progress(1, 1));
  EXPECT_TRUE(strictly_rising(setup_values)) << install["values"];
  EXPECT_EQ(values.back(), 1.0);
  EXPECT_EQ(failure_lines(), 0u) << log();
}

TEST_F(Install, SetupFailuresGiveTheirReasonAndOneLine) {
  let_the_setup_end();
  // The process list is the whole machine's: a name of this test's own.
  std::string product = "orvanta-running-" + std::to_string(::getpid()) + ".exe";
  RunningImage running(scratch.path() / "bin", product);
  // The demo's launcher is a script, seen by its own name too.
  std::string script = "orvanta-launcher-" + std::to_string(::getpid()) + ".exe";
  RunningLauncherScript script_running(FAKE_PRODUCT_SETUP, scratch.path() / "script" / "Client",
                                       script);
  struct Case {
    const char* reason;
    std::map<std::string, std::string> setup;
    json change;
  };
  const Case cases[] = {
      {"exit 3", {{"FAKE_SETUP_EXIT", "3"}}, json::object()},
      {"running",
       {{"FAKE_SETUP_EXIT", "2"}, {"FAKE_SETUP_BINARY", product}},
       {{"binary", product}}},
      {"running", {{"FAKE_SETUP_EXIT", "2"}, {"FAKE_SETUP_BINARY", script}}, {{"binary", script}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reason) + " " + c.change.dump());
    std::vector<std::unique_ptr<ScopedEnv>> setup_env;
    for (const auto& [name, value] : c.setup)
      setup_env.push_back(std::make_unique<ScopedEnv>(name, value));
    auto process = probe("install", c.change);
    json install = report(*process, "install");
    EXPECT_EQ(install["reply"]["value"], json({{"ok", false}, {"reason", c.reason}}));
    auto values = install["values"].get<std::vector<double>>();
    EXPECT_EQ(std::count(values.begin(), values.end(), 1.0), 0) << "no full bar after a failure";
    EXPECT_EQ(failure_lines(), 1u) << log();
    EXPECT_EQ(messages().back(), std::string("install failed: ") + c.reason);
    process.reset();
    fs::remove(tmp / "orvanta-setup.log");
    fs::remove_all(data / "Orvanta Client");  // fresh again for the next case
  }
}

}  // namespace
