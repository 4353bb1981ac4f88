// The install path without a window: download, check, run the product's
// setup with the given arguments, pass its exit code on.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/settings.hpp"

namespace setup {

inline constexpr std::string_view PRODUCT_SETUP_CAPTION = "Orvanta Client Setup";

// Returns the exit code for the process (0 to 255). With `silent` no message
// box is ever shown.
int run_plain_installer(const std::vector<std::string>& arguments, bool silent,
                        const Settings& settings);

// The setup's exit code as the process's: 0 stays 0, 1 to 254 pass, 255 and
// above give 255, and a negative code (a crash status) gives 255, so that a
// crashed setup never reads as success.
int plain_exit_code(std::int32_t setup_code);

// The message box text for a failed download or check.
std::string plain_failure_message(std::string_view error, std::string_view web_domain);

}  // namespace setup
