// System facts: temporary folder, process id, clocks, error texts.
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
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

void fatal(std::string_view text) {
  std::string line(text);
  line += '\n';
  // One write, not stdio: another thread may hold the stream's lock.
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  ::_exit(1);
}

void exit_process(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  // Leaks are looked for at a normal exit only; this one ends the process
  // itself, so it asks for the check here.
  __lsan_do_leak_check();
#endif
  ::_exit(code);
}

std::optional<std::string> environment(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

TlsTrust tls_trust() {
  auto non_empty = [](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    return (value && !value->empty()) ? value : std::nullopt;
  };
  return {non_empty("SSL_CERT_FILE"), non_empty("SSL_CERT_DIR")};
}

}  // namespace os
