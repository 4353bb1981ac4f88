// Files: append-only opens, private folders, programs written whole, unnamed files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <utility>

#include "../os.hpp"
#include "io.hpp"
#include "unique_fd.hpp"

namespace os {
namespace {

Error errno_error() { return error(error_text(errno)); }

// The failures of a mode change on a file system that keeps no modes of its
// own (FAT, some network and FUSE file systems), where the mount decides.
bool cannot_hold_modes(int failure) {
  return failure == ENOSYS || failure == EPERM || failure == ENOTSUP || failure == EOPNOTSUPP;
}

// Gives a file or folder of ours this mode, where its file system can hold
// one: elsewhere the mode is the mount's, and no reason to fail.
Status set_mode(int fd, mode_t mode) {
  if (::fchmod(fd, mode) != 0 && !cannot_hold_modes(errno)) return errno_error();
  return {};
}

// A new file at `path`: whatever had the name is removed first, unfollowed
// and unopened, so that no file of somebody else's, nor another name of one,
// is ever opened. -1 with errno set when either fails.
int create_afresh(const std::string& path, int flags, mode_t mode) {
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
  return ::open(path.c_str(), flags | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
}

}  // namespace

std::optional<AppendFile> AppendFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                  0600);
  if (fd < 0) return std::nullopt;
  UniqueFd file(fd);
  struct stat info;
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid() ||
      info.st_nlink != 1) {
    return std::nullopt;
  }
  return AppendFile(std::move(file));
}

bool AppendFile::write(std::string_view bytes) { return write_all(fd_.get(), bytes); }

}  // namespace os

namespace os {
namespace {

// One folder; an existing one is ours only when it is a real folder of this user.
Result<PrivateDir> make_private_folder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) == 0) return PrivateDir::ours;
  if (errno != EEXIST) return errno_error();
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return errno_error();
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return PrivateDir::taken;
  // Ours, but perhaps left open to others: close it before anything goes in.
  if ((info.st_mode & 077) != 0) {
    UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder.valid()) return errno_error();
    if (auto closed = set_mode(folder.get(), 0700); !closed) return closed.failure();
  }
  return PrivateDir::ours;
}

}  // namespace

Result<PrivateDir> create_private_dir(const std::string& path) {
  if (path.empty()) return error(error_text(ENOENT));
  for (std::size_t cut = path.find('/', 1); cut != std::string::npos;
       cut = path.find('/', cut + 1)) {
    std::string parent = path.substr(0, cut);
    struct stat info;
    if (::stat(parent.c_str(), &info) == 0) continue;  // existing parents are the system's
    auto made = make_private_folder(parent);
    if (!made) return made;
    if (made.value() == PrivateDir::taken) return error(error_text(EEXIST));
  }
  return make_private_folder(path);
}

Result<std::string> create_unique_private_dir(const std::string& prefix) {
  std::string pattern = prefix + "XXXXXX";
  if (holds_nul(pattern) || ::mkdtemp(pattern.data()) == nullptr) return errno_error();
  return pattern;
}

Result<bool> others_can_rename_in(const std::string& folder) {
  struct stat info;
  if (holds_nul(folder) || ::stat(folder.c_str(), &info) != 0) return errno_error();
  if (info.st_uid != ::geteuid() && info.st_uid != 0) return true;
  bool others_write = (info.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return others_write && (info.st_mode & S_ISVTX) == 0;
}

// Large page-aligned buffers (a downloaded setup) go straight to the disk:
// through the page cache the same bytes were measured several times slower,
// and they are written once and read once. What is left unaligned, and any
// file system that refuses direct writes, take the ordinary path.
bool write_direct(int fd, std::string_view& bytes, std::size_t worth_it) {
  constexpr std::size_t kBlock = 4096, kPiece = std::size_t{1} << 20;
  if (bytes.size() < std::max(worth_it, kBlock) ||
      reinterpret_cast<std::uintptr_t>(bytes.data()) % kBlock != 0) {
    return true;
  }
  int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_DIRECT) != 0) return true;
  const std::size_t aligned = bytes.size() - bytes.size() % kBlock;
  std::size_t done = 0;
  int failure = 0;
  while (done < aligned) {
    ssize_t written = ::write(fd, bytes.data() + done, std::min(aligned - done, kPiece));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      failure = written < 0 ? errno : EIO;
      break;
    }
    done += static_cast<std::size_t>(written);
    if (done % kBlock != 0) break;  // a short write: the ordinary path takes the rest
  }
  ::fcntl(fd, F_SETFL, flags);
  bytes.remove_prefix(done);
  if (failure == 0 || (failure == EINVAL && done == 0)) return true;  // refused: write it buffered
  errno = failure;
  return false;
}

// All of the bytes, the large aligned part of them directly.
bool write_through(int fd, std::string_view bytes, std::size_t direct_from) {
  return write_direct(fd, bytes, direct_from) && write_all(fd, bytes);
}

// Opened by its name, not through the written descriptor: the started
// program's own path (its /proc/self/exe) is then that name, not the nameless
// file it was written as.
Result<ProgramFile> ProgramFile::open_written(const std::string& path, int written) {
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!file.valid()) return errno_error();
  struct stat opened, wrote;
  if (::fstat(file.get(), &opened) != 0 || ::fstat(written, &wrote) != 0) return errno_error();
  if (opened.st_dev != wrote.st_dev || opened.st_ino != wrote.st_ino) {
    return error(path + " is no longer the file that was written");
  }
  return ProgramFile(std::move(file));
}

Result<ProgramFile> write_program(const std::string& path, std::string_view bytes) {
  UniqueFd file(create_afresh(path, O_WRONLY, 0700));
  if (!file.valid()) return errno_error();
  // The creation mask may have taken the owner's right to start it.
  if (auto mode = set_mode(file.get(), 0700); !mode) return mode.failure();
  if (!write_through(file.get(), bytes, std::size_t{8} << 20)) return errno_error();
  auto program = ProgramFile::open_written(path, file.get());
  if (::close(file.release()) != 0) return errno_error();
  return program;
}

Status create_empty_file(const std::string& path) {
  // Non-blocking all the same: the open never waits, whatever the name is.
  int fd = create_afresh(path, O_WRONLY | O_NONBLOCK, 0600);
  if (fd < 0) return errno_error();
  if (::close(fd) != 0) return errno_error();
  return {};
}

Result<UnnamedFile> UnnamedFile::create(const std::string& folder, bool executable) {
  mode_t mode = executable ? 0700 : 0600;
  int fd = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
  if (fd < 0) return errno_error();
  UniqueFd file(fd);
  if (auto set = set_mode(fd, mode); !set) return set.failure();
  return UnnamedFile(std::move(file));
}

Status UnnamedFile::allocate(std::uint64_t size) {
  if (size == 0) return {};
  if (::fallocate(fd_.get(), 0, 0, static_cast<off_t>(size)) != 0) return errno_error();
  return {};
}

// Pieces come in one after another, so any aligned piece is worth a direct write.
Status UnnamedFile::write(std::string_view bytes) {
  if (!write_through(fd_.get(), bytes, 0)) return errno_error();
  return {};
}

// Through the descriptor's /proc name: linking the descriptor itself needs a
// privilege that an ordinary user lacks.
Result<ProgramFile> UnnamedFile::link(const std::string& path) {
  std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) {
    return errno_error();
  }
  auto program = ProgramFile::open_written(path, fd_.get());
  // A program cannot start while anybody holds it open for writing.
  if (program) fd_.reset();
  return program;
}

}  // namespace os

namespace os {

std::optional<FileInfo> file_info(const std::string& path) {
  struct stat info;
  if (holds_nul(path) || ::stat(path.c_str(), &info) != 0) return std::nullopt;
  std::int64_t modified =
      static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
  return FileInfo{static_cast<std::uint64_t>(info.st_size), modified};
}

bool exists(const std::string& path) {
  struct stat info;
  return !holds_nul(path) && ::stat(path.c_str(), &info) == 0;
}

Status delete_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return errno_error();
  return {};
}

void remove_private_dir(const std::string& path) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) return;
  // Another user's folder, or a link, was never ours to fill: it stays as it is.
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace os
