/*
 * Appends timestamped lines to a log file in the temporary folder, opening it afresh for each
 * message and dropping the message when it cannot be opened.
 */
#include "app/log.hpp"

#include "platform/os.hpp"

namespace setup {

std::uint64_t unix_seconds(std::chrono::system_clock::time_point now) {
  auto since_epoch = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch());
  // A time before the epoch clamps to 0, so the unsigned cast never wraps.
  return since_epoch.count() < 0 ? 0 : static_cast<std::uint64_t>(since_epoch.count());
}

std::string log_line(std::uint64_t seconds, std::string_view message) {
  // For 42 seconds and "hi", the line is "[42] hi" plus a newline.
  std::string line = "[" + std::to_string(seconds) + "] ";
  line.append(message);
  line += '\n';
  return line;
}

void log_str(std::string_view message) {
  auto file = os::AppendFile::open(os::temp_dir() + std::string(LOG_FILE));
  if (!file) return;
  // One write per line, so lines of concurrent writers never interleave.
  (void)file->write(log_line(unix_seconds(os::system_now()), message));
}

void log(std::string message) { log_str(message); }

}  // namespace setup
