// The page's calls and channels on the native side. Replies and channel
// messages go back as scripts run in the page, all through the main queue,
// so the page sees them in the order they were sent.
#include "shell/internal.hpp"

namespace shell {
namespace detail {
namespace {

// The key that marks an argument object as a channel; channel_argument reads its unsigned number
// as the channel's id.
constexpr std::string_view CHANNEL_MARK = "__shellChannel";

// dump(-1) gives compact JSON on one line, and invalid UTF-8 in a string is replaced rather than
// thrown as an error.
std::string as_script_value(const Json& value) {
  // ASCII only, so no line separator can end the script's string early.
  return value.dump(-1, ' ', true, Json::error_handler_t::replace);
}

// The page's reply call gets the call id, true for resolve or false for reject, and the value; for
// example, id 7 resolved with {"a":1} becomes reply(7,true,{"a":1}). The guard makes the script do
// nothing on a page without the bridge. The result of run_in_page is ignored, so a reply to a page
// that is gone is dropped.
void answer(CallState& call, bool resolved, const Json& value) {
  std::string script = "window.__SHELL__&&window.__SHELL__.__deliver.reply(" +
                       std::to_string(call.id) + "," + (resolved ? "true" : "false") + "," +
                       as_script_value(value) + ")";
  (void)run_in_page(*call.app, call.window, call.page, std::move(script));
}

// For example, call "open", key "path" and problem "is missing" give "command open: argument path
// is missing".
Error argument_error(const CallState& call, std::string_view key, std::string_view problem) {
  return error("command " + call.name + ": argument " + std::string(key) + " " +
               std::string(problem));
}

}  // namespace

// Refuses when the window is no longer alive, when it holds another page than the call's, or when
// the main queue is closed. The job checks the page again on the main thread because the view can
// go or the page change between posting and running.
bool run_in_page(AppState& app, const std::shared_ptr<WindowState>& window, std::uint64_t page,
                 std::string script) {
  if (!window->alive || window->page != page) return false;
  return app.main.post([window, page, script = std::move(script)] {
    if (window->view == nullptr || window->page != page) return;
    webkit_web_view_evaluate_javascript(window->view, script.data(),
                                        static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

// The name is copied first because the call is moved below and the not-found text still needs it.
void dispatch_call(std::shared_ptr<CallState> call) {
  std::string name = call->name;
  AppState& app = *call->app;
  if (is_builtin(name)) {
    // run_builtin gets both a reference to the state and the Invocation that owns it; answering
    // clears the Invocation's pointer, and this copy keeps the state alive.
    std::shared_ptr<CallState> kept = call;  // outlives the answer
    run_builtin(*kept, Invocation(std::move(call)));
    return;
  }
  Invocation invocation(std::move(call));
  // A handler that returns false may already have moved the invocation out; only a call still held
  // is rejected here. A handler that returns true without answering leaves the rejection to the
  // destructor.
  if (!app.commands || !app.commands(invocation)) {
    if (invocation) invocation.reject("Command " + name + " not found");
  }
}

}  // namespace detail

Channel::Channel(std::shared_ptr<detail::ChannelState> state) : state_(std::move(state)) {}

// Returns false when run_in_page refuses; the message is then lost.
bool Channel::send(const Json& message) const {
  const detail::ChannelState& channel = *state_;
  std::string script = "window.__SHELL__&&window.__SHELL__.__deliver.message(" +
                       std::to_string(channel.id) + "," + detail::as_script_value(message) + ")";
  return detail::run_in_page(*channel.app, channel.window, channel.page, std::move(script));
}

Invocation::Invocation(std::shared_ptr<detail::CallState> state) : state_(std::move(state)) {}
Invocation::Invocation(Invocation&&) noexcept = default;
// A call still held here is rejected as dropped before the other's call replaces it, so no call is
// silently lost.
Invocation& Invocation::operator=(Invocation&& other) noexcept {
  if (this != &other) {
    if (state_) reject("command " + state_->name + " was dropped");
    state_ = std::move(other.state_);
  }
  return *this;
}
// Moved-from and answered invocations hold no state and do nothing here.
Invocation::~Invocation() {
  if (state_) reject("command " + state_->name + " was dropped");
}

// These accessors dereference state_, so they expect a call that has not been answered or moved
// away.
const std::string& Invocation::name() const { return state_->name; }
const Json& Invocation::arguments() const { return state_->arguments; }
const std::string& Invocation::window_label() const { return state_->window->label; }
AppHandle Invocation::app() const { return AppHandle(state_->app); }

Result<std::string> Invocation::text_argument(std::string_view key) const {
  // find on JSON that is not an object returns end(), so non-object arguments read as a missing
  // key.
  auto found = state_->arguments.find(key);
  if (found == state_->arguments.end()) return detail::argument_error(*state_, key, "is missing");
  if (!found->is_string()) return detail::argument_error(*state_, key, "must be a text");
  return found->get<std::string>();
}

Result<bool> Invocation::bool_argument(std::string_view key) const {
  auto found = state_->arguments.find(key);
  if (found == state_->arguments.end()) return detail::argument_error(*state_, key, "is missing");
  if (!found->is_boolean()) return detail::argument_error(*state_, key, "must be a boolean");
  return found->get<bool>();
}

// For example, {"__shellChannel":3} gives channel 3, while a negative or fractional mark fails.
// The channel shares the call's window and page, so its messages stop once that page is replaced.
Result<Channel> Invocation::channel_argument(std::string_view key) const {
  auto found = state_->arguments.find(key);
  if (found == state_->arguments.end()) return detail::argument_error(*state_, key, "is missing");
  auto mark = found->is_object() ? found->find(detail::CHANNEL_MARK) : found->end();
  if (!found->is_object() || mark == found->end() || !mark->is_number_unsigned()) {
    return detail::argument_error(*state_, key, "must be a channel");
  }
  return Channel(std::make_shared<detail::ChannelState>(
      detail::ChannelState{state_->app, state_->window, state_->page, mark->get<std::uint64_t>()}));
}

void Invocation::resolve(const Json& value) {
  // exchange clears state_ before answering, so a second resolve or reject, or the destructor,
  // finds nothing: each call is answered once.
  if (auto call = std::exchange(state_, nullptr)) detail::answer(*call, true, value);
}

void Invocation::reject(const Json& value) {
  if (auto call = std::exchange(state_, nullptr)) detail::answer(*call, false, value);
}

}  // namespace shell
