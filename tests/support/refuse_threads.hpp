// Refused threads for the tests (refuse_threads.cpp): preloaded into a
// program that a test starts, or linked into the test program itself.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "preload.hpp"

// Counts from now: at most `allowed` threads that count run at a time, one
// more is refused until one of them ends; only std::threads whose callable's type name holds `of`
// count, every thread when it is empty. A negative `allowed` ends refusing.
extern "C" void orvanta_refuse_threads(long allowed, const char* of);

namespace testing_support {

// In a test program linked with the refusal: threads are refused while the
// object lives.
class ThreadRefusal {
 public:
  explicit ThreadRefusal(long allowed, const std::string& of = "") {
    orvanta_refuse_threads(allowed, of.c_str());
  }
  ThreadRefusal(const ThreadRefusal&) = delete;
  ThreadRefusal& operator=(const ThreadRefusal&) = delete;
  ~ThreadRefusal() { orvanta_refuse_threads(-1, ""); }
};

// The environment that preloads the refusal (the library at `shim`) into a
// program started by a test, for LiveProcess.
inline std::map<std::string, std::optional<std::string>> thread_refusal_environment(
    const std::string& shim, long allowed, const std::string& of = "") {
  auto environment = preload_environment(shim);
  environment["ORVANTA_THREADS_ALLOWED"] = std::to_string(allowed);
  environment["ORVANTA_THREADS_OF"] = of;
  return environment;
}

}  // namespace testing_support
