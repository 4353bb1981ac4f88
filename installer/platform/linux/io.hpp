// Small descriptor helpers shared by the Linux backend.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace os {

// The system's texts end at a NUL: a path or an argument that holds one
// would name something shorter than it says.
inline bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

// Writes every byte, retrying short writes; false on the first failure (errno set).
// Pieces of at most 1 MiB: one write of hundreds of megabytes into the page
// cache was measured an order of magnitude slower than the same bytes in pieces.
inline bool write_all(int fd, std::string_view bytes) {
  constexpr std::size_t kPiece = std::size_t{1} << 20;
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), std::min(bytes.size(), kPiece));
    if (written < 0 && errno == EINTR) continue;
    if (written == 0) errno = EIO;  // nothing written and no error named
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Reads to the end; nothing when a read fails, which for a file under /proc
// happens when its process ends while it is read (ESRCH).
inline std::optional<std::string> read_all(int fd) {
  std::string bytes;
  char buffer[4096];
  for (;;) {
    ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) return std::nullopt;
    if (count == 0) return bytes;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
}

}  // namespace os
