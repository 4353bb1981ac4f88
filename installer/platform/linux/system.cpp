// System facts: temporary folder, process id, clocks, error texts.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "../os.hpp"

namespace os {

std::string temp_dir() {
  const char* tmpdir = std::getenv("TMPDIR");
  std::string dir = (tmpdir != nullptr && tmpdir[0] == '/') ? tmpdir : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::uint32_t process_id() { return static_cast<std::uint32_t>(::getpid()); }

std::chrono::system_clock::time_point system_now() { return std::chrono::system_clock::now(); }

std::chrono::steady_clock::time_point monotonic_now() { return std::chrono::steady_clock::now(); }

std::string error_text(int code) {
  char buffer[256];
  // GNU strerror_r: returns the message, which may or may not live in buffer.
  const char* message = ::strerror_r(code, buffer, sizeof buffer);
  return std::string(message) + " (os error " + std::to_string(code) + ")";
}

}  // namespace os
