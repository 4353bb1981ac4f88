// The windowed setup: the web-view shell with window "main" and the page.
#pragma once

namespace setup {

// Hands the main thread to the shell's event loop; does not return.
[[noreturn]] void run_windowed_setup();

}  // namespace setup
