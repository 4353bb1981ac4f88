// Windows with one web view each. A window built hidden is kept out of sight
// (out_of_sight.cpp) while its page goes on rendering until it is shown.
#include <gdk/gdkwayland.h>
#include <gdk/gdkx.h>
#undef Status  // Xlib's macro; the shell's Status is meant below

#include <algorithm>
#include <cstdio>

#include "shell/internal.hpp"

namespace shell {
namespace detail {
namespace {

// Scales each 0–255 channel into GDK's 0.0–1.0 range, alpha included; a red of 128, for example,
// becomes 128 / 255 ≈ 0.502.
GdkRGBA to_gdk(const Rgba& colour) {
  return GdkRGBA{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                 colour.alpha / 255.0};
}

// Colours the window through a CSS rule at application priority, so it wins over the theme's
// window background; red 255, green 0, blue 0, alpha 128 gives "rgba(255,0,0,0.502)". Once the
// provider is added, the style context holds it, so dropping the local reference at the end leaves
// the rule in place.
void paint_background(GtkWidget* window, const Rgba& colour) {
  char css[96];
  std::snprintf(css, sizeof css, "window { background-color: rgba(%u,%u,%u,%.3f); }", colour.red,
                colour.green, colour.blue, colour.alpha / 255.0);
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, css, -1, nullptr);
  gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// Each view gets its own web context. With a data directory, the site data and the cache persist
// there; without one, the data manager is ephemeral and nothing outlives the context. The shell's
// schemes are registered on this context, because a scheme applies only to the context it is
// registered on.
WebKitWebContext* make_context(const std::shared_ptr<AppState>& app,
                               const std::optional<std::string>& data_dir) {
  WebKitWebsiteDataManager* data =
      data_dir ? webkit_website_data_manager_new("base-data-directory", data_dir->c_str(),
                                                 "base-cache-directory", data_dir->c_str(), nullptr)
               : webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  register_schemes(context, app);
  return context;
}

WebKitUserContentManager* make_content(const ShellConfig& config) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The shell's scripts go into its own pages alone.
  std::string page_pattern = std::string(PAGE_ORIGIN) + "/*";
  const char* const page_only[] = {page_pattern.c_str(), nullptr};
  for (std::size_t i = 0; i < config.global_scripts.size(); ++i) {
    if (i == 0 && !config.global_shell_object) continue;  // the bridge is the first
    // webkit_user_script_new takes a NUL-terminated C string, hence the copy.
    std::string source(config.global_scripts[i]);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, page_only, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  return content;
}

// The callback data is the WindowState pointer passed in connect. This function reaches the
// AppState through the state's weak reference.
AppState& app_of(gpointer data) { return *static_cast<WindowState*>(data)->app.lock(); }

// Recovers the owning shared_ptr for a raw callback pointer by searching app.windows. It returns
// nullptr once on_destroy has erased the state, so a late signal does nothing.
std::shared_ptr<WindowState> shared_of(gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  for (auto& window : app_of(data).windows) {
    if (window.get() == state) return window;
  }
  return nullptr;
}

void report(AppState& app, WindowEvent& event) {
  if (app.window_events) app.window_events(event);
}

// Asks the listeners whether the close may go ahead. Returning TRUE stops GTK's default handler,
// so the window stays when a listener sets close_prevented. A state that is no longer listed lets
// the close proceed.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto state = shared_of(data);
  if (!state) return FALSE;
  WindowEvent event{WindowEvent::Kind::close_requested, Window(state)};
  report(app_of(data), event);
  return event.close_prevented ? TRUE : FALSE;
}

// The raw pointers are cleared first, so that any later call through Window finds the window gone.
// The local shared_ptr keeps the state alive after the erase, through end_out_of_sight and the
// destroyed event. When the last window goes, the GTK main loop ends.
void on_destroy(GtkWidget*, gpointer data) {
  auto state = shared_of(data);
  if (!state) return;
  AppState& app = app_of(data);
  state->alive = false;
  state->window = nullptr;
  state->view = nullptr;
  std::erase(app.windows, state);
  end_out_of_sight(*state);
  WindowEvent event{WindowEvent::Kind::destroyed, Window(state)};
  report(app, event);
  if (app.windows.empty()) gtk_main_quit();
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent load, gpointer data) {
  // Raises page by one each time a load reaches the commit stage, so a first load followed by one
  // reload adds 2.
  if (load == WEBKIT_LOAD_COMMITTED) ++static_cast<WindowState*>(data)->page;
}

bool is_page_address(const char* uri) {
  // Requires the slash after PAGE_ORIGIN, so an address that merely extends the origin's text with
  // other characters does not count as the shell's page.
  return uri != nullptr && std::string_view(uri).starts_with(std::string(PAGE_ORIGIN) + "/");
}

gboolean refuse(WebKitPolicyDecision* decision) {
  // Returning TRUE tells WebKit the decision has been handled; here it is ignored.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The window shows its own pages only: a link followed or a file dropped on
// it never brings other content under the bridge. And the page origin is
// never shown inside a frame: the engine does not apply "frame-ancestors" to
// a custom scheme, so the shell refuses it itself.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) return refuse(decision);
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
        WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    // "about:" addresses such as about:blank may load. Any other navigation off the page origin is
    // ignored, while FALSE leaves the decision to WebKit's default.
    bool empty_frame = uri != nullptr && std::string_view(uri).starts_with("about:");
    return is_page_address(uri) || empty_frame ? FALSE : refuse(decision);
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  // Only the top-level document may come from the page origin. Every other response from it is
  // refused.
  if (webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  const char* uri =
      webkit_uri_response_get_uri(webkit_response_policy_decision_get_response(response));
  return is_page_address(uri) ? refuse(decision) : FALSE;
}

// A Wayland compositor that offers to draw frames draws one around every
// window that does not say it draws its own, an undecorated one included.
void refuse_compositor_frame(GtkWindow* window) {
  // A GdkWindow exists only after realize. On X11, nothing further is done.
  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  if (GDK_IS_WAYLAND_WINDOW(native)) gdk_wayland_window_announce_csd(native);
}

GtkWindow* make_window(const WindowProperties& properties) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window, properties.title.c_str());
  gtk_window_set_default_size(window, properties.width, properties.height);
  gtk_window_set_resizable(window, properties.resizable);
  gtk_window_set_decorated(window, properties.decorations);
  // The window announces that it draws its own frame only when it is undecorated.
  if (!properties.decorations) refuse_compositor_frame(window);
  if (properties.background) paint_background(GTK_WIDGET(window), *properties.background);
  return window;
}

WebKitWebView* make_view(const std::shared_ptr<AppState>& app, const WindowProperties& properties) {
  WebKitWebContext* context = make_context(app, properties.data_dir);
  WebKitUserContentManager* content = make_content(app->config);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  // The view keeps the context and the content manager it was built with, so these references can
  // be released.
  g_object_unref(content);
  g_object_unref(context);
  if (properties.webview_background) {
    GdkRGBA colour = to_gdk(*properties.webview_background);
    // Sets the colour the view paints behind or before its page.
    webkit_web_view_set_background_color(view, &colour);
  }
  return view;
}

// Every handler receives the raw WindowState pointer and resolves it through app.windows. For this
// reason, build_window lists the state before it connects the handlers.
void connect(WindowState& state) {
  g_signal_connect(state.window, "delete-event", G_CALLBACK(on_delete), &state);
  g_signal_connect(state.window, "destroy", G_CALLBACK(on_destroy), &state);
  g_signal_connect(state.view, "load-changed", G_CALLBACK(on_load_changed), &state);
  g_signal_connect(state.view, "decide-policy", G_CALLBACK(on_decide_policy), &state);
}

}  // namespace

Result<Window> build_window(const std::shared_ptr<AppState>& app,
                            const WindowProperties& properties) {
  // A duplicate label is refused before anything is created.
  if (!app->main.on_main_thread()) return error("windows are built on the main thread");
  auto same = [&](const auto& window) { return window->label == properties.label; };
  if (std::any_of(app->windows.begin(), app->windows.end(), same)) {
    return error("a window labelled " + properties.label + " exists already");
  }
  auto state = std::make_shared<WindowState>();
  state->label = properties.label;
  state->app = app;
  state->centered = properties.centered;
  state->window = make_window(properties);
  state->view = make_view(app, properties);
  gtk_container_add(GTK_CONTAINER(state->window), GTK_WIDGET(state->view));
  // The view is shown and the window is put out of sight before the page is loaded, so the page
  // renders whether or not the window is ever shown.
  gtk_widget_show(GTK_WIDGET(state->view));
  app->windows.push_back(state);
  connect(*state);
  map_out_of_sight(*state);
  if (properties.visible) (void)show_window(*state);
  std::string address = std::string(PAGE_ORIGIN) + "/" + properties.page;
  webkit_web_view_load_uri(state->view, address.c_str());
  return Window(state);
}

// Uses the primary monitor, falling back to the first one, and gives nullopt when the display
// reports neither.
std::optional<GdkRectangle> work_area(GtkWidget* widget) {
  GdkDisplay* display = gtk_widget_get_display(widget);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return std::nullopt;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  return area;
}

// Calling this twice is harmless: a second show succeeds without doing anything. The flag is set
// before bring_into_sight.
Status show_window(WindowState& state) {
  if (state.window == nullptr) return error("the window is gone");
  if (state.shown) return {};
  state.shown = true;
  bring_into_sight(state);
  return {};
}

// This mirrors show_window, so hiding a hidden window succeeds and changes nothing.
Status hide_window(WindowState& state) {
  if (state.window == nullptr) return error("the window is gone");
  if (!state.shown) return {};
  state.shown = false;
  put_out_of_sight(state);
  return {};
}

// Gives the XID on X11 and the wl_surface pointer as an integer on Wayland. An unrealized window,
// or any other backend, gives nullopt.
std::optional<std::uintptr_t> native_handle_of(GtkWindow* window) {
  GdkWindow* native = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (native == nullptr) return std::nullopt;
  if (GDK_IS_X11_WINDOW(native)) return gdk_x11_window_get_xid(native);
  if (GDK_IS_WAYLAND_WINDOW(native)) {
    return reinterpret_cast<std::uintptr_t>(gdk_wayland_window_get_wl_surface(native));
  }
  return std::nullopt;
}

GtkWindow* window_with_handle(AppState& app, std::uintptr_t handle) {
  for (auto& state : app.windows) {
    // A nullopt never equals a handle, so an unrealized window never matches.
    if (native_handle_of(state->window) == handle) return state->window;
  }
  return nullptr;
}

std::shared_ptr<WindowState> window_state_of(WebKitWebView* view, AppState& app) {
  for (auto& state : app.windows) {
    if (state->view == view) return state;
  }
  return nullptr;
}

void destroy_all_windows(AppState& app) {
  // The loop walks a copy because each destroy runs on_destroy, which erases from app.windows and
  // quits the main loop after the last window.
  auto windows = app.windows;
  for (auto& state : windows) {
    if (state->window != nullptr) gtk_widget_destroy(GTK_WIDGET(state->window));
  }
}

}  // namespace detail

Window::Window(std::shared_ptr<detail::WindowState> state) : state_(std::move(state)) {}

const std::string& Window::label() const { return state_->label; }

namespace {

// Runs `request` on the main thread: at once there, else queued.
Status request_on_main(const std::shared_ptr<detail::WindowState>& state,
                       std::function<Status(detail::WindowState&)> request) {
  // On the main thread, the request runs and its Status is returned. Elsewhere, the request is
  // posted and success is returned at once, so the request's own error is dropped. The posted
  // lambda holds the shared state until it runs.
  auto app = state->app.lock();
  if (!app) return error(std::string(detail::LOOP_ENDED));
  if (app->main.on_main_thread()) return request(*state);
  if (!app->main.post([state, request = std::move(request)] { (void)request(*state); })) {
    return error(std::string(detail::LOOP_ENDED));
  }
  return {};
}

template <class T>
Result<T> query_window(const std::shared_ptr<detail::WindowState>& state,
                       std::function<Result<T>(detail::WindowState&)> query) {
  auto app = state->app.lock();
  if (!app) return error(std::string(detail::LOOP_ENDED));
  // The check that the window is gone runs inside the queued function, on the main thread, where
  // on_destroy clears the window.
  return detail::query_main<T>(app->main, [state, query = std::move(query)]() -> Result<T> {
    if (state->window == nullptr) return error("the window is gone");
    return query(*state);
  });
}

}  // namespace

// Called off the main thread, this reports success before the window is actually shown.
Status Window::show() const { return request_on_main(state_, detail::show_window); }

Status Window::focus() const {
  return request_on_main(state_, [](detail::WindowState& state) -> Status {
    // request_on_main does not check for a destroyed window, so this request does it itself.
    if (state.window == nullptr) return error("the window is gone");
    detail::focus_window(state);
    return {};
  });
}

Result<bool> Window::is_visible() const {
  // Reports the shown flag, which follows show and hide requests.
  return query_window<bool>(state_,
                            [](detail::WindowState& state) -> Result<bool> { return state.shown; });
}

Result<std::uintptr_t> Window::native_handle() const {
  return query_window<std::uintptr_t>(state_,
                                      [](detail::WindowState& state) -> Result<std::uintptr_t> {
                                        auto handle = detail::native_handle_of(state.window);
                                        // This error is returned for an unrealized window, or for
                                        // a backend that is neither X11 nor Wayland.
                                        if (!handle) return error("no native window");
                                        return *handle;
                                      });
}

}  // namespace shell
