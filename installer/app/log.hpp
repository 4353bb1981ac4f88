// The setup log: one line per event appended to "orvanta-setup.log" in the
// temporary folder. Logging never fails its caller; a line that cannot be
// written is lost.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace setup {

inline constexpr std::string_view LOG_FILE = "orvanta-setup.log";

void log(std::string message);
void log_str(std::string_view message);

// Whole seconds since 1970; a clock before 1970 gives 0.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point now);

// "[" seconds "] " message LF
std::string log_line(std::uint64_t seconds, std::string_view message);

}  // namespace setup
