// How long the tests wait for one step of a program that they run (its
// window, a line that it prints, a page's report, a file that it writes)
// before they call the step missing. Far beyond what a step takes on an idle
// machine, since a busy one stretches the start of GTK and of the web view
// many times over (seen: 28 s from the start to the window). A wait ends as
// soon as its step is done: the limit costs time only when a test fails.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace testing_support {

inline constexpr std::chrono::milliseconds STEP_LIMIT{120'000};

// Waits for the condition to hold; false when it did not within the limit.
inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = STEP_LIMIT) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace testing_support
