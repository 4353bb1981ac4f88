// The page's six commands and the window events: the command handler and
// the window-event handler that start-up registers with the shell.
#pragma once

#include <string_view>

#include "app/hook.hpp"
#include "app/settings.hpp"
#include "shell/shell.hpp"

namespace setup {

// Takes the six commands (names matched whole, byte for byte): the three that
// wait run as detached tasks, the other three here and now. False for any
// other name, which the shell then rejects.
// `work` is the run's work folder, which the install saves into and the end
// removes.
bool dispatch_command(shell::Invocation& call, const Settings& settings, WorkFolder& work);

// A close request is refused while the product's setup runs; the destruction
// of window "main" starts the removal of the work folder.
void handle_window_event(shell::WindowEvent& event, WorkFolder& work);

// The inline commands' bodies.
void page_ready(shell::Invocation call);
void exit_setup(shell::Invocation call, WorkFolder& work);
void open_launcher(shell::Invocation call);

}  // namespace setup
