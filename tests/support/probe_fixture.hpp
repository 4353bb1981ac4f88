// The windowed probe on a test machine: the core's commands on the real shell
// with the test page that the manifest's version steers, and what the page
// reports back.
#pragma once

#include "windowed_fixture.hpp"

namespace testing_support {

class ProbeTest : public WindowedTest {
 protected:
  // The probe with the page steered by `version` ("mode" or "mode:argument").
  std::unique_ptr<LiveProcess> probe(const std::string& version,
                                     nlohmann::json change = nlohmann::json::object(),
                                     const std::vector<std::string>& arguments = {}) {
    change["version"] = version;
    serve_routes(routes(change));
    return start(WINDOWED_PROBE, arguments);
  }

  // One server on the port at a time: the last one goes first.
  void serve_routes(const nlohmann::json& served) {
    server_.reset();
    server_ = std::make_unique<HttpsServer>(certificate, served, TEST_PORT);
  }

  // The value under `key` of the first report that has it; null when none
  // came within the limit.
  static nlohmann::json report(LiveProcess& process, const std::string& key,
                               std::chrono::milliseconds limit = 30s) {
    auto line = process.wait_for_line(
        [&](const std::string& text) {
          return text.starts_with("report ") && nlohmann::json::parse(text.substr(7)).contains(key);
        },
        limit);
    return line ? nlohmann::json::parse(line->substr(7))[key] : nlohmann::json();
  }

  // The requests that the server has seen for `path` (the query left out).
  std::size_t requests_for(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server_->requests()) {
      if (request["path"].get<std::string>().starts_with(path)) ++count;
    }
    return count;
  }

  std::unique_ptr<HttpsServer> server_;
};

}  // namespace testing_support
