// What the machine already holds: the installed product from its Uninstall
// key, the default install folder, the desktop shortcut, and whether a process
// runs. Failures become an absent record, an absent path or false.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

inline constexpr std::string_view PRODUCT = "Orvanta Client";
inline constexpr std::string_view DEFAULT_BINARY = "orvanta-launcher.exe";
inline constexpr std::string_view UNINSTALL_KEY =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Orvanta Client";

struct Installed {
  std::string display_version;   // "" when absent
  std::string install_location;  // without enclosing double quotes; never empty
  std::string main_binary_name;  // DEFAULT_BINARY when absent
};

// None unless the location joined with the binary name exists.
std::optional<Installed> read_installed();

// The local application data folder + PRODUCT; none when the user has no
// such folder (no home folder at all): never a name in a folder of all users.
std::optional<std::string> default_install_dir();

// PRODUCT + ".lnk" on the desktop; none when the desktop is unknown.
std::optional<std::string> desktop_shortcut();

// Whether a process with this image name runs (ASCII case ignored).
bool is_running(std::string_view image_name);

// The search in the task list: the quoted name anywhere in its lower-cased text.
bool task_list_names(const Result<std::string>& task_list, std::string_view image_name);

}  // namespace setup
