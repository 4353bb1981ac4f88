// The settings that the core's operations take: the compiled-in values of
// this configuration and the program's fixed time limits. Tests inject
// other values (a loopback server, a key made for the test, short limits).
#pragma once

#include <chrono>
#include <string>

namespace setup {

struct Settings {
  std::string download_base;  // "https://..." ending in "/"
  std::string updater_key;    // Base64 of a minisign public-key file
  std::string web_domain;

  std::chrono::milliseconds connect_limit{15'000};
  std::chrono::milliseconds read_limit{30'000};
  std::chrono::milliseconds prefetch_limit{3'000};       // PREFETCH_TIMEOUT
  std::chrono::milliseconds progress_interval{60};       // PROGRESS_INTERVAL
  std::chrono::milliseconds show_fallback_after{3'500};  // SHOW_FALLBACK_AFTER

  // The values compiled into this program.
  static Settings compiled();
};

}  // namespace setup
