// The windowed setup: the web-view shell with window "main" and the page.
#pragma once

#include "app/settings.hpp"

namespace setup {

// The shell configuration is built on a thread of its own with this stack.
inline constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

// Builds the shell with the core's handlers and hands the main thread to its
// event loop; does not return.
[[noreturn]] void run_windowed_setup(const Settings& settings);

}  // namespace setup
