#include "app/download.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app/verify.hpp"
#include "app/work_dir.hpp"
#include "http_fixture.hpp"
#include "minisign_key.hpp"

using nlohmann::json;
using namespace std::chrono;
using namespace std::chrono_literals;
using testing_support::read_file;
using testing_support::ScopedEnv;

namespace {

// The unnamed files in `folder` that this process holds open (among them a
// linked one held through its first descriptor).
std::vector<struct stat> open_unnamed_files(const std::filesystem::path& folder) {
  std::vector<struct stat> files;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code failure;
    std::string target = std::filesystem::read_symlink(entry.path(), failure).string();
    if (failure || !target.starts_with(folder.string() + "/#") || !target.ends_with(" (deleted)")) {
      continue;
    }
    struct stat info;
    if (stat(entry.path().c_str(), &info) == 0) files.push_back(info);
  }
  return files;
}

// Nothing but the saved setup itself is held: the descriptor that it is to
// be started from.
bool only_the_saved_file_is_held(const std::filesystem::path& folder, const std::string& saved) {
  struct stat named;
  if (stat(saved.c_str(), &named) != 0) return false;
  for (const auto& held : open_unnamed_files(folder)) {
    if (held.st_ino != named.st_ino || held.st_dev != named.st_dev) return false;
  }
  return true;
}

// While it lives, files of this process may not grow past a size: a write
// beyond it fails (the signal that would end the process is ignored).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) : old_handler_(std::signal(SIGXFSZ, SIG_IGN)) {
    getrlimit(RLIMIT_FSIZE, &old_);
    rlimit small = old_;
    small.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &small);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
  }

 private:
  void (*old_handler_)(int);
  rlimit old_{};
};

// Records what the page would receive, and when.
class RecordingChannel : public setup::ProgressChannel {
 public:
  explicit RecordingChannel(bool deliver = true) : deliver_(deliver) {}
  bool send(double value) override {
    values.push_back(value);
    times.push_back(steady_clock::now());
    return deliver_;
  }
  std::vector<double> values;
  std::vector<steady_clock::time_point> times;

 private:
  bool deliver_;
};

class Download : public testing_support::HttpTest {
 protected:
  std::filesystem::path tmp = scratch.path() / "tmp";
  ScopedEnv tmpdir{"TMPDIR", (std::filesystem::create_directories(tmp), tmp.string())};
  testing_support::MinisignKey key{scratch.path()};
  std::filesystem::path setup_file = scratch.path() / "setup.bin";
  std::string content;
  setup::WorkFolder work;

  void SetUp() override { write_setup(std::string(200'000, 'x') + "end"); }

  void write_setup(const std::string& bytes) {
    content = bytes;
    std::ofstream(setup_file, std::ios::binary) << bytes;
  }

  // Serves a manifest announcing `announced` bytes and the setup file.
  void publish(std::uint64_t announced, json setup_route = json::object(),
               std::string signature = "") {
    if (signature.empty()) signature = key.sign(setup_file);
    json manifest = {{"version", "2026.1004.14"},        {"url", server.base() + "files/setup.exe"},
                     {"signature", signature},           {"setupSize", announced},
                     {"binary", "orvanta-launcher.exe"}, {"size", 1000}};
    if (!setup_route.contains("body") && !setup_route.contains("chunks")) {
      setup_route["body_file"] = setup_file.string();
    }
    server.set_routes({{"/launcher/beta/setup.json", {{"body", manifest.dump()}}},
                       {"/files/setup.exe", setup_route}});
  }

  setup::Settings settings() const {
    auto settings = program_limits();
    settings.updater_key = key.public_key_text();
    return settings;
  }

  // A progress interval that the whole body arrives within: on a loaded
  // machine a small body can take longer than the program's 60 ms.
  setup::Settings within_one_interval() const {
    auto settings = this->settings();
    settings.progress_interval = std::chrono::hours(1);
    return settings;
  }

  std::string saved_path() const { return setup::work_dir() + "/orvanta-client-setup.exe"; }

  // Failed with `text`, and nothing has the setup's name or is left open.
  void expect_failure_leaving_nothing(const Result<setup::DownloadedSetup>& downloaded,
                                      const std::string& text) {
    ASSERT_FALSE(downloaded) << text;
    EXPECT_EQ(downloaded.error(), text);
    EXPECT_FALSE(std::filesystem::exists(saved_path())) << text;
    EXPECT_TRUE(open_unnamed_files(tmp).empty()) << text;
  }
  std::string log() const { return read_file(tmp / "orvanta-setup.log"); }
};

}  // namespace

TEST_F(Download, SavesExactlyTheVerifiedBytesAndLogsBothSteps) {
  publish(content.size());
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->path, saved_path());
  EXPECT_EQ(downloaded->pointer.version, "2026.1004.14");
  EXPECT_EQ(read_file(saved_path()), content);

  struct stat info;
  ASSERT_EQ(stat(saved_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  EXPECT_EQ(info.st_nlink, 1u);
  EXPECT_TRUE(only_the_saved_file_is_held(tmp, saved_path()));
  ASSERT_EQ(stat(setup::work_dir().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  std::string text = log();
  EXPECT_NE(text.find("] beta: 2026.1004.14 from " + server.base() + "files/setup.exe\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("] downloaded and verified " + std::to_string(content.size()) + " bytes\n"),
            std::string::npos)
      << text;
}

TEST_F(Download, LegacySignatureAndAnExistingFileReplaced) {
  std::string legacy = key.sign(setup_file, true);
  EXPECT_FALSE(setup::is_prehashed_signature(legacy));
  EXPECT_TRUE(setup::is_prehashed_signature(key.sign(setup_file)));
  EXPECT_FALSE(setup::is_prehashed_signature("not base64"));
  publish(content.size(), json::object(), legacy);
  std::filesystem::create_directories(setup::work_dir());
  std::ofstream(saved_path()) << std::string(500'000, 'o');
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(read_file(saved_path()), content);
}

TEST_F(Download, WrongLengthsFailWithTheirStage) {
  const std::uint64_t n = content.size();
  struct Case {
    std::uint64_t announced;
    json route;
    std::string text;
  };
  const Case cases[] = {
      {n - 1, json::object(),
       "verify: longer than setup.json's " + std::to_string(n - 1) + " bytes"},
      {n + 1, json::object(),
       "download: cut short at " + std::to_string(n) + " of " + std::to_string(n + 1) + " bytes"},
      {n, {{"body", ""}}, "download: cut short at 0 of " + std::to_string(n) + " bytes"},
      {n,
       {{"status", 204}, {"body", ""}},
       "download: cut short at 0 of " + std::to_string(n) + " bytes"},
      {n,
       {{"status", 404}},
       "download: HTTP status client error (404 Not Found) for url (" + server.base() +
           "files/setup.exe)"},
  };
  for (const auto& c : cases) {
    publish(c.announced, c.route);
    expect_failure_leaving_nothing(setup::download_setup(nullptr, settings(), work), c.text);
  }
  EXPECT_EQ(log().find("downloaded and verified"), std::string::npos);
}

TEST_F(Download, TooLongStopsAtTheCrossingChunk) {
  // One byte too many arrives at once; the rest comes far later than the
  // download takes even on a busy machine, and within the read limit.
  json chunks = json::array({{{"data", content + "!"}},
                             {{"data", "never read"}, {"delay", 20}},
                             {{"data", "never read"}, {"delay", 20}}});
  publish(content.size(), {{"chunks", chunks}});
  auto start = steady_clock::now();
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(),
            "verify: longer than setup.json's " + std::to_string(content.size()) + " bytes");
  EXPECT_LT(steady_clock::now() - start, 10s) << "waited for the next piece";
}

TEST_F(Download, BadSignatureWritesNothingAndSendsNoVerifiedValue) {
  std::string good = key.sign(setup_file);
  write_setup(content.substr(0, content.size() - 1) + "?");  // same size, one byte changed
  publish(content.size(), json::object(), good);
  RecordingChannel channel;
  auto downloaded = setup::download_setup(&channel, within_one_interval(), work);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "verify: The signature verification failed");
  EXPECT_FALSE(std::filesystem::exists(setup::work_dir()));
  EXPECT_TRUE(open_unnamed_files(tmp).empty());
  EXPECT_TRUE(channel.values.empty());
}

TEST_F(Download, FastBodySendsOnlyTheVerifiedValue) {
  publish(content.size());
  RecordingChannel channel;
  ASSERT_TRUE(setup::download_setup(&channel, within_one_interval(), work));
  EXPECT_EQ(channel.values, std::vector<double>{0.7});
}

TEST_F(Download, SlowBodyProgressRisesThrottledToAtMostSevenTenths) {
  publish(content.size(), {{"chunk_size", 10'000}, {"chunk_delay", 0.025}});  // ~0.5 s
  RecordingChannel channel(false);  // the page is gone: sends fail, the download goes on
  auto downloaded = setup::download_setup(&channel, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  ASSERT_GE(channel.values.size(), 4u);
  EXPECT_EQ(channel.values.back(), 0.7);
  for (std::size_t i = 0; i + 1 < channel.values.size(); ++i) {
    EXPECT_GT(channel.values[i], 0.0);
    EXPECT_LE(channel.values[i], 0.7);
    if (i > 0) {
      EXPECT_GE(channel.values[i], channel.values[i - 1]);
      EXPECT_GE(channel.times[i] - channel.times[i - 1], 60ms);
    }
  }
  EXPECT_EQ(read_file(saved_path()), content);
}

// A link at the work folder's name is never followed: the setup goes into a
// fresh folder of ours beside it, and the link's folder stays empty.
TEST_F(Download, WorkFolderNameTakenByALinkGivesAFreshFolder) {
  publish(content.size());
  std::filesystem::create_directories(scratch.path() / "elsewhere");
  std::filesystem::create_directory_symlink(scratch.path() / "elsewhere", setup::work_dir());
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  std::filesystem::path folder = std::filesystem::path(downloaded->path).parent_path();
  EXPECT_EQ(folder.parent_path(), tmp);
  EXPECT_TRUE(folder.filename().string().starts_with(
      std::filesystem::path(setup::work_dir()).filename().string() + "-"))
      << folder;
  EXPECT_EQ(work.path(), folder.string());
  EXPECT_EQ(read_file(downloaded->path), content);
  EXPECT_TRUE(std::filesystem::is_symlink(setup::work_dir()));
  EXPECT_TRUE(std::filesystem::is_empty(scratch.path() / "elsewhere"));
}

TEST_F(Download, ManifestFailuresPassThrough) {
  server.set_routes({{"/launcher/beta/setup.json", {{"body", "{}"}}}});
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().rfind("setup.json: ", 0), 0u) << downloaded.error();
  EXPECT_EQ(log(), "");
}

// Stops at the middle of a slow body until the unnamed file beside the work
// folder holds a written mebibyte: the file fills while the body arrives.
class WatchingChannel : public setup::ProgressChannel {
 public:
  explicit WatchingChannel(std::filesystem::path folder) : folder_(std::move(folder)) {}
  bool send(double value) override {
    if (value < 0.35 || value >= 0.7 || watched_) return true;
    watched_ = true;
    auto deadline = steady_clock::now() + 10s;
    while (!written_mid_body && steady_clock::now() < deadline) {
      for (const auto& file : open_unnamed_files(folder_)) {
        written_mid_body |= file.st_size >= (1 << 20);
      }
      if (!written_mid_body) std::this_thread::sleep_for(5ms);
    }
    return true;
  }
  bool written_mid_body = false;

 private:
  std::filesystem::path folder_;
  bool watched_ = false;
};

TEST_F(Download, TheFileIsWrittenWhileTheBodyArrivesAndNamedAfterTheChecks) {
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  write_setup(bytes);
  publish(content.size(), {{"chunk_size", 256 << 10}, {"chunk_delay", 0.02}});
  WatchingChannel channel(tmp);
  auto downloaded = setup::download_setup(&channel, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_TRUE(channel.written_mid_body);
  EXPECT_EQ(read_file(saved_path()), content);
  EXPECT_TRUE(only_the_saved_file_is_held(tmp, saved_path()));
}

TEST_F(Download, AFailedWriteIsASaveFailureAfterTheChecksAndNamesNothing) {
  std::string good = key.sign(setup_file);
  write_setup(content.substr(0, content.size() - 1) + "?");
  const struct {
    std::string signature;
    std::string text;
  } cases[] = {
      {key.sign(setup_file), "save: File too large (os error 27)"},
      {good, "verify: The signature verification failed"},  // the check is told first
  };
  for (const auto& c : cases) {
    publish(content.size(), json::object(), c.signature);
    auto downloaded = [&] {
      FileSizeLimit limit(64 << 10);
      return setup::download_setup(nullptr, settings(), work);
    }();
    expect_failure_leaving_nothing(downloaded, c.text);
  }
  EXPECT_EQ(log().find("downloaded and verified"), std::string::npos);
}

TEST_F(Download, WithoutAnUnnamedFileTheCheckedBytesAreWrittenWhole) {
  // A temporary folder that is not there yet gives no unnamed file, as a file
  // system without them gives none; the work folder and its parents are made
  // after the checks, and the bytes written out whole as before.
  ScopedEnv missing("TMPDIR", (tmp / "not-yet").string());
  publish(content.size());
  auto downloaded = setup::download_setup(nullptr, settings(), work);
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_EQ(downloaded->path, setup::work_dir() + "/orvanta-client-setup.exe");
  EXPECT_EQ(read_file(downloaded->path), content);
  EXPECT_EQ(std::filesystem::status(downloaded->path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all);
}

// Where no thread is to be had (the run download_without_threads), libcurl
// cannot look a host name up, as it does that on a thread of its own: the
// download fails as a download, with its text, and leaves nothing behind.
TEST_F(Download, AHostNameWithoutAThreadToLookItUpFailsAsADownload) {
  if (std::getenv("ORVANTA_TESTS_WITHOUT_THREADS") == nullptr)
    GTEST_SKIP() << "threads are granted";
  auto changed = settings();
  changed.download_base = "https://setup.invalid:" + std::to_string(server.port()) + "/";
  auto downloaded = setup::download_setup(nullptr, changed, work);
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().starts_with("download: Couldn't resolve host name: "))
      << downloaded.error();
  EXPECT_FALSE(std::filesystem::exists(saved_path()));
  EXPECT_EQ(log(), "");
}
