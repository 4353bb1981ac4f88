// The configuration that the program hands to its web-view shell: identity,
// package information, content security policy, the grant of built-in
// commands to window "main", the default window icon, the global scripts and
// the page's asset store. Every value is fixed when the program is built.
#pragma once

#include <string_view>

#include "shell/shell.hpp"

namespace setup {

inline constexpr std::string_view APP_NAME = "Orvanta Client Setup";
inline constexpr std::string_view APP_VERSION = "1.0.0";
inline constexpr std::string_view PACKAGE_NAME = "orvanta-setup";
inline constexpr std::string_view MAIN_WINDOW = "main";

// A version text that does not parse stops the build here.
inline constexpr shell::SemanticVersion PACKAGE_VERSION =
    shell::parse_semantic_version(APP_VERSION);

shell::ShellConfig shell_config();

// The body of the thread on which the record is built.
shell::ShellConfig shell_config_thread();

// The page folder's files, packed when the program is built.
const shell::AssetStore& page_assets();

}  // namespace setup
