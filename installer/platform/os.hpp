// The operating-system interface of the setup core. The core reaches the
// system only through what is declared here; installer/platform/linux/ holds
// the Linux backend. These are mechanisms only: which key to read, which value
// types count as text, how an exit code is judged, is the core's business.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "linux/unique_fd.hpp"  // the handles below own system descriptors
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

// A programming error: writes the text and a line feed to standard error and
// ends the process at once, without any clean-up, from any thread.
[[noreturn]] void fatal(std::string_view text);

// Ends the process with `code` once the standard streams are flushed; other
// threads are not waited for and no destructor runs.
[[noreturn]] void exit_process(int code);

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
// Only a regular file of this user with no other name is taken: opening a
// pipe put in its place would wait for a reader, and writing to it would feed
// whoever reads; a file of another user left open to all is theirs to read
// and to fill; and through a second name the lines would land in whatever
// other file that name is.
class AppendFile {
 public:
  static std::optional<AppendFile> open(const std::string& path);

  // Appends all bytes at the file's end; false when the write fails.
  bool write(std::string_view bytes);

 private:
  explicit AppendFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// What a private folder's name holds once it has been asked for.
enum class PrivateDir {
  ours,   // made now, or a real folder of this user already
  taken,  // anything else: another user's folder, a link, a file; left as it is
};

// Creates a folder, and any missing parents, for the owner only. An existing
// folder is fine when it is a real folder (not a link) owned by this user;
// it is then closed to others, where its file system can hold a mode at all.
Result<PrivateDir> create_private_dir(const std::string& path);

// A new folder for the owner only, named `prefix` followed by six characters
// that nobody can guess ahead; returns its path.
Result<std::string> create_unique_private_dir(const std::string& prefix);

// Whether other users can change what the names in a folder (followed through
// links) refer to: it is another user's (not the administrator's), or others
// may write to it and it lacks the sticky bit that keeps each user's names to
// himself. Fails when the folder cannot be looked at.
Result<bool> others_can_rename_in(const std::string& folder);

// A program file held open to be started: what runs is what the file holds,
// whatever has its name by then. No one holds it open for writing.
class ProgramFile {
 private:
  explicit ProgramFile(UniqueFd fd) : fd_(std::move(fd)) {}
  // The file at `path`, read-only, when it is the file written through
  // `written`; fails when something else has the name by now.
  static Result<ProgramFile> open_written(const std::string& path, int written);
  UniqueFd fd_;
  friend class Process;
  friend class UnnamedFile;
  friend Result<ProgramFile> write_program(const std::string& path, std::string_view bytes);
};

// Creates the file afresh, startable by its owner only, writes all bytes and
// keeps it to be started. Whatever had the name is removed first, never opened.
Result<ProgramFile> write_program(const std::string& path, std::string_view bytes);

// Creates the file afresh, owner-only, and closes it. Whatever had the name
// (a link, another name of a file, a pipe) is removed first, unfollowed and
// unopened; where it may not be removed, the creation fails.
Status create_empty_file(const std::string& path);

// A file that has no name yet: bytes written to it are reachable by no path
// until `link` gives it one. Closed, and gone with all its bytes, when the
// object goes unnamed.
class UnnamedFile {
 public:
  // In the folder's file system, for the owner only (startable by the owner
  // with `executable`). Fails with the system error text, also where the file
  // system has no unnamed files.
  static Result<UnnamedFile> create(const std::string& folder, bool executable);

  // Sets aside the disk space of a file of `size` bytes and gives it that size
  // now, so that later writes need not find the space as they go (measured
  // about a third faster for direct writes); the writes still begin at the
  // start. Fails where the file system cannot, or has no room.
  Status allocate(std::uint64_t size);
  // Appends all bytes. Of a piece that starts on a page boundary, at an end of
  // the file that lies on one too, the whole pages go straight to the disk as
  // with write_program.
  Status write(std::string_view bytes);
  // Gives the file a name and hands it over to be started: this object can
  // write no more. Fails when something has that name already.
  Result<ProgramFile> link(const std::string& path);

 private:
  explicit UnnamedFile(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Size and last-write time of what a path names, following links.
struct FileInfo {
  std::uint64_t size;
  std::int64_t modified;  // nanoseconds since 1970
};
std::optional<FileInfo> file_info(const std::string& path);

bool exists(const std::string& path);  // a file or folder, following links
// Creates a folder with every missing parent, with the usual access rights.
Status create_folders(const std::string& path);
// Removes a folder only when it is empty.
Status remove_empty_folder(const std::string& path);
Status delete_file(const std::string& path);
// Removes a folder that create_private_dir would take (a real folder of this
// user) with everything in it; anything else at the path is left alone.
// Failures are ignored.
void remove_private_dir(const std::string& path);

// ---- Memory -----------------------------------------------------------------

// A large block of memory for the whole of a download, asked of the system
// directly so that its pages can be mapped in one go instead of a page fault
// at a time while it fills. Released when the object goes.
class MemoryBlock {
 public:
  // None when the system refuses that much memory. Its pages are mapped when
  // first written, or by populate().
  static std::optional<MemoryBlock> reserve(std::size_t size);
  MemoryBlock(MemoryBlock&& other) noexcept;
  MemoryBlock& operator=(MemoryBlock&& other) noexcept;
  MemoryBlock(const MemoryBlock&) = delete;
  MemoryBlock& operator=(const MemoryBlock&) = delete;
  ~MemoryBlock();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Maps every page now, on a few threads at once. It may run while the block
  // is written: a page already there keeps its bytes.
  void populate() const;

  // Gives the pages back on a thread of its own, which the caller does not
  // wait for: that takes milliseconds for a large block. Here where no thread
  // can be had.
  static void release_in_background(MemoryBlock block);

 private:
  MemoryBlock(char* data, std::size_t size) : data_(data), size_(size) {}
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

// ---- Known folders ----------------------------------------------------------

enum class KnownFolder { local_app_data, desktop };

// None when the folder cannot be resolved.
std::optional<std::string> known_folder(KnownFolder folder);

// The user's home folder: $HOME when it is an absolute path, else the one the
// password database gives; none when neither has one.
std::optional<std::string> home_folder();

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

  // None when the value is missing or cannot be read.
  std::optional<RegistryValue> read(std::string_view name) const;

 private:
  explicit RegistryKey(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// ---- Processes --------------------------------------------------------------

struct StartOptions {
  std::optional<std::string> working_dir;  // else this process's own
  bool hidden = false;                     // no console window where that means anything
};

// A started child process. Dropping it neither waits for nor ends the child.
// Its end can be waited for even when this process was started with SIGCHLD
// ignored: starting a child takes that disposition back to the default.
class Process {
 public:
  // Starts the program with the arguments passed as they are; standard
  // streams are this process's own, and no other descriptor of it is
  // inherited. Fails with the system error text.
  static Result<Process> start(const std::string& program,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options = {});
  // The same for a program file held open: what runs is the held file,
  // whatever has its name by now. `name` is what the program is told it was
  // started as. A script ("#!") also keeps the one descriptor that its
  // interpreter reads it through.
  static Result<Process> start(const ProgramFile& program, const std::string& name,
                               const std::vector<std::string>& arguments,
                               const StartOptions& options = {});
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() = default;

  // Without blocking: none while the child runs, else its exit code.
  Result<std::optional<int>> poll();
  // Blocks until the child ends; its exit code.
  Result<int> wait();

  int id() const { return pid_; }

  // An exit status is the exit code; a death by signal N is 128 + N.
 private:
  explicit Process(int pid) : pid_(pid) {}
  int pid_ = -1;
  std::optional<int> exit_code_;
};

// The system's process list for one image name, as the Windows task list
// prints it with a CSV filter: one line per match, first field the quoted
// image name, or an information line without quotes when nothing matches.
// A process's image name is its program's file name, or the name it was
// started as: a script's own name, not its interpreter's.
Result<std::string> task_list(const std::string& image_name);

// ---- Dialogs ----------------------------------------------------------------

// An error message with one OK button; returns once the user has closed it.
// Without a display it goes to standard error as "caption: text".
void show_error_message(const std::string& caption, const std::string& text);

// ---- Detached processes -------------------------------------------------------

// Starts a program that outlives this process: its own session, standard
// streams on the null device, not waited for. Arguments are passed as they are.
// Fails with the system error text when the program cannot be started.
Status start_detached(const std::string& program, const std::vector<std::string>& arguments,
                      const std::optional<std::string>& working_dir = std::nullopt);

// ---- Signals ------------------------------------------------------------------

// A write past the file-size limit then fails (EFBIG) as any other failed
// write does, instead of ending the process with SIGXFSZ. Every program
// started from here, by whatever means, still begins with the default.
void catch_file_size_signal();

// While it lives, an interrupt, a termination request or a hang-up (SIGINT,
// SIGTERM, SIGHUP) first runs `before_ending` on a thread of its own, then ends
// the process by that signal, as the signal would have ended it. A signal that
// the process was started with ignored stays ignored. One at a time. Fails
// with the system's text when its thread cannot be had: the signals then end
// the process at once, as without it.
class EndingSignals {
 public:
  static Result<EndingSignals> watch(std::function<void()> before_ending);
  EndingSignals(EndingSignals&& other) noexcept;
  EndingSignals& operator=(EndingSignals&&) = delete;
  ~EndingSignals();  // the handling that the process had before

 private:
  struct Watch;
  explicit EndingSignals(std::unique_ptr<Watch> watch);
  std::unique_ptr<Watch> watch_;
};

// ---- Threads ------------------------------------------------------------------

// Runs `body` on a new thread with that stack size and name, and waits for
// it; fails with the system error text when the thread cannot be started.
Status run_on_thread(std::size_t stack_size, const std::string& name,
                     const std::function<void()>& body);

// ---- Libraries ----------------------------------------------------------------

// A shared object loaded from bytes held in memory (a part of the program
// carried inside it), with every symbol resolved now. It stays loaded until
// the process ends: the toolkit libraries it brings cannot be unloaded.
class LoadedLibrary {
 public:
  // Fails with the system's or the dynamic loader's text.
  static Result<LoadedLibrary> load(std::string_view name, std::string_view image);
  // The address of an exported symbol; none when it is missing.
  void* symbol(const std::string& name) const;

 private:
  explicit LoadedLibrary(void* handle) : handle_(handle) {}
  void* handle_;
};

// ---- Windows ------------------------------------------------------------------

// A window manager attribute of a native window (border colour, corner
// shape); fails where the system has no such interface.
Status set_window_attribute(std::uintptr_t window, std::uint32_t attribute, std::uint32_t value);

}  // namespace os
