// Start-up: the choice between the silent plain installer, the plain
// installer with messages, and the windowed setup.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/os.hpp"

namespace setup {

inline constexpr std::string_view SILENT_SWITCH = "/S";
inline constexpr std::string_view WEBVIEW2_CLIENT_ID = "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

struct ProbeKey {
  os::RegistryRoot root;
  std::string_view prefix;  // the client id follows directly
};

inline constexpr std::array<ProbeKey, 3> WEBVIEW2_PROBE_KEYS{{
    {os::RegistryRoot::local_machine, "SOFTWARE\\WOW6432Node\\Microsoft\\EdgeUpdate\\Clients\\"},
    {os::RegistryRoot::local_machine, "SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\"},
    {os::RegistryRoot::current_user, "Software\\Microsoft\\EdgeUpdate\\Clients\\"},
}};

// Exactly "/S" or "/s"; arguments are compared whole.
bool is_silent_switch(std::string_view argument);
bool has_silent_switch(const std::vector<std::string>& arguments);

// The key opens and its "pv" is a version text other than "" and "0.0.0.0".
bool webview2_present(os::RegistryRoot root, std::string_view key_path);

// The probe keys in order; the first one present ends the search.
bool webview2_runtime_found();

// The program's main routine; the arguments exclude the program's own path.
// On the windowed path it does not return.
int app_main(const std::vector<std::string>& arguments);

}  // namespace setup
