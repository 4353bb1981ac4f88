// For a library that a test preloads into a program it starts: the library
// takes itself out of the environment, so that the program's own children
// run without it.
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// Takes the entries of LD_PRELOAD whose path holds `library` out of it,
// keeping any other.
inline void leave_preload_list(const std::string& library) {
  const char* list = std::getenv("LD_PRELOAD");
  if (list == nullptr) return;
  std::string kept, text = list;
  for (std::size_t at = 0; at <= text.size();) {
    std::size_t end = text.find_first_of(": ", at);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(at, end - at);
    if (!entry.empty() && entry.find(library) == std::string::npos) {
      kept += (kept.empty() ? "" : ":") + entry;
    }
    at = end + 1;
  }
  if (kept.empty()) {
    ::unsetenv("LD_PRELOAD");
  } else {
    ::setenv("LD_PRELOAD", kept.c_str(), 1);
  }
}

// The environment that preloads the library at `path` into a program started
// by a test, for LiveProcess. AddressSanitizer is told to accept a preloaded
// library before its own.
inline std::map<std::string, std::optional<std::string>> preload_environment(
    const std::string& path) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string options = sanitizer != nullptr ? std::string(sanitizer) + ":" : "";
  return {{"LD_PRELOAD", path}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

}  // namespace testing_support
