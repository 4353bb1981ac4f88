// The shell's parts that need no display: serving the asset store under its
// policy, and the asynchronous runtime.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "config/shell_config.hpp"
#include "refuse_threads.hpp"
#include "shell/internal.hpp"
#include "temp_dir.hpp"

// Checks the shell's parts that need no display. asset_response serves the configured asset store:
// each key has a status, a content type and a body equal to its UI file, only pages carry a
// policy, and nonces are fresh per response. read_call_message accepts only well-formed call
// objects within MAX_CALL_DEPTH. The Runtime's scheduling, cancellation after shutdown and
// handling of refused threads are tested, and semantic version parsing is checked at compile time.
// Each test builds its own config from setup::shell_config() or its own Runtime, so no state
// passes between tests.
const shell::AssetStore& probe_pages();

namespace {

using namespace std::chrono_literals;
using shell::detail::asset_response;

// Reads the source file under UI_DIR, so a served body can be compared byte for byte with what is
// on disk.
std::string ui_file(const std::string& name) {
  return testing_support::read_file(std::string(UI_DIR) + "/" + name);
}

TEST(ShellAssets, PageCarriesThePolicyWithTheScriptHashes) {
  shell::ShellConfig config = setup::shell_config();
  auto page = asset_response(config, "/index.html");
  ASSERT_EQ(page.status, 200u);
  EXPECT_EQ(page.content_type, "text/html");
  EXPECT_EQ(page.body, ui_file("index.html"));
  ASSERT_TRUE(page.policy);
  const auto& hashes = config.assets->script_hashes;
  // The directive must list 'self' and then the two hashes in store order, separated by single
  // spaces.
  ASSERT_EQ(hashes.size(), 2u);
  std::string expected_script_src =
      "script-src 'self' " + std::string(hashes[0]) + " " + std::string(hashes[1]);
  EXPECT_NE(page.policy->find(expected_script_src), std::string::npos) << *page.policy;
  // Pins the number of separators, so adding or removing a directive changes the count and fails
  // here.
  EXPECT_EQ(std::count(page.policy->begin(), page.policy->end(), ';'), 9);
  // The index page is allowed its scripts by hash only, so no nonce may appear in its policy.
  EXPECT_EQ(page.policy->find("nonce"), std::string::npos);
}

TEST(ShellAssets, EveryKeyIsServedAlikeEachTimeAndNothingElse) {
  shell::ShellConfig config = setup::shell_config();
  auto first = asset_response(config, "/fonts/OFL.txt");
  auto second = asset_response(config, "/fonts/OFL.txt");
  EXPECT_EQ(first.status, 200u);
  EXPECT_EQ(first.content_type, "text/plain");
  EXPECT_EQ(first.body, ui_file("fonts/OFL.txt"));
  EXPECT_EQ(first.body, second.body);
  // A plain-text asset is served without a policy.
  EXPECT_FALSE(first.policy);
  const std::pair<const char*, const char*> types[] = {{"/setup.css", "text/css"},
                                                       {"/setup.js", "text/javascript"},
                                                       {"/fonts/Sora-Bold.ttf", "font/ttf"}};
  for (const auto& [key, type] : types) EXPECT_EQ(asset_response(config, key).content_type, type);
  // Keys match whole and exactly: the root, a trailing slash, a missing leading slash and other
  // letter case are all unknown, and each gets an empty body and no policy.
  for (const char* unknown : {"/", "/nope.html", "/index.html/", "index.html", "/INDEX.HTML"}) {
    auto missing = asset_response(config, unknown);
    EXPECT_EQ(missing.status, 404u) << unknown;
    EXPECT_TRUE(missing.body.empty());
    EXPECT_FALSE(missing.policy);
  }
}

TEST(ShellAssets, NoncePlaceholdersGetAFreshNumberPerResponse) {
  shell::ShellConfig config = setup::shell_config();
  config.assets = &probe_pages();
  auto nonce_of = [&](const std::string& body) {
    std::smatch found;
    // Captures the digits of the first nonce attribute; an empty result means none was found,
    // which the ASSERT below rejects.
    std::regex_search(body, found, std::regex("nonce=\"([0-9]+)\""));
    return found.size() > 1 ? found[1].str() : "";
  };
  auto first = asset_response(config, "/nonce.html");
  auto second = asset_response(config, "/nonce.html");
  std::string nonce = nonce_of(first.body);
  ASSERT_FALSE(nonce.empty()) << first.body;
  // Two responses for the same key must differ, so the number is drawn per response and not once
  // per store.
  EXPECT_NE(nonce, nonce_of(second.body));
  // The same number must appear in the policy as 'nonce-N', and no placeholder text may remain in
  // the body.
  EXPECT_NE(first.policy->find("'nonce-" + nonce + "'"), std::string::npos);
  EXPECT_EQ(first.body.find("__SHELL_SCRIPT_NONCE__"), std::string::npos);
}

// A call whose arguments hold `levels` arrays inside each other; the call's
// own object and its arguments' make two levels more.
std::string call_nested(std::size_t levels) {
  // For levels 3 this gives {"id":1,"name":"setup_state","args":{"a":[[[]]]}}, which is five
  // levels deep in all.
  return R"({"id":1,"name":"setup_state","args":{"a":)" + std::string(levels, '[') +
         std::string(levels, ']') + "}}";
}

TEST(ShellCalls, CallNestedBeyondTheLimitIsMalformed) {
  using shell::detail::MAX_CALL_DEPTH;
  using shell::detail::read_call_message;
  // MAX_CALL_DEPTH - 2 arrays plus the two enclosing objects reach exactly the limit; one array
  // more is refused.
  auto at_limit = read_call_message(call_nested(MAX_CALL_DEPTH - 2));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->name, "setup_state");
  EXPECT_FALSE(read_call_message(call_nested(MAX_CALL_DEPTH - 1)));
  // Objects alike: `levels` of them with `inner` in the deepest.
  auto objects = [](std::size_t levels, const std::string& inner) {
    std::string text = R"({"id":1,"name":"n","args":)";
    // The call's own object is level 1, so the loop adds levels - 1 objects and the closing braces
    // number levels. A scalar inner value keeps the depth at levels, while an array adds one.
    for (std::size_t level = 2; level <= levels; ++level) text += R"({"k":)";
    return text + inner + std::string(levels, '}');
  };
  EXPECT_TRUE(read_call_message(objects(MAX_CALL_DEPTH, "1")));
  EXPECT_FALSE(read_call_message(objects(MAX_CALL_DEPTH, "[1]")));
  // Far beyond any stack, had a level of it been copied or freed by recursion.
  EXPECT_FALSE(read_call_message(call_nested(1'000'000)));
}

TEST(ShellCalls, OnlyAnObjectWithAnIdANameAndObjectArgumentsIsACall) {
  struct Case {
    const char* body;
    bool call;
  };
  // A call needs an id that is a non-negative integer and a name that is a string. Its args must
  // be an object or absent. Surrounding whitespace and extra members are accepted; trailing
  // content, truncated text and empty input are not.
  const Case cases[] = {
      {R"({"id":7,"name":"echo","args":{"value":[1,{"x":null}]}})", true},
      {R"({"id":7,"name":"echo"})", true},  // no arguments: an empty object
      {R"( {"name":"echo","id":0,"extra":[1]} )", true},
      {R"({"name":"echo","args":{}})", false},
      {R"({"id":-1,"name":"echo"})", false},
      {R"({"id":1.5,"name":"echo"})", false},
      {R"({"id":"1","name":"echo"})", false},
      {R"({"id":1,"name":null})", false},
      {R"({"id":1,"name":"echo","args":[]})", false},
      {R"({"id":1,"name":"echo","args":null})", false},
      {R"([{"id":1,"name":"echo"}])", false},
      {R"({"id":1,"name":"echo"} {})", false},
      {R"({"id":1,"name":"echo")", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shell::detail::read_call_message(c.body).has_value(), c.call) << c.body;
  }
  // The first case is parsed again to check that the id and the arguments come through unchanged.
  auto call = shell::detail::read_call_message(cases[0].body);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->id, 7u);
  EXPECT_EQ(call->arguments, shell::Json::parse(R"({"value":[1,{"x":null}]})"));
}

TEST(ShellRuntime, TasksThatWaitDoNotHoldUpOthers) {
  shell::Runtime runtime;
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  // More waiting tasks than this machine has cores, then the one that frees them.
  std::vector<shell::Task<int>> waiting;
  // Each of the 32 tasks blocks on the gate. The opener must still get to run, otherwise no task
  // is released and the test hangs.
  for (int i = 0; i < 32; ++i) {
    waiting.push_back(runtime.spawn([gate, i] {
      gate.wait();
      return i;
    }));
  }
  auto opener = runtime.spawn_blocking([&opened] {
    opened.set_value();
    return true;
  });
  EXPECT_TRUE(opener.wait().value());
  // Each task returns its own index, so a mixed-up or lost result shows here.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(waiting[i].wait().value(), i);
}

TEST(ShellRuntime, DroppedHandleDoesNotCancelAndShutdownCancelsWhatHasNotStarted) {
  shell::Runtime runtime;
  std::promise<void> ran;
  auto done = ran.get_future();
  (void)runtime.spawn([&ran] {
    ran.set_value();
    return 0;
  });
  EXPECT_EQ(done.wait_for(10s), std::future_status::ready);

  runtime.shutdown();
  // Once shutdown has run, a new task never starts, and its wait yields an error naming the task's
  // id.
  auto late = runtime.spawn([] { return 1; });
  auto result = late.wait();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "task " + std::to_string(late.id()) + " was cancelled");
}

// A thread that the system refuses (a tight process limit) is no fatal
// error: a pool without any thread refuses the task, unrun, at once, and
// the runtime works again once threads can be had.
TEST(ShellRuntime, RefusedThreadRefusesTheTaskAndTheProcessGoesOn) {
  const std::string refused =
      "failed to spawn thread: Resource temporarily unavailable (os error 11)";
  shell::Runtime runtime;
  // The closure holds a copy of held. A use_count of 1 after the refusal shows the closure was
  // destroyed without running.
  auto held = std::make_shared<int>(0);
  std::atomic<bool> ran{false};
  {
    testing_support::ThreadRefusal no_threads(0);
    auto task = runtime.spawn([held, &ran] {
      ran = true;
      return 1;
    });
    EXPECT_EQ(task.refused(), refused);
    EXPECT_EQ(held.use_count(), 1) << "the work is released unrun";
    auto result = task.wait();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), refused);
    // The blocking pool refuses in the same way while threads cannot be had.
    auto blocking = runtime.spawn_blocking([] { return 2; });
    EXPECT_EQ(blocking.refused(), refused);
  }
  EXPECT_FALSE(ran);
  // After no_threads goes out of scope, the same runtime runs tasks normally again.
  auto later = runtime.spawn([] { return 3; });
  EXPECT_EQ(later.refused(), std::nullopt);
  EXPECT_EQ(later.wait().value(), 3);
}

// Where the pool has a thread, busy or idle, a job that can get no new one
// waits for it instead.
TEST(ShellRuntime, WithoutANewThreadAJobWaitsForABusyThreadOfItsPool) {
  shell::Runtime runtime;
  std::promise<void> opened;
  std::shared_future<void> gate = opened.get_future().share();
  // Spawned before the refusal, so the pool already owns one thread, which stays busy until the
  // gate opens.
  auto busy = runtime.spawn([gate] {
    gate.wait();
    return 1;
  });
  testing_support::ThreadRefusal no_threads(0);
  auto waiting = runtime.spawn([] { return 2; });
  // The job is not refused: it queues for the pool's existing thread and stays unfinished while
  // that thread is busy.
  EXPECT_EQ(waiting.refused(), std::nullopt);
  EXPECT_FALSE(waiting.finished());
  // Opening the gate frees the busy thread, which then picks up the queued job.
  opened.set_value();
  EXPECT_EQ(busy.wait().value(), 1);
  EXPECT_EQ(waiting.wait().value(), 2);
}

TEST(ShellVersion, ParsesTheSemanticVersionForms) {
  // The results are constexpr, so the static_asserts turn a wrong parse into a build failure;
  // SUCCEED only gives the test a runtime body.
  constexpr auto plain = shell::parse_semantic_version("1.0.0");
  static_assert(plain.major == 1 && plain.minor == 0 && plain.patch == 0);
  static_assert(plain.pre_release.empty() && plain.build.empty());
  constexpr auto full = shell::parse_semantic_version("12.3.45-rc.1+build.7");
  static_assert(full.major == 12 && full.minor == 3 && full.patch == 45);
  static_assert(full.pre_release == "rc.1" && full.build == "build.7");
  SUCCEED();
}

}  // namespace
