// The environment that preloads a library of the tests' into a program that
// a test starts (for LiveProcess or ScopedEnv).
#pragma once

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

namespace testing_support {

// AddressSanitizer is told to accept a preloaded library before its own.
inline std::map<std::string, std::optional<std::string>> preload_environment(
    const std::string& library) {
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::string options = sanitizer != nullptr ? std::string(sanitizer) + ":" : "";
  return {{"LD_PRELOAD", library}, {"ASAN_OPTIONS", options + "verify_asan_link_order=0"}};
}

}  // namespace testing_support
