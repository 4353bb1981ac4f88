// The per-process work folder in the temporary folder, which holds the
// downloaded setup and the web view's data.
#pragma once

#include <string>
#include <string_view>

namespace setup {

inline constexpr std::string_view WORK_DIR_PREFIX = "orvanta-setup-";

// The folder's path; nothing is created or tested.
std::string work_dir();

// Starts a detached shell that removes the work folder about three seconds
// later, once this process and the web view have let go of its files.
void remove_work_dir_later();

}  // namespace setup
