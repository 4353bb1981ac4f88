// The windowed setup for real, on an Xvfb display: the program itself with
// its page, and the windowed probe (the core's hook, commands and window
// events with test pages that the manifest's version steers).
#include <gtest/gtest.h>

#include "config/shell_config.hpp"
#include "windowed_fixture.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class Windowed : public WindowedTest {
 protected:
  // The probe with the page steered by `version`.
  std::unique_ptr<LiveProcess> probe(const std::string& version, json change = json::object()) {
    change["version"] = version;
    server_ = serve(change);
    return start(WINDOWED_PROBE);
  }

  static json report(LiveProcess& process, const std::string& key,
                     std::chrono::milliseconds limit = 30s) {
    auto line = process.wait_for_line(
        [&](const std::string& text) {
          return text.starts_with("report ") && json::parse(text.substr(7)).contains(key);
        },
        limit);
    return line ? json::parse(line->substr(7))[key] : json();
  }

  std::size_t manifest_requests() const {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) {
      if (request["path"].get<std::string>().starts_with(MANIFEST_PATH)) ++count;
    }
    return count;
  }

  std::unique_ptr<HttpsServer> server_;
};

TEST_F(Windowed, WatchdogShowsAPageThatNeverAsksAfterThreeAndAHalfSeconds) {
  auto started = Clock::now();
  auto process = probe("never");
  auto window = desktop.find_window(TITLE, 20s);
  ASSERT_TRUE(window) << process->stderr_text();
  EXPECT_LT(desktop.geometry(*window).x, 0) << "shown before the watchdog's time";
  auto shown = wait_shown(*window);
  ASSERT_TRUE(shown);
  EXPECT_GE(*shown - started, 3500ms);
  EXPECT_LT(*shown - started, 9000ms);
  EXPECT_NE(desktop.focused(), *window) << "the watchdog asks for no focus";
}

TEST_F(Windowed, PageReadyShowsAndFocusesBeforeOrAfterTheWatchdog) {
  for (const char* version : {"ready:1000", "ready:3700"}) {
    SCOPED_TRACE(version);
    auto process = probe(version);
    json ready = report(*process, "ready");
    EXPECT_EQ(ready, json({{"ok", true}, {"value", nullptr}}));
    auto window = desktop.find_window(TITLE, 5s);
    ASSERT_TRUE(window);
    EXPECT_TRUE(wait_shown(*window, 1s));
    EXPECT_EQ(desktop.focused(), *window);
    server_.reset();
  }
}

TEST_F(Windowed, PrefetchRunsWhileTheWindowStartsAndServesTheFirstState) {
  server_ = serve({{"version", "prefetched"}});
  json slow = routes({{"version", "prefetched"}});
  slow[MANIFEST_PATH]["head_delay"] = 2.8;
  server_->set_routes(slow);
  auto process = start(WINDOWED_PROBE);
  json state = report(*process, "state");
  EXPECT_EQ(state["version"], "prefetched") << process->stderr_text();
  // Had the request waited for the page, its reply would take the whole delay.
  // The page asks half a second after it starts; had the request waited for
  // it, the reply would take the whole delay.
  EXPECT_LT(report(*process, "stateAfter").get<double>(), 2600.0);
  EXPECT_EQ(manifest_requests(), 1u);
  EXPECT_EQ(log(), "");
}

TEST_F(Windowed, LaterStateFetchesAnew) {
  auto process = probe("twice");
  EXPECT_EQ(report(*process, "second")["version"], "twice");
  EXPECT_EQ(manifest_requests(), 2u);
}

TEST_F(Windowed, ManifestThatCannotBeHadGivesNoVersionAndOneLine) {
  struct Case {
    const char* name;
    json change;
    double head_delay;
    std::string line_start;
  };
  const Case cases[] = {
      {"slower than 3 s", json::object(), 4.0, "setup.json: download: "},
      {"setupSize 0", {{"setupSize", 0}}, 0, "setup.json: setup.json: setupSize 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json served = routes(c.change);
    served[MANIFEST_PATH]["head_delay"] = c.head_delay;
    server_ = std::make_unique<HttpsServer>(certificate, served, TEST_PORT);
    auto process = start(WINDOWED_PROBE);
    json state = report(*process, "state");
    EXPECT_EQ(state["version"], "");
    auto lines = messages();
    ASSERT_EQ(lines.size(), 1u) << log();
    EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0];
    process.reset();
    fs::remove(tmp / "orvanta-setup.log");
    server_.reset();
  }
}

TEST_F(Windowed, CommandNamesAreMatchedWhole) {
  auto process = probe("names");
  EXPECT_EQ(report(*process, "names"),
            json::parse(R"([{"ok":false,"value":"Command Install not found"},
                            {"ok":false,"value":"Command install  not found"}])"));
}

TEST_F(Windowed, ExitSetupEndsWithZeroAndTheWorkFolderGoesAboutThreeSecondsLater) {
  auto process = probe("exit");
  EXPECT_EQ(process->wait_exit(30s), 0) << process->stderr_text();
  auto folder = work_folder();
  ASSERT_TRUE(folder) << "removed at once";
  EXPECT_TRUE(fs::exists(*folder / "webview"));
  auto deadline = Clock::now() + 15s;
  while (fs::exists(*folder) && Clock::now() < deadline) std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(fs::exists(*folder));
}

}  // namespace
