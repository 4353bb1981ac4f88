// A helper thread where the system grants one. A thread that it refuses (a
// limit of processes, of a cgroup's tasks) is no failure to the callers of
// this: they do the work on their own thread instead.
#pragma once

#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace setup {

template <class Body>
std::optional<std::jthread> optional_thread(Body&& body) {
  try {
    return std::jthread(std::forward<Body>(body));
  } catch (const std::system_error&) {
    return std::nullopt;
  }
}

}  // namespace setup
