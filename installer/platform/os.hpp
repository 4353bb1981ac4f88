// The operating-system interface of the setup core. The core reaches the
// system only through what is declared here; installer/platform/linux/ holds
// the Linux backend. These are mechanisms only: which key to read, which value
// types count as text, how an exit code is judged, is the core's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.hpp"

namespace os {

// ---- System facts ---------------------------------------------------------

// The current user's temporary folder; always ends with a separator. Asked
// anew on every call, never created.
std::string temp_dir();

std::uint32_t process_id();

std::chrono::system_clock::time_point system_now();
std::chrono::steady_clock::time_point monotonic_now();

// The system's message for an error code, followed by " (os error N)".
std::string error_text(int code);

// An environment variable; none when unset.
std::optional<std::string> environment(const std::string& name);

// Certificates that the system adds to its TLS trust beyond the built-in store
// (on Linux the SSL_CERT_FILE and SSL_CERT_DIR variables).
struct TlsTrust {
  std::optional<std::string> ca_file;
  std::optional<std::string> ca_dir;
};
TlsTrust tls_trust();

// ---- Files ----------------------------------------------------------------

// A file opened for appending only. Never follows a symbolic link in the last
// component; created with owner-only access when missing; never truncated.
class AppendFile {
 public:
  static std::optional<AppendFile> open(const std::string& path);
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  ~AppendFile();

  // Appends all bytes at the file's end; false when the write fails.
  bool write(std::string_view bytes);

 private:
  explicit AppendFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// ---- Registry ---------------------------------------------------------------

enum class RegistryRoot { local_machine, current_user };

enum class RegistryType { sz, expand_sz, multi_sz, dword, qword, binary, none };

struct RegistryValue {
  RegistryType type;
  std::string data;  // raw bytes as stored (strings are UTF-16LE)
};

// A registry key opened for reading; closed when the object goes.
class RegistryKey {
 public:
  // The key path's components are separated by '\'. None when the key does
  // not exist or cannot be read.
  static std::optional<RegistryKey> open(RegistryRoot root, std::string_view path);
  RegistryKey(RegistryKey&& other) noexcept;
  RegistryKey& operator=(RegistryKey&& other) noexcept;
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  ~RegistryKey();

  // None when the value is missing or cannot be read.
  std::optional<RegistryValue> read(std::string_view name) const;

 private:
  explicit RegistryKey(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// ---- Processes --------------------------------------------------------------

// Starts a program that outlives this process: its own session, standard
// streams on the null device, not waited for. Arguments are passed as they are.
Status start_detached(const std::string& program, const std::vector<std::string>& arguments);

}  // namespace os
