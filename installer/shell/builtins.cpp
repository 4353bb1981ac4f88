// The shell's built-in commands: a small catalogue by module, the check of a
// call against the configuration's grant list, and the commands' bodies.
// They run on the main thread, where the page's calls arrive.
#include <gdk/gdk.h>

#include <algorithm>

#include "shell/internal.hpp"

namespace shell {
namespace {

// Every app command is a plain query answered by app_query, so the same list fills both slots of
// its catalogue entry.
constexpr std::string_view APP_COMMANDS[] = {"app.name", "app.version", "app.identifier",
                                             "app.shell_version", "app.package"};
// The window names that window_query answers at once; WINDOW_COMMANDS adds the four actions that
// run_window_command handles.
constexpr std::string_view WINDOW_QUERIES[] = {
    "window.is_visible", "window.is_focused", "window.is_decorated",   "window.is_resizable",
    "window.title",      "window.inner_size", "window.outer_position", "window.scale_factor"};
constexpr std::string_view WINDOW_COMMANDS[] = {
    "window.is_visible",     "window.is_focused", "window.is_decorated",   "window.is_resizable",
    "window.title",          "window.inner_size", "window.outer_position", "window.scale_factor",
    "window.start_dragging", "window.show",       "window.hide",           "window.close"};
constexpr std::string_view DIALOG_COMMANDS[] = {"dialog.open", "dialog.message", "dialog.ask",
                                                "dialog.confirm"};

constexpr BuiltinModule CATALOGUE[] = {
    {"app", APP_COMMANDS, APP_COMMANDS},
    {"window", WINDOW_COMMANDS, WINDOW_QUERIES},
    {"dialog", DIALOG_COMMANDS, DIALOG_COMMANDS},
};

constexpr std::string_view SHELL_VERSION = "1.0.0";

// "*" admits any label; an empty pattern list admits none.
bool label_matches(const std::vector<std::string>& patterns, std::string_view label) {
  return std::any_of(patterns.begin(), patterns.end(), [&](const std::string& pattern) {
    return pattern == "*" || pattern == label;
  });
}

// For example, 1.2.3 with pre-release "rc.1" and build "7" gives "1.2.3-rc.1+7"; each empty part
// is left out along with its separator.
std::string version_text(const SemanticVersion& version) {
  std::string text = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                     std::to_string(version.patch);
  if (!version.pre_release.empty()) text += "-" + std::string(version.pre_release);
  if (!version.build.empty()) text += "+" + std::string(version.build);
  return text;
}

// Null for any name outside this group, so run_builtin goes on to the next group.
std::optional<Json> app_query(const ShellConfig& config, std::string_view name) {
  if (name == "app.name") return config.product_name;
  if (name == "app.version") return config.version;
  if (name == "app.identifier") return config.identifier;
  if (name == "app.shell_version") return SHELL_VERSION;
  if (name == "app.package") {
    return Json{{"name", config.package.name},
                {"version", version_text(config.package.version)},
                {"authors", config.package.authors},
                {"description", config.package.description},
                {"packageName", config.package.package_name}};
  }
  return std::nullopt;
}

std::optional<Json> window_query(GtkWindow* window, const detail::WindowState& state,
                                 std::string_view name) {
  // Size, position and scale are read on every call, whatever the name.
  int width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  // Visibility comes from the shell's own flag, because a hidden window may still be mapped.
  if (name == "window.is_visible") return state.shown;
  if (name == "window.is_focused") return static_cast<bool>(gtk_window_is_active(window));
  if (name == "window.is_decorated") return static_cast<bool>(gtk_window_get_decorated(window));
  if (name == "window.is_resizable") return static_cast<bool>(gtk_window_get_resizable(window));
  if (name == "window.title") return std::string(gtk_window_get_title(window) ?: "");
  // Logical sizes are scaled to device pixels: 800 by 600 at scale 2 gives 1600 by 1200.
  if (name == "window.inner_size")
    return Json{{"width", width * scale}, {"height", height * scale}};
  if (name == "window.outer_position") return Json{{"x", x * scale}, {"y", y * scale}};
  if (name == "window.scale_factor") return scale;
  return std::nullopt;
}

// A drag that follows the pointer while the primary button stays down.
void start_dragging(GtkWindow* window) {
  // Without a seat or a pointer nothing happens, and the call is still resolved with null.
  GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(GTK_WIDGET(window)));
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (pointer == nullptr) return;
  GdkModifierType buttons{};
  gdk_device_get_state(pointer, gtk_widget_get_window(GTK_WIDGET(window)), nullptr, &buttons);
  if ((buttons & GDK_BUTTON1_MASK) == 0) return;  // released before the call arrived
  int x = 0, y = 0;
  // The pointer's screen position is where the move drag with button 1 begins.
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(window, 1, x, y, GDK_CURRENT_TIME);
}

std::string text_of(const Json& arguments, const char* key) {
  auto found = arguments.find(key);
  // A missing or non-string argument becomes the empty string.
  return found != arguments.end() && found->is_string() ? found->get<std::string>() : "";
}

void run_dialog(GtkWindow* window, const std::string& name, Invocation call) {
  const Json& arguments = call.arguments();
  // The invocation is moved into shared ownership so the dialog callback can hold it until the
  // user answers.
  auto held = std::make_shared<Invocation>(std::move(call));
  if (name == "dialog.open") {
    auto directory = arguments.find("directory");
    // Only a boolean true picks folders; a missing or non-boolean value opens a file picker.
    bool folders =
        directory != arguments.end() && directory->is_boolean() && directory->get<bool>();
    detail::open_folder_picker(
        window, text_of(arguments, "defaultPath"), folders,
        [held](std::optional<std::string> path) { held->resolve(path ? Json(*path) : Json()); });
    return;
  }
  // Every dialog name except dialog.message asks a yes/no question and resolves with the answer; a
  // message resolves with null.
  bool question = name != "dialog.message";
  detail::open_message_dialog(
      window, text_of(arguments, "message"), question,
      [held, question](bool yes) { held->resolve(question ? Json(yes) : Json()); });
}

void run_window_command(detail::WindowState& state, const std::string& name, Invocation call) {
  // At most one of these names matches, and the Status from show and hide is discarded. The call
  // resolves with null in every case.
  if (name == "window.start_dragging") start_dragging(state.window);
  if (name == "window.show") (void)detail::show_window(state);
  if (name == "window.hide") (void)detail::hide_window(state);
  if (name == "window.close") gtk_window_close(state.window);
  call.resolve(Json());
}

}  // namespace

std::span<const BuiltinModule> builtin_catalogue() { return CATALOGUE; }

namespace detail {

// Only each module's full command list is searched, so window actions such as window.close count
// as built-ins.
bool is_builtin(std::string_view name) {
  return std::any_of(std::begin(CATALOGUE), std::end(CATALOGUE), [&](const BuiltinModule& module) {
    return std::find(module.commands.begin(), module.commands.end(), name) != module.commands.end();
  });
}

bool granted(const std::vector<Grant>& grants, std::string_view command,
             std::string_view window_label, bool local_origin) {
  // A grant admits the call when its command matches exactly, the label matches its window or
  // webview patterns, and it is not local_only or the origin is local. For example, a local_only
  // grant refuses the same call from a remote origin.
  return std::any_of(grants.begin(), grants.end(), [&](const Grant& grant) {
    bool labelled =
        label_matches(grant.windows, window_label) || label_matches(grant.webviews, window_label);
    return grant.command == command && labelled && (local_origin || !grant.local_only);
  });
}

void run_builtin(const CallState& call, Invocation invocation) {
  const AppState& app = *call.app;
  // The grant check comes first, so a refused call never touches the window or the configuration.
  if (!granted(app.config.grants, call.name, call.window->label, call.local_origin)) {
    invocation.reject("Command " + call.name + " not allowed by ACL");
    return;
  }
  GtkWindow* window = call.window->window;
  if (window == nullptr) {
    invocation.reject("the window is gone");
    return;
  }
  // The groups are tried in order: app queries, then window queries, then dialogs, and anything
  // left is a window action.
  if (auto value = app_query(app.config, call.name)) return invocation.resolve(*value);
  if (auto value = window_query(window, *call.window, call.name)) return invocation.resolve(*value);
  if (call.name.starts_with("dialog.")) {
    // Dialogs run only when the dialog facility has been registered.
    if (!app.dialogs) return invocation.reject("the dialog facility is not registered");
    return run_dialog(window, call.name, std::move(invocation));
  }
  run_window_command(*call.window, call.name, std::move(invocation));
}

}  // namespace detail
}  // namespace shell
