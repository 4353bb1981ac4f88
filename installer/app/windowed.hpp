// The windowed setup: the web-view shell with window "main" and the page.
#pragma once

#include <memory>

#include "app/hook.hpp"
#include "app/settings.hpp"
#include "shell/shell.hpp"

namespace setup {

// The shell configuration is built on a thread of its own with this stack.
inline constexpr std::size_t CONFIG_THREAD_STACK = 8 * 1024 * 1024;

// The shell with the core's four registrations: the dialog facility, the
// command handler, the setup hook and the window-event handler, which share
// `run` (a caller that replaces a handler passes its own).
shell::Builder windowed_shell(const Settings& settings,
                              std::shared_ptr<WindowedRun> run = std::make_shared<WindowedRun>());

// The shell configuration, made on a thread of its own with an 8 MiB stack.
shell::ShellConfig build_shell_config();

// Builds the application and hands the main thread to its event loop; does
// not return.
[[noreturn]] void run_windowed_setup(const Settings& settings);

}  // namespace setup
