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
                                     nlohmann::json change = nlohmann::json::object()) {
    change["version"] = version;
    serve_routes(routes(change));
    return start(WINDOWED_PROBE);
  }

  // The first report that has `key`, with its time "at"; null when none came
  // within the limit.
  static nlohmann::json report_object(LiveProcess& process, const std::string& key,
                                      std::chrono::milliseconds limit = STEP_LIMIT) {
    auto line = process.wait_for_line(
        [&](const std::string& text) {
          return text.starts_with("report ") && nlohmann::json::parse(text.substr(7)).contains(key);
        },
        limit);
    return line ? nlohmann::json::parse(line->substr(7)) : nlohmann::json();
  }
  // The value under `key` of that report.
  static nlohmann::json report(LiveProcess& process, const std::string& key,
                               std::chrono::milliseconds limit = STEP_LIMIT) {
    nlohmann::json object = report_object(process, key, limit);
    return object.is_null() ? object : object[key];
  }

  // The requests that the server has seen for `path` (the query left out).
  std::size_t requests_for(const std::string& path) const {
    std::size_t count = 0;
    for (const auto& request : server.requests()) {
      if (request["path"].get<std::string>().starts_with(path)) ++count;
    }
    return count;
  }
};

}  // namespace testing_support
