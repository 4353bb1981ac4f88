// The entry points of the program's two desktop parts, shared objects that
// the program carries and loads when it needs them (desktop_parts.cpp): the
// window, and the plain installer's message box. Each part defines its entry
// with C linkage under the name given here.
#pragma once

#include "app/settings.hpp"

namespace setup {

// run_windowed_setup of the window part; does not return.
using RunWindowedSetup = void(const Settings* settings);
inline constexpr const char* RUN_WINDOWED_SETUP = "orvanta_run_windowed_setup";

// os::show_error_message of the message box part.
using ShowErrorMessage = void(const char* caption, const char* text);
inline constexpr const char* SHOW_ERROR_MESSAGE = "orvanta_show_error_message";

}  // namespace setup
