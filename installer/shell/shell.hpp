// The web-view shell: windows with a web view, a page served from an
// embedded asset store under a content security policy, a script bridge that
// lets the page call named commands and receive channel messages, the
// shell's own built-in commands behind a grant list, a native folder picker,
// and an asynchronous runtime with a pool for blocking work.
//
// It knows nothing of the product it shows. The program hands it a
// `ShellConfig` and four registrations; everything else is reached through
// the handles declared here, from any thread unless a comment says otherwise.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/result.hpp"

namespace shell {

// Objects keep the order in which their keys were written.
using Json = nlohmann::ordered_json;

// ---- Configuration ------------------------------------------------------------

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 255;
};

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string_view pre_release, build;
};

namespace detail {
consteval std::uint64_t parse_version_number(std::string_view& text) {
  std::uint64_t value = 0;
  std::size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') {
    value = value * 10 + static_cast<std::uint64_t>(text[digits] - '0');
    ++digits;
  }
  if (digits == 0 || (digits > 1 && text[0] == '0')) throw "not a version number";
  text.remove_prefix(digits);
  return value;
}
consteval void expect_dot(std::string_view& text) {
  if (text.empty() || text[0] != '.') throw "version parts are separated by dots";
  text.remove_prefix(1);
}
}  // namespace detail

// "MAJOR.MINOR.PATCH[-PRE][+BUILD]", checked while the program is compiled:
// a text that is not a version does not build.
consteval SemanticVersion parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  version.major = detail::parse_version_number(text);
  detail::expect_dot(text);
  version.minor = detail::parse_version_number(text);
  detail::expect_dot(text);
  version.patch = detail::parse_version_number(text);
  std::size_t plus = text.find('+');
  if (!text.empty() && text[0] == '-') {
    version.pre_release = text.substr(1, plus == std::string_view::npos ? plus : plus - 1);
    if (version.pre_release.empty()) throw "empty pre-release";
  } else if (!text.empty() && text[0] != '+') {
    throw "unexpected text after the version";
  }
  if (plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    if (version.build.empty()) throw "empty build part";
  }
  return version;
}

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors;
  std::string description;
  std::string package_name;
};

// Straight-alpha RGBA pixels, rows from the top.
struct WindowIcon {
  std::uint32_t width = 0, height = 0;
  std::span<const std::uint8_t> rgba;
};

// One page file: its key ("/" + path) and one complete Brotli stream of it.
struct Asset {
  std::string_view key;
  std::span<const std::uint8_t> brotli;
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetStore {
  std::span<const Asset> assets;
  std::span<const std::string_view> script_hashes;  // admitted on every page
  std::span<const PageHashes> page_script_hashes;   // admitted on one page
  std::span<const std::string_view> style_hashes;

  const Asset* find(std::string_view key) const;
  std::span<const std::string_view> script_hashes_of(std::string_view key) const;
};

// Directive name -> its sources, separated by single spaces. The map keeps no
// order, and nothing may rely on one.
using ContentSecurityPolicy = std::unordered_map<std::string, std::string>;

// One built-in command granted to pages in windows whose label matches one
// of `windows` (exact text, or "*" for any), and, when `local_only`, only to
// the shell's own page origin.
struct Grant {
  std::string command;
  std::vector<std::string> windows;
  std::vector<std::string> webviews;
  bool local_only = true;
};

struct ShellConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  PackageInfo package;
  ContentSecurityPolicy csp;
  // The shell may add nonces and hashes to "script-src" and "style-src".
  bool csp_modification = true;
  // The page gets the shell's global object (the first global script).
  bool global_shell_object = true;
  std::vector<Grant> grants;
  WindowIcon default_window_icon;
  // Put into the main frame of every page, in order, before its own scripts.
  std::vector<std::string_view> global_scripts;
  const AssetStore* assets = nullptr;
};

// The page-side halves of the shell: the bridge (`window.__SHELL__`) and the
// dialog facility's member of it.
std::string_view bridge_script();
std::string_view dialog_script();

// The shell's built-in commands, by module, and each module's default set.
struct BuiltinModule {
  std::string_view name;
  std::span<const std::string_view> commands;
  std::span<const std::string_view> default_set;
};
std::span<const BuiltinModule> builtin_catalogue();

// The page origin under which the asset store is served, and the two sources
// through which the bridge reaches the shell (for "connect-src"): the IPC
// scheme and the origin of its host, which is all that the bridge calls. No
// plain-HTTP name of that host: the web view resolves "*.localhost" to the
// loopback, where any program may listen.
inline constexpr std::string_view PAGE_ORIGIN = "app://localhost";
inline constexpr std::string_view IPC_SOURCES = "ipc: ipc://localhost";

// ---- Asynchronous runtime -------------------------------------------------------

namespace detail {

class TaskCore {
 public:
  explicit TaskCore(std::uint64_t id) : id_(id) {}
  std::uint64_t id() const { return id_; }
  void cancel();
  // Ends the task unrun: the runtime could give it no thread.
  void refuse(std::string why);
  std::optional<std::string> refusal() const;
  bool finished() const;

 protected:
  // Waits for the end; false when the task was cancelled.
  bool wait_for_end() const;
  void mark_done();
  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;

 private:
  std::uint64_t id_;
  bool done_ = false;
  bool cancelled_ = false;
  std::optional<std::string> refusal_;
};

template <class T>
class TaskState : public TaskCore {
 public:
  using TaskCore::TaskCore;
  void finish(T value) {
    {
      std::lock_guard lock(mutex_);
      value_.emplace(std::move(value));
    }
    mark_done();
  }
  std::optional<T> take() {
    if (!wait_for_end()) return std::nullopt;
    std::lock_guard lock(mutex_);
    return std::exchange(value_, std::nullopt);
  }

 private:
  std::optional<T> value_;
};

// A task's body, which may own what cannot be copied (a call to answer).
struct Work {
  virtual ~Work() = default;
  virtual void run() = 0;
};
template <class F>
struct WorkOf final : Work {
  explicit WorkOf(F body) : body_(std::move(body)) {}
  void run() override { body_(); }
  F body_;
};

class Pool;
void submit(Pool& pool, std::unique_ptr<Work> work, std::shared_ptr<TaskCore> task);

}  // namespace detail

// A spawned task. Awaiting gives its output once; dropping the handle
// detaches the task, which runs on to its end.
template <class T>
class Task {
 public:
  explicit Task(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}
  Task(Task&&) noexcept = default;
  Task& operator=(Task&&) noexcept = default;

  std::uint64_t id() const { return state_->id(); }
  bool finished() const { return state_->finished(); }
  // Why the task never runs, when the runtime could give it no thread; known
  // as soon as the task is spawned. Its work was released unrun.
  std::optional<std::string> refused() const { return state_ ? state_->refusal() : std::nullopt; }

  // Blocks until the task ends; the refusal's text for a task that got no
  // thread, "task N was cancelled" when shutdown stopped it, or when it was
  // awaited before.
  Result<T> wait() {
    std::optional<T> value = state_ ? state_->take() : std::nullopt;
    if (value) return std::move(*value);
    if (auto why = refused()) return error(*why);
    return error("task " + std::to_string(state_ ? state_->id() : 0) + " was cancelled");
  }

 private:
  std::shared_ptr<detail::TaskState<T>> state_;
};

// Threads are added as work waits, so a task that blocks (on the network, a
// dialog, a child process) never holds up another. When the system refuses a
// thread, a thread of the pool takes the job once it comes free; a pool
// that has no thread at all refuses the task at once (Task::refused).
class Runtime {
 public:
  Runtime();
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  template <class F>
  Task<std::invoke_result_t<F>> spawn(F work) {
    return start(*tasks_, std::move(work));
  }
  // For work that blocks its thread for long (a child process, a file copy).
  template <class F>
  Task<std::invoke_result_t<F>> spawn_blocking(F work) {
    return start(*blocking_, std::move(work));
  }

  // Tasks that have not started yet are cancelled; running ones go on.
  void shutdown();

 private:
  template <class F>
  Task<std::invoke_result_t<F>> start(detail::Pool& pool, F work) {
    using T = std::invoke_result_t<F>;
    auto state = std::make_shared<detail::TaskState<T>>(++last_task_);
    auto body = [state, work = std::move(work)]() mutable { state->finish(work()); };
    detail::submit(pool, std::make_unique<detail::WorkOf<decltype(body)>>(std::move(body)), state);
    return Task<T>(std::move(state));
  }
  std::shared_ptr<detail::Pool> tasks_;
  std::shared_ptr<detail::Pool> blocking_;
  std::atomic<std::uint64_t> last_task_{0};  // the runtime's numbers for its tasks
};

// ---- Windows -------------------------------------------------------------------

struct WindowProperties {
  std::string label;
  std::string page;  // a key of the asset store, without its leading "/"
  std::string title;
  int width = 800, height = 600;  // inner size in logical pixels
  bool resizable = true;
  bool maximizable = true;
  bool visible = true;
  bool decorations = true;
  bool shadow = true;
  bool centered = false;
  std::optional<Rgba> background;
  std::optional<Rgba> webview_background;
  std::optional<std::string> data_dir;  // the web view's storage and cache
};

namespace detail {
struct WindowState;
struct AppState;
}  // namespace detail

// A window of the application. Every operation may be asked from any thread:
// queries wait for the main thread's answer, requests from other threads are
// only queued. After the window is gone every operation fails.
class Window {
 public:
  explicit Window(std::shared_ptr<detail::WindowState> state);
  const std::string& label() const;
  Status show() const;
  Status focus() const;  // keyboard focus, brought to the front
  Result<bool> is_visible() const;
  Result<std::uintptr_t> native_handle() const;  // the X11 window id, or the Wayland surface

 private:
  std::shared_ptr<detail::WindowState> state_;
};

struct WindowEvent {
  enum class Kind { close_requested, destroyed };
  Kind kind;
  Window window;
  bool close_prevented = false;
  void prevent_close() { close_prevented = true; }
};

// ---- Commands ------------------------------------------------------------------

namespace detail {
struct ChannelState;
struct CallState;
}  // namespace detail

class AppHandle;

// A channel that the page made and passed as an argument. Messages reach its
// `onmessage` in the order sent.
class Channel {
 public:
  explicit Channel(std::shared_ptr<detail::ChannelState> state);
  // False when the page is known to be gone; the message is then dropped.
  bool send(const Json& message) const;

 private:
  std::shared_ptr<detail::ChannelState> state_;
};

// One call of a command by the page. It is answered once; a call that is
// dropped unanswered is rejected with "command N was dropped".
class Invocation {
 public:
  explicit Invocation(std::shared_ptr<detail::CallState> state);
  Invocation(Invocation&&) noexcept;
  Invocation& operator=(Invocation&&) noexcept;
  ~Invocation();

  const std::string& name() const;
  const Json& arguments() const;
  const std::string& window_label() const;
  AppHandle app() const;

  // The argument's value, or the shell's argument error text.
  Result<std::string> text_argument(std::string_view key) const;
  Result<bool> bool_argument(std::string_view key) const;
  Result<Channel> channel_argument(std::string_view key) const;

  void resolve(const Json& value);
  void reject(const Json& value);
  // Still holds a call that has not been answered.
  explicit operator bool() const { return state_ != nullptr; }

 private:
  std::shared_ptr<detail::CallState> state_;
};

// ---- The application -----------------------------------------------------------

class AppHandle {
 public:
  explicit AppHandle(std::shared_ptr<detail::AppState> state);

  template <class F>
  Task<std::invoke_result_t<F>> spawn(F work) const {
    return runtime().spawn(std::move(work));
  }
  template <class F>
  Task<std::invoke_result_t<F>> spawn_blocking(F work) const {
    return runtime().spawn_blocking(std::move(work));
  }

  // On the main thread only.
  Result<Window> build_window(const WindowProperties& properties) const;
  // Waits for the main thread's answer; none when no such window exists.
  std::optional<Window> window(std::string_view label) const;

  // Queued for the event loop, which runs the clean-up and ends the process
  // with `code`; fails once the event loop has ended.
  Status request_exit(int code) const;
  // The clean-up before an exit, for a caller that ends the process itself.
  void clean_up() const;

  // The native folder picker, opened from the main thread over the window
  // with that native handle (none: no owner), starting in `start_folder`.
  // Waits for the user: never call it on the main thread. None when the user
  // picked nothing or the answer is not a local path.
  Result<std::optional<std::string>> pick_folder(std::optional<std::uintptr_t> owner,
                                                 const std::string& start_folder) const;

 private:
  Runtime& runtime() const;
  std::shared_ptr<detail::AppState> state_;
};

// Called on the main thread for each application command; true when it took
// the call (it then moves the invocation out and answers it), false when the
// name is not one of its commands.
using CommandHandler = std::function<bool(Invocation&)>;
// Called once on the main thread when the event loop runs, before any window.
using SetupHook = std::function<Status(AppHandle)>;
// Called on the main thread for every event of every window.
using WindowEventHandler = std::function<void(WindowEvent&)>;

class Application;

class Builder {
 public:
  Builder& dialogs();  // the native dialog facility
  Builder& commands(CommandHandler handler);
  Builder& setup(SetupHook hook);
  Builder& window_events(WindowEventHandler handler);
  // On the main thread. Fails when the toolkit cannot start (no display).
  Result<Application> build(ShellConfig config);

 private:
  bool dialogs_ = false;
  CommandHandler commands_;
  SetupHook setup_;
  WindowEventHandler window_events_;
};

class Application {
 public:
  explicit Application(std::shared_ptr<detail::AppState> state);
  AppHandle handle() const;
  // Runs the event loop on the calling (main) thread and ends the process:
  // with the code of an exit request, or 0 once the last window is gone.
  [[noreturn]] void run();

 private:
  std::shared_ptr<detail::AppState> state_;
};

}  // namespace shell
