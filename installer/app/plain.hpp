// The install path without a window.
#pragma once

#include <string>
#include <vector>

namespace setup {

// Downloads, checks and runs the product's setup; returns the exit code for
// the process (0 to 255). With `silent` no message box is ever shown.
int run_plain_installer(const std::vector<std::string>& arguments, bool silent);

// The windowed setup; it does not return.
[[noreturn]] int run_windowed_setup();

}  // namespace setup
