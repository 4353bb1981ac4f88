/*
 * Tests fetching the channel's setup.json through the program's HTTP client against a loopback
 * server whose routes each test sets. Each fetch routes only the manifest path, builds a client
 * from the program's limits and calls fetch_setup_json, with an optional total time limit. Results
 * are judged by the version read or by the error text's stage prefix: "setup.json:" for a body the
 * reader or checks refuse, "download:" for transport, status, time and size failures.
 */
#include "app/fetch.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>

#include "http_fixture.hpp"

using nlohmann::json;
using testing_support::as_latin1_text;
using namespace std::chrono_literals;

namespace {

class Fetch : public testing_support::HttpTest {
 protected:
  // A manifest that passes the checks: its url lies under the server's own base, which the "not
  // ours" case relies on by swapping only the url.
  json manifest() const {
    return {{"version", "2026.1004.14"},
            {"url", server.base() + "files/setup.exe"},
            {"signature", "c2ln"},
            {"setupSize", 100},
            {"binary", "orvanta-launcher.exe"},
            {"size", 0}};
  }
  std::string with_url(const std::string& url) const {
    json changed = manifest();
    changed["url"] = url;
    return changed.dump();
  }
  // Each call replaces every route, so a request for any other path finds none; an empty limit
  // leaves the fetch bounded only by the client's own settings.
  Result<setup::Pointer> fetch(const json& route,
                               std::optional<std::chrono::milliseconds> limit = std::nullopt) {
    server.set_routes({{"/launcher/beta/setup.json", route}});
    auto client = setup::http_client(program_limits());
    EXPECT_TRUE(client);
    return setup::fetch_setup_json(client.value(), limit, program_limits());
  }
};

// A gzip header before the text: enough to look compressed.
std::string gzip_of(const std::string& text) {
  return as_latin1_text(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10) + text);
}

}  // namespace

TEST_F(Fetch, AsksForTheChannelsManifestWithTheTime) {
  std::time_t before = std::time(nullptr);
  auto pointer = fetch({{"body", manifest().dump()}});
  ASSERT_TRUE(pointer) << pointer.error();
  EXPECT_EQ(pointer->version, "2026.1004.14");
  EXPECT_EQ(pointer->size, 0u);
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  std::string path = requests[0]["path"];
  // The query's t is the request time in whole seconds, so it must fall between the clock read
  // before the fetch and the one read after it.
  ASSERT_TRUE(path.starts_with("/launcher/beta/setup.json?t=")) << path;
  long seconds = std::stol(path.substr(path.find('=') + 1));
  EXPECT_GE(seconds, before);
  EXPECT_LE(seconds, std::time(nullptr));
}

TEST_F(Fetch, ResponsesGiveTheirStageTexts) {
  const std::string address_start = server.base() + "launcher/beta/setup.json?t=";
  struct Case {
    const char* what;
    json route;
    std::string text_start;  // "" for success
  };
  // An empty text_start marks a case that must succeed: trailing white space is accepted, while a
  // second value after the manifest is refused.
  const Case cases[] = {
      {"trailing white space", {{"body", manifest().dump() + " \r\n\t\n"}}, ""},
      {"204 without a body",
       {{"status", 204}},
       "setup.json: EOF while parsing a value at line 1 column 0"},
      {"200 with an empty body",
       {{"body", ""}},
       "setup.json: EOF while parsing a value at line 1 column 0"},
      {"compressed without being asked",
       {{"body", gzip_of(manifest().dump())}, {"headers", {{"Content-Encoding", "gzip"}}}},
       "setup.json: expected value at line 1 column 1"},
      {"trailing value", {{"body", manifest().dump() + " {}"}}, "setup.json: trailing characters"},
      {"404", {{"status", 404}}, "download: HTTP status client error (404 Not Found) for url ("},
      {"503",
       {{"status", 503}},
       "download: HTTP status server error (503 Service Unavailable) for url ("},
      {"not ours",
       {{"body", with_url("https://elsewhere/x")}},
       "setup.json: https://elsewhere/x isn't ours"},
  };
  for (const auto& c : cases) {
    auto pointer = fetch(c.route);
    if (c.text_start.empty()) {
      EXPECT_TRUE(pointer) << c.what << ": " << pointer.error();
      continue;
    }
    ASSERT_FALSE(pointer) << c.what;
    EXPECT_TRUE(pointer.error().starts_with(c.text_start)) << c.what << ": " << pointer.error();
    // Failures from an HTTP status also carry the full address requested, query included.
    if (c.text_start.starts_with("download: HTTP")) {
      EXPECT_TRUE(pointer.error().find(address_start) != std::string::npos) << pointer.error();
    }
  }
}

TEST_F(Fetch, TotalLimitCoversTheBody) {
  // The body arrives as one chunk after a 1.2 s pause, so a 500 ms total limit runs out while the
  // body is still awaited.
  json late = {{"chunks", json::array({{{"data", manifest().dump()}, {"delay", 1.2}}})}};
  auto limited = fetch(late, 500ms);
  ASSERT_FALSE(limited);
  EXPECT_TRUE(limited.error().starts_with("download: request timed out (")) << limited.error();
  auto settings = program_limits();
  // The per-read limit is raised to 5 s, above the 1.2 s pause, so that the fetch without a total
  // limit is expected to finish.
  settings.read_limit = 5s;
  auto client = setup::http_client(settings);
  ASSERT_TRUE(client);
  auto unlimited = setup::fetch_setup_json(client.value(), std::nullopt, settings);
  EXPECT_TRUE(unlimited) << unlimited.error();
}

TEST_F(Fetch, UnreachableServerIsADownloadFailure) {
  auto settings = program_limits();
  // Port 1 on loopback is used as an address that answers no HTTPS request, so the failure comes
  // from the connection, not a status.
  settings.download_base = "https://127.0.0.1:1/";
  auto client = setup::http_client(settings);
  ASSERT_TRUE(client);
  auto pointer = setup::fetch_setup_json(client.value(), std::nullopt, settings);
  ASSERT_FALSE(pointer);
  EXPECT_TRUE(pointer.error().starts_with("download: ")) << pointer.error();
  // The t value is taken from the error itself, since the request time is not known here; only the
  // address around it is fixed.
  EXPECT_TRUE(pointer.error().ends_with("(https://127.0.0.1:1/launcher/beta/setup.json?t=" +
                                        pointer.error().substr(pointer.error().rfind('=') + 1)))
      << pointer.error();
}

// A real manifest is some hundred bytes: a body past a mebibyte is refused
// while it arrives, so that an endless one cannot fill the memory, and a huge
// one never reaches the reader.
TEST_F(Fetch, BodyIsCappedAtAMebibyte) {
  const std::string cap_text = "download: setup.json longer than 1048576 bytes";
  std::string document = manifest().dump();
  std::filesystem::path line_feeds = scratch.path() / "line-feeds";
  std::ofstream(line_feeds, std::ios::binary) << std::string(8 << 20, '\n') << "tx";
  struct Case {
    const char* what;
    json route;
    std::string text;  // "" for success
  };
  // 1048576 bytes pass and 1048577 fail. The line-feed file is 8 MiB of white space followed by an
  // invalid literal, so refusing it with the size text rather than a parse error shows the cap
  // acts before the reader.
  const Case cases[] = {
      {"exactly a mebibyte",
       {{"body", document + std::string(1048576 - document.size(), ' ')}},
       ""},
      {"one byte more",
       {{"body", document + std::string(1048577 - document.size(), ' ')}},
       cap_text},
      {"endless", {{"endless", std::string(65536, ' ')}}, cap_text},
      {"8 MiB of line feeds, then a bad literal", {{"body_file", line_feeds.string()}}, cap_text},
  };
  for (const auto& c : cases) {
    // The program's limits whatever the server's pace; the whole limit
    // bounds the wait even if the cap failed.
    auto pointer = fetch(c.route, 60s);
    if (c.text.empty()) {
      EXPECT_TRUE(pointer) << c.what << ": " << pointer.error();
    } else {
      ASSERT_FALSE(pointer) << c.what;
      // The whole text must match exactly, not just its start.
      EXPECT_EQ(pointer.error(), c.text) << c.what;
    }
  }
}
