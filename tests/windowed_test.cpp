// The windowed setup for real, on an Xvfb display: the program itself with
// its page, and the windowed probe (the core's hook, commands and window
// events with test pages that the manifest's version steers).
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>

#include "config/shell_config.hpp"
#include "held_setup.hpp"
#include "probe_fixture.hpp"
#include "users.hpp"

namespace {

using namespace testing_support;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

class Windowed : public ProbeTest {
 protected:
  std::size_t manifest_requests() const { return requests_for(MANIFEST_PATH); }
};

// The watchdog starts once the window is made. The process start comes
// before that, so no show may come sooner than 3.5 s after it; the window is
// seen after it was made, so the show comes about 3.5 s after the sight,
// however long a busy machine takes to start the toolkit and the web view.
TEST_F(Windowed, WatchdogShowsAPageThatNeverAsksAfterThreeAndAHalfSeconds) {
  auto started = Clock::now();
  auto process = probe("never");
  auto window = desktop.find_window(TITLE, STEP_LIMIT);
  ASSERT_TRUE(window) << process->stderr_text();
  auto seen = Clock::now();
  bool hidden = !desktop.shows_pixels(*window);
  // Looked at before the watchdog's time could have come: it must be hidden.
  if (Clock::now() - started < 3500ms) {
    EXPECT_TRUE(hidden) << "shown before the watchdog's time";
  }
  auto shown = wait_shown(*window);
  ASSERT_TRUE(shown);
  EXPECT_GE(*shown - started, 3500ms);
  EXPECT_LT(*shown - seen, 9000ms);
  EXPECT_NE(desktop.focused(), *window) << "the watchdog asks for no focus";
}

TEST_F(Windowed, PageReadyShowsAndFocusesBeforeOrAfterTheWatchdog) {
  for (const char* version : {"ready:1000", "ready:3700"}) {
    SCOPED_TRACE(version);
    auto process = probe(version);
    json ready = report(*process, "ready");
    EXPECT_EQ(ready, json({{"ok", true}, {"value", nullptr}})) << process->stderr_text();
    auto window = desktop.find_window(TITLE, STEP_LIMIT);
    ASSERT_TRUE(window) << process->stderr_text();
    EXPECT_TRUE(wait_shown(*window, 1s));
    EXPECT_EQ(desktop.focused(), *window);
  }
}

// The manifest is answered only once the page has asked for the state, so
// the page finds the request under way; the prefetch gets time for that, as
// a busy machine may take longer than 3 s to bring the page that far.
TEST_F(Windowed, PrefetchRunsWhileTheWindowStartsAndServesTheFirstState) {
  fs::path answer = scratch.path() / "answer";
  json held = routes({{"version", "prefetched"}});
  held[MANIFEST_PATH]["wait_for"] = answer.string();
  serve_routes(held);
  ScopedEnv patient{"PROBE_PREFETCH_LIMIT_MS", std::to_string(STEP_LIMIT.count())};
  auto process = start(WINDOWED_PROBE);
  double asked = report_object(*process, "asking")["at"];
  std::ofstream(answer).put('\n');
  json state = report(*process, "state");
  EXPECT_EQ(state["version"], "prefetched") << process->stderr_text();
  // The one request reached the server before the page asked: the setup hook
  // sent it, and the page's first state is its reply.
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_TRUE(requests[0]["path"].get<std::string>().starts_with(MANIFEST_PATH));
  EXPECT_LT(requests[0]["at"].get<double>(), asked);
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
    serve_routes(served);
    auto process = start(WINDOWED_PROBE);
    json state = report(*process, "state");
    EXPECT_EQ(state["version"], "");
    auto lines = messages();
    ASSERT_EQ(lines.size(), 1u) << log();
    EXPECT_TRUE(lines[0].starts_with(c.line_start)) << lines[0];
    process.reset();
    fs::remove(tmp / "orvanta-setup.log");
  }
}

// The engine's helper processes (web content, network) would outlive the
// program by a second or more, still writing into the web-view data folder:
// on a busy machine past the work folder's removal, which then left their
// files behind. They end with the program.
TEST_F(Windowed, EngineProcessesEndWithTheProgram) {
  for (bool by_exit_setup : {false, true}) {
    SCOPED_TRACE(by_exit_setup ? "exit_setup" : "the window closed");
    auto process = probe("exit:now");
    ASSERT_FALSE(report(*process, "state").is_null()) << process->stderr_text();
    std::vector<pid_t> helpers = child_processes(process->pid());
    ASSERT_FALSE(helpers.empty());
    if (by_exit_setup) {
      server.set_routes(routes({{"version", "now"}}));
    } else {
      auto window = desktop.find_window(TITLE, STEP_LIMIT);
      ASSERT_TRUE(window);
      desktop.request_close(*window);
    }
    EXPECT_EQ(process->wait_exit(), 0) << process->stderr_text();
    for (pid_t helper : helpers) EXPECT_TRUE(process_ended(helper)) << "process " << helper;
  }
}

TEST_F(Windowed, CommandNamesAreMatchedWhole) {
  auto process = probe("names");
  EXPECT_EQ(report(*process, "names"),
            json::parse(R"([{"ok":false,"value":"Command Install not found"},
                            {"ok":false,"value":"Command install  not found"}])"));
}

// The page reports just before it asks for exit_setup: the removal's three
// seconds run from after that report, however long the process then takes to
// end on a busy machine.
// Refused as malformed while it is read, before a copy of it could overflow
// the stack; the program lives on and answers the next call.
TEST_F(Windowed, CallNestedTooDeeplyGetsTheMalformedCallsAnswer) {
  auto process = probe("deep");
  json seen = report_object(*process, "deep");
  ASSERT_TRUE(seen.is_object()) << "exit " << process->wait_exit(0ms).value_or(-1) << " "
                                << process->stderr_text();
  EXPECT_EQ(seen["deep"], 400);
  EXPECT_EQ(seen["after"]["ok"], true);
  EXPECT_EQ(seen["after"]["value"]["version"], "deep");
  EXPECT_FALSE(process->wait_exit(0ms)) << "the program ended";
}

TEST_F(Windowed, ExitSetupEndsWithZeroAndTheWorkFolderGoesAboutThreeSecondsLater) {
  auto process = probe("exit");
  fs::path folder = tmp / ("orvanta-setup-" + std::to_string(process->pid()));
  EXPECT_TRUE(wait_until([&] { return fs::exists(folder / "webview"); }));
  json exit_report = report_object(*process, "exit");
  ASSERT_FALSE(exit_report.is_null()) << process->stderr_text();
  EXPECT_EQ(process->wait_exit(), 0) << process->stderr_text();
  ASSERT_TRUE(wait_until([&] { return !fs::exists(folder); })) << "the work folder stays";
  EXPECT_GE(Clock::now() - monotonic_time(exit_report["at"].get<double>()), 3000ms)
      << "removed at once";
}

// Another user who took the work folder's name ahead does not keep the
// window from opening: the web view's data goes into a fresh folder of ours
// beside it, which goes at the end; theirs stays as it was.
TEST_F(Windowed, WorkFolderNameTakenByAnotherUserGivesAFreshFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user (nobody)";
  serve_routes(routes({{"version", "exit"}}));
  auto process = start_stopped(WINDOWED_PROBE);
  ASSERT_TRUE(process);
  std::string named = "orvanta-setup-" + std::to_string(process->pid());
  fs::path taken = tmp / named;
  fs::create_directory(taken);
  ASSERT_EQ(::chown(taken.c_str(), NOBODY, NOBODY), 0);
  fs::permissions(taken, fs::perms::all);
  ::kill(process->pid(), SIGCONT);

  ASSERT_FALSE(report_object(*process, "exit").is_null()) << process->stderr_text();
  std::optional<fs::path> fresh;
  for (const auto& entry : fs::directory_iterator(tmp)) {
    if (entry.path().filename().string().starts_with(named + "-")) fresh = entry.path();
  }
  ASSERT_TRUE(fresh) << "no fresh folder beside " << taken;
  EXPECT_EQ(process->wait_exit(), 0) << process->stderr_text();
  EXPECT_TRUE(wait_until([&] { return !fs::exists(*fresh); })) << "the fresh folder stays";
  struct stat info;
  ASSERT_EQ(::lstat(taken.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, NOBODY);
  EXPECT_EQ(info.st_mode & 07777, 0777u);
  EXPECT_TRUE(fs::is_empty(taken));
}

// A user without a home folder (HOME unset, and no entry in the password
// database) is offered no install folder, and an install without one fails
// with its reason before anything is downloaded: never a folder in the
// temporary folder that all users share.
TEST_F(Windowed, WithoutAHomeFolderNoFolderIsOfferedAndTheInstallSaysWhy) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run as a user the database does not know";
  uid_t user = unlisted_user();
  fs::permissions(scratch.path(), fs::perms::owner_all | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read |
                                      fs::perms::others_exec);
  // The server's certificate, which the program is told to trust, is the
  // machine's to read (the key stays private).
  fs::path trusted = certificate.cert_path();
  fs::permissions(trusted.parent_path(), fs::perms::others_exec, fs::perm_options::add);
  fs::permissions(trusted, fs::perms::others_read, fs::perm_options::add);
  for (const fs::path& own : {tmp, scratch.path() / "run", scratch.path() / "cache"}) {
    fs::create_directories(own);
    ASSERT_EQ(::chown(own.c_str(), user, user), 0);
  }
  serve_routes(routes({{"version", "install"}}));
  std::string id = std::to_string(user);
  auto process = start(
      "/usr/bin/setpriv",
      {"--reuid=" + id, "--regid=" + id, "--clear-groups", "--", WINDOWED_PROBE},
      {{"HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt}, {"XDG_DESKTOP_DIR", std::nullopt}});
  EXPECT_EQ(report(*process, "state")["dir"], "") << process->stderr_text();
  json install = report(*process, "install");
  EXPECT_EQ(install["reply"],
            json({{"ok", true}, {"value", {{"ok", false}, {"reason", "no install folder"}}}}));
  EXPECT_EQ(install["values"], json::array());
  EXPECT_EQ(messages(), std::vector<std::string>{"install failed: no install folder"});
  EXPECT_EQ(requests_for(SETUP_PATH), 0u);
  EXPECT_FALSE(fs::exists(tmp / "Orvanta Client"));
}

// Ended from outside (an interrupt, a termination request, a logout, sent to
// the program alone), the program ends by the signal, as it would have, but
// first takes the web view's processes and then its work folder with it, as
// the window's end does; a product setup that runs then goes on.
TEST_F(Windowed, EndingSignalTakesTheEngineProcessesAndTheWorkFolderWithIt) {
  fs::path release = scratch.path() / "release";
  ScopedEnv hold{"FAKE_SETUP_HOLD", release.string()};
  struct Case {
    int signal;
    bool while_the_setup_runs;
  };
  for (const Case& c : {Case{SIGINT, false}, Case{SIGHUP, false}, Case{SIGTERM, true}}) {
    SCOPED_TRACE(::strsignal(c.signal));
    fs::remove(release);
    fs::remove(tmp / "orvanta-setup.log");
    auto process = probe(c.while_the_setup_runs ? "install" : "never");
    HeldSetup held(*process, release);
    fs::path folder = tmp / ("orvanta-setup-" + std::to_string(process->pid()));
    ASSERT_FALSE(report(*process, "state").is_null()) << process->stderr_text();
    ASSERT_TRUE(wait_until([&] { return fs::exists(folder / "webview"); }));
    std::optional<pid_t> setup;
    if (c.while_the_setup_runs) {
      ASSERT_TRUE(wait_until([&] {
        for (pid_t child : child_processes(process->pid())) {
          std::error_code gone;
          fs::path program = fs::read_symlink("/proc/" + std::to_string(child) + "/exe", gone);
          if (program.filename() == "orvanta-client-setup.exe") setup = child;
        }
        return setup.has_value();
      })) << "no setup among the program's children: "
          << log();
      held.found(*setup);
    }
    std::vector<pid_t> helpers = child_processes(process->pid());
    ASSERT_FALSE(helpers.empty());

    ASSERT_EQ(::kill(process->pid(), c.signal), 0);
    EXPECT_EQ(process->wait_exit(), 128 + c.signal) << process->stderr_text();
    for (pid_t helper : helpers) {
      if (helper != setup) {
        EXPECT_TRUE(process_ended(helper)) << "process " << helper;
      }
    }
    EXPECT_TRUE(wait_until([&] { return !fs::exists(folder); })) << "the work folder stays";
    if (setup) {
      EXPECT_FALSE(process_ended(*setup)) << "the setup ended with the program";
      EXPECT_TRUE(held.release_and_wait());
    }
  }
}

}  // namespace

namespace {

// The installed product as the product's setup registers it.
void register_at(const fs::path& folder, const std::optional<std::string>& binary) {
  std::map<std::string, std::string> values{{"InstallLocation", folder.string()},
                                            {"DisplayVersion", "1.0.0"}};
  if (binary) values["MainBinaryName"] = *binary;
  register_product(values);
}

TEST_F(Windowed, OpenLauncherOutcomes) {
  fs::path folder = scratch.path() / "Orvanta Client";
  struct Case {
    const char* what;
    std::function<void()> arrange;
    json reply;
    std::vector<std::string> log;
    bool started;
  };
  const std::string denied = "Permission denied (os error 13)";
  const Case cases[] = {
      {"nothing installed", [] {}, {{"ok", false}, {"value", "not installed"}}, {}, false},
      {"installed",
       [&] {
         register_at(folder, std::nullopt);
         fs::create_directories(folder);
         std::ofstream(folder / "orvanta-launcher.exe")
             << "#!/bin/sh\npwd >> \"$FAKE_LAUNCHER_RECORD\"\n";
         fs::permissions(folder / "orvanta-launcher.exe", fs::perms::owner_all);
       },
       {{"ok", true}, {"value", nullptr}},
       {},
       true},
      {"not a program",
       [&] {
         fs::permissions(folder / "orvanta-launcher.exe",
                         fs::perms::owner_read | fs::perms::owner_write);
       },
       {{"ok", false}, {"value", denied}},
       {"open: " + denied},
       false},
      {"empty binary name: the folder itself",
       [&] { register_at(folder, ""); },
       {{"ok", false}, {"value", denied}},
       {"open: " + denied},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.arrange();
    fs::remove(launcher_record);
    fs::remove(tmp / "orvanta-setup.log");
    auto process = probe("launcher");
    EXPECT_EQ(report(*process, "launcher"), c.reply) << process->stderr_text();
    EXPECT_EQ(messages(), c.log);
    if (c.started) {
      auto deadline = Clock::now() + STEP_LIMIT;
      while (!fs::exists(launcher_record) && Clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
      EXPECT_EQ(lines_of(launcher_record), std::vector<std::string>{folder.string()});
    } else {
      EXPECT_FALSE(fs::exists(launcher_record));
    }
  }
}

TEST_F(Windowed, CloseIsRefusedWhileTheSetupRunsAndLetThroughOnceItEnds) {
  fs::path release = scratch.path() / "release";
  ScopedEnv hold{"FAKE_SETUP_HOLD", release.string()};  // runs until the test lets it end
  auto process = probe("install");
  auto window = desktop.find_window(TITLE, STEP_LIMIT);
  ASSERT_TRUE(window);
  // The setup runs once its run is logged; the flag is up before that.
  ASSERT_TRUE(wait_for_log("install install into ")) << log();
  // Refused each time it comes while the setup runs.
  for (int refused = 1; refused <= 2; ++refused) {
    desktop.request_close(*window);
    int seen = 0;
    EXPECT_TRUE(process->wait_for_line([&](const std::string& line) {
      return line == "event close_requested main refused" && ++seen == refused;
    }));
  }
  std::ofstream(release).put('\n');
  EXPECT_EQ(report(*process, "install")["reply"], json({{"ok", true}, {"value", {{"ok", true}}}}));
  EXPECT_TRUE(desktop.exists(*window));

  desktop.request_close(*window);
  EXPECT_TRUE(process->wait_for_line(
      [](const std::string& line) { return line == "event close_requested main"; }));
  EXPECT_TRUE(process->wait_for_prefix("event destroyed main"));
  EXPECT_EQ(process->wait_exit(), 0);
  auto folder = work_folder();
  auto deadline = Clock::now() + STEP_LIMIT;
  while (folder && fs::exists(*folder) && Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(folder && fs::exists(*folder)) << "the work folder stays";
}

TEST_F(Windowed, ProgramOpensWindowMainAsBuilt) {
  struct Case {
    const char* scale;
    int width, height;
  };
  for (const Case& c : {Case{"1", 560, 400}, Case{"2", 1120, 800}}) {
    SCOPED_TRACE(c.scale);
    ScopedEnv scale{"GDK_SCALE", c.scale};
    serve_routes(routes());
    auto process = start(PROGRAM);
    auto window = desktop.find_window(TITLE, STEP_LIMIT);
    ASSERT_TRUE(window) << process->stderr_text();
    ASSERT_TRUE(wait_shown(*window)) << "page_ready never came";
    Geometry place = desktop.geometry(*window);
    EXPECT_EQ(place.width, c.width);
    EXPECT_EQ(place.height, c.height);
    EXPECT_EQ(place.x, (1280 - c.width) / 2);  // centred on the display
    EXPECT_EQ(place.y, (1024 - c.height) / 2);
    EXPECT_FALSE(desktop.wants_decorations(*window));
    auto limits = desktop.size_limits(*window);
    EXPECT_EQ(limits.min_width, c.width);  // not resizable: smallest and largest alike
    EXPECT_EQ(limits.max_width, c.width);
    EXPECT_EQ(limits.max_height, c.height);
    // The background along the edge, once the first frame is on the screen.
    auto deadline = Clock::now() + STEP_LIMIT;
    while (desktop.pixel(*window, 2, c.height - 3) != Rgb{15, 9, 13} && Clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(desktop.pixel(*window, 2, c.height - 3), (Rgb{15, 9, 13}));
    auto icon = desktop.icon(*window);
    ASSERT_GE(icon.size(), 2u);
    EXPECT_EQ(icon[0], 32u);
  }
}

// The arguments of unshare that run `program` with /bin/false bound over the
// engine's helper program for the web process, in a mount namespace of its own.
std::vector<std::string> with_failing_web_process(const std::string& program) {
  return {"--mount",
          "--",
          "/bin/sh",
          "-c",
          R"(mount --bind /bin/false "$1" && shift && exec "$@")",
          "sh",
          WEB_PROCESS_HELPER,
          program};
}

// The engine reports a helper that ends at once with an error of its own and
// aborts (SIGTRAP); the program ends as a setup whose window cannot start
// instead, and the work folder, with what the engine put into it, goes as at
// every end.
TEST_F(Windowed, WebViewThatCannotStartFailsTheSetupAndLeavesNoWorkFolder) {
  if (!fs::exists(WEB_PROCESS_HELPER)) {
    GTEST_SKIP() << "no web process helper at " << WEB_PROCESS_HELPER;
  }
  if (start("/usr/bin/unshare", with_failing_web_process("/bin/true"))->wait_exit() != 0) {
    GTEST_SKIP() << "cannot bind a program over the helper (root is needed): "
                 << read_file(scratch.path() / "stderr.txt");
  }
  serve_routes(routes());
  auto process = start("/usr/bin/unshare", with_failing_web_process(PROGRAM));
  EXPECT_EQ(process->wait_exit(), 1);
  std::string text = process->stderr_text();
  EXPECT_NE(text.find("Failed to setup app: the web view cannot start: "), std::string::npos)
      << text;
  EXPECT_TRUE(wait_until([&] { return !work_folder(); })) << "the work folder stays";
}

}  // namespace
