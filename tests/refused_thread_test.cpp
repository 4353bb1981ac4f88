// The page's commands when the runtime can have no thread, or no new one:
// the windowed probe with thread creation refused in it (refuse_threads),
// as under a tight process limit. The download's threads and the toolkit's
// are left alone; only the runtime's own pool threads are refused.
#include <gtest/gtest.h>

#include "probe_fixture.hpp"
#include "refuse_threads.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;

constexpr const char* RUNTIME_THREADS = "shell::detail::Pool";
const std::string REFUSED =
    "failed to spawn thread: Resource temporarily unavailable (os error 11)";

class RefusedThread : public ProbeTest {
 protected:
  fs::path release = scratch.path() / "release";
  ScopedEnv hold{"FAKE_SETUP_HOLD", release.string()};

  // The probe with `allowed` runtime threads, the page steered by `mode`.
  std::unique_ptr<LiveProcess> probe_with(long allowed, const std::string& mode) {
    serve_routes(routes({{"version", "install"}}));
    auto environment = thread_refusal_environment(REFUSE_THREADS, allowed, RUNTIME_THREADS);
    environment["PROBE_MODE"] = mode;
    return std::make_unique<LiveProcess>(WINDOWED_PROBE, std::vector<std::string>{}, environment,
                                         (scratch.path() / "stderr.txt").string());
  }
};

// With the prefetch's thread only, every command is served by it in turn,
// and the setup, which gets no blocking worker of its own, is followed on
// the install's worker: the install goes through.
TEST_F(RefusedThread, WithoutANewThreadTheSetupIsFollowedOnTheInstallsWorker) {
  std::ofstream(release).put('\n');
  auto process = probe_with(1, "install");
  json state = report(*process, "state");
  EXPECT_EQ(state["version"], "install") << process->stderr_text();
  json install = report(*process, "install");
  EXPECT_EQ(install["reply"], json::parse(R"({"ok":true,"value":{"ok":true}})"))
      << process->stderr_text();
  auto values = install["values"].get<std::vector<double>>();
  ASSERT_FALSE(values.empty());
  EXPECT_EQ(values.back(), 1.0);
  auto lines = messages();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "installed") << log();
  EXPECT_TRUE(fs::exists(data / "Orvanta Client" / "orvanta-launcher.exe"));
}

// Without any runtime thread: the state is answered without the manifest,
// and the install and the folder choice fail with one line each; the
// program goes on.
TEST_F(RefusedThread, WithoutAnyThreadTheCommandsAnswerWithTheirFailure) {
  struct Case {
    const char* mode;
    const char* key;
    json reply;
    std::string line;
  };
  const Case cases[] = {
      {"install",
       "install",
       {{"ok", true}, {"value", {{"ok", false}, {"reason", "join: " + REFUSED}}}},
       "install failed: join: " + REFUSED},
      {"choose", "chosen1", {{"ok", true}, {"value", nullptr}}, "choose_dir: " + REFUSED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    auto process = probe_with(0, c.mode);
    json state = report(*process, "state");
    EXPECT_EQ(state["version"], "") << process->stderr_text();
    EXPECT_EQ(state["running"], false);
    json answer = report(*process, c.key);
    json reply = c.mode == std::string("install") ? answer["reply"] : answer;
    EXPECT_EQ(reply, c.reply) << process->stderr_text();
    EXPECT_EQ(messages(), (std::vector<std::string>{"setup.json: " + REFUSED, c.line})) << log();
    EXPECT_EQ(requests_for(SETUP_PATH), 0u);
    process.reset();
    fs::remove(tmp / "orvanta-setup.log");
  }
}

}  // namespace
