// What the shell's own files share: the application's state, the queue of
// work for the main thread, windows, calls and channels. Not for the program.
#pragma once

#include <webkit2/webkit2.h>

#include <atomic>
#include <deque>
#include <optional>
#include <thread>

#include "shell/shell.hpp"

namespace shell::detail {

// Work handed to the main thread, carried out in the order posted.
class MainQueue {
 public:
  void bind_to_this_thread() { main_ = std::this_thread::get_id(); }
  bool on_main_thread() const { return std::this_thread::get_id() == main_; }
  // False, and the job dropped, once the event loop has ended.
  bool post(std::function<void()> job);
  // The event loop has ended: pending jobs are dropped, later posts fail.
  void close();

 private:
  static gboolean dispatch(gpointer queue);
  std::mutex mutex_;
  std::deque<std::function<void()>> jobs_;
  bool open_ = true;
  bool scheduled_ = false;
  std::thread::id main_;
};

inline constexpr std::string_view LOOP_ENDED = "the event loop has ended";

// An answer that the main thread gives later. Whoever holds the Answer must
// give it; an Answer dropped unanswered gives the loop's end as its error.
template <class T>
class Answer {
 public:
  struct Slot {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<Result<T>> value;
  };
  Answer() : slot_(std::make_shared<Slot>()) {}
  Answer(Answer&&) noexcept = default;
  Answer& operator=(Answer&&) noexcept = default;
  ~Answer() {
    if (slot_) give(error(std::string(LOOP_ENDED)));
  }
  void give(Result<T> value) {
    auto slot = std::exchange(slot_, nullptr);
    if (!slot) return;
    std::lock_guard lock(slot->mutex);
    if (!slot->value) slot->value.emplace(std::move(value));
    slot->given.notify_all();
  }
  std::shared_ptr<Slot> slot() const { return slot_; }

  static Result<T> await(const std::shared_ptr<Slot>& slot) {
    std::unique_lock lock(slot->mutex);
    slot->given.wait(lock, [&] { return slot->value.has_value(); });
    return std::move(*slot->value);
  }

 private:
  std::shared_ptr<Slot> slot_;
};

// Hands `start` an Answer on the main thread and waits for it to be given.
template <class T>
Result<T> ask_main(MainQueue& queue, std::function<void(std::shared_ptr<Answer<T>>)> start) {
  auto answer = std::make_shared<Answer<T>>();
  auto slot = answer->slot();
  if (queue.on_main_thread()) {
    start(std::move(answer));
  } else if (!queue.post(
                 [answer, start = std::move(start)]() mutable { start(std::move(answer)); })) {
    return error(std::string(LOOP_ENDED));
  }
  return Answer<T>::await(slot);
}

// A query that the main thread answers at once.
template <class T>
Result<T> query_main(MainQueue& queue, std::function<Result<T>()> query) {
  if (queue.on_main_thread()) return query();
  return ask_main<T>(queue, [query = std::move(query)](std::shared_ptr<Answer<T>> answer) {
    answer->give(query());
  });
}

struct WindowState : std::enable_shared_from_this<WindowState> {
  std::string label;
  std::weak_ptr<AppState> app;
  // Main thread only; null once the window is gone.
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GtkWidget* stage = nullptr;  // where the view waits while the window is hidden
  bool shown = false;
  bool centered = false;
  bool arriving = false;  // shown, and revealed once at its place
  bool focus_on_arrival = false;
  // Read from any thread: a page that has gone takes no more messages.
  std::atomic<bool> alive{true};
  std::atomic<std::uint64_t> page{0};  // counts the pages committed in the view
};

struct AppState {
  ShellConfig config;
  bool dialogs = false;
  CommandHandler commands;
  SetupHook setup;
  WindowEventHandler window_events;
  MainQueue main;
  std::vector<std::shared_ptr<WindowState>> windows;  // main thread only
  // Made on first use, by whichever thread comes first: reached through runtime_of.
  std::once_flag runtime_made;
  std::unique_ptr<Runtime> runtime;
};

Runtime& runtime_of(AppState& app);

struct CallState {
  std::uint64_t id = 0;
  std::string name;
  Json arguments;
  std::shared_ptr<AppState> app;
  std::shared_ptr<WindowState> window;
  std::uint64_t page = 0;
  bool local_origin = false;
};

struct ChannelState {
  std::shared_ptr<AppState> app;
  std::shared_ptr<WindowState> window;
  std::uint64_t page = 0;
  std::uint64_t id = 0;
};

// Runs a script in the page of that window, if it is still the same page.
// False when the loop or the page is known to be gone.
bool run_in_page(AppState& app, const std::shared_ptr<WindowState>& window, std::uint64_t page,
                 std::string script);

// Hands a page's call to a built-in command or to the program's handler.
void dispatch_call(std::shared_ptr<CallState> call);

// A call as the page posts it: {"id": n, "name": text, "args": object}.
struct CallMessage {
  std::uint64_t id = 0;
  std::string name;
  Json arguments;
};
// Arrays and objects nested in a call, its own object included: far more
// than a call needs, and little stack for the recursion of a copy.
inline constexpr std::size_t MAX_CALL_DEPTH = 128;
// The one JSON value of the text; none when it is not JSON or nests more
// than `max_depth` arrays and objects inside each other.
std::optional<Json> parse_json(std::string_view text, std::size_t max_depth);
// The call in a bridge request's body; none when it is malformed.
std::optional<CallMessage> read_call_message(std::string_view body);

// Built-in commands: whether the name is one, whether the grant admits the
// call, and running it.
bool is_builtin(std::string_view name);
bool granted(const std::vector<Grant>& grants, std::string_view command,
             std::string_view window_label, bool local_origin);
void run_builtin(const CallState& call, Invocation invocation);

// The custom schemes of a web context: the page origin and the bridge.
void register_schemes(WebKitWebContext* context, const std::shared_ptr<AppState>& app);

// What the page origin answers for a path: the asset decoded in full, its
// type from its name, and for a page its policy; 404 and nothing else for an
// unknown key.
struct AssetResponse {
  unsigned status = 404;
  std::string content_type = "text/plain";
  std::string body;
  std::optional<std::string> policy;  // "Content-Security-Policy"
};
AssetResponse asset_response(const ShellConfig& config, std::string_view key);

// The whole body of a Brotli stream; an error for a broken one.
Result<std::string> brotli_decode(std::span<const std::uint8_t> stream);

// The policy as sent, and with the additions for one HTML page (its nonce
// placeholders replaced in `page` itself).
std::string policy_text(const ContentSecurityPolicy& policy);
ContentSecurityPolicy policy_for_page(const ShellConfig& config, std::string_view key,
                                      std::string& page);

// Windows.
Result<Window> build_window(const std::shared_ptr<AppState>& app,
                            const WindowProperties& properties);
// The X11 window id, or on Wayland the surface; none on another backend.
std::optional<std::uintptr_t> native_handle_of(GtkWindow* window);
GtkWindow* window_with_handle(AppState& app, std::uintptr_t handle);
void destroy_all_windows(AppState& app);
std::shared_ptr<WindowState> window_state_of(WebKitWebView* view, AppState& app);
Status show_window(WindowState& window);
Status hide_window(WindowState& window);
// The work area of the primary monitor (else the first) of the widget's
// display; none without a monitor.
std::optional<GdkRectangle> work_area(GtkWidget* widget);

// A window built hidden shows nothing and takes no input or keyboard focus,
// while its page renders: on X11 it is mapped at its place without a pixel,
// elsewhere its view waits in an offscreen window and the window itself is
// not mapped. Shown, it is revealed at its place, and a focus asked for on
// the way comes then. What keeps it hidden goes when the window is destroyed.
void map_out_of_sight(WindowState& window);
void bring_into_sight(WindowState& window);
void focus_window(WindowState& window);
void put_out_of_sight(WindowState& window);
void end_out_of_sight(WindowState& window);

// The view's stage: an offscreen window that it renders in, as on the
// screen, while its own window is not mapped.
void stage_view(WindowState& window);
void show_from_stage(WindowState& window);
void return_to_stage(WindowState& window);

// The native dialogs, on the main thread; each gives its answer later.
void open_folder_picker(GtkWindow* owner, const std::string& start_folder, bool folders,
                        std::function<void(std::optional<std::string>)> picked);
void open_message_dialog(GtkWindow* owner, const std::string& text, bool question,
                         std::function<void(bool)> answered);

// The clean-up before the process ends: the windows, then the engine's
// helper processes, which would outlive this one.
void clean_up(AppState& app);
void end_engine_processes();

// A web view whose engine cannot start ends the application as a setup that
// failed, with the clean-up of an exit (engine_failure.cpp).
void watch_engine_failure(const std::shared_ptr<AppState>& app);

}  // namespace shell::detail
