// The windowed probe on a test machine: the core's commands on the real shell
// with the test page that the manifest's version steers, and what the page
// reports back. ProbeTest runs it on an Xvfb display.
#pragma once

#include "windowed_fixture.hpp"

namespace testing_support {

template <class Machine>
class WithProbe : public Machine {
 protected:
  // The probe with the page steered by `version` ("mode" or "mode:argument").
  std::unique_ptr<LiveProcess> probe(const std::string& version,
                                     nlohmann::json change = nlohmann::json::object()) {
    change["version"] = version;
    this->serve_routes(this->routes(change));
    return this->start(WINDOWED_PROBE);
  }

  // The probe whose watchdog waits long enough for its page on a busy
  // machine: a window that the watchdog shows has not waited for its page.
  std::unique_ptr<LiveProcess> patient_probe(const std::string& version) {
    ScopedEnv patient{"PROBE_SHOW_FALLBACK_AFTER_MS", "60000"};
    return probe(version);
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
    for (const nlohmann::json& request : this->server.requests()) {
      if (request["path"].get<std::string>().starts_with(path)) ++count;
    }
    return count;
  }
};

using ProbeTest = WithProbe<WindowedTest>;

}  // namespace testing_support
