// The application: built from the configuration and the program's
// registrations, it runs the toolkit's event loop on the main thread and
// ends the process when an exit is asked for or the last window is gone.
#include <cstdlib>

#include "platform/os.hpp"
#include "shell/internal.hpp"

namespace shell {
namespace detail {
namespace {

void set_default_icon(const WindowIcon& icon) {
  if (icon.width == 0 || icon.rgba.size() != std::size_t{icon.width} * icon.height * 4) return;
  GBytes* pixels = g_bytes_new_static(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* image =
      gdk_pixbuf_new_from_bytes(pixels, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon.width),
                                static_cast<int>(icon.height), static_cast<int>(icon.width * 4));
  gtk_window_set_default_icon(image);
  g_object_unref(image);
  g_bytes_unref(pixels);
}

gboolean run_setup_hook(gpointer data) {
  auto& app = *static_cast<std::shared_ptr<AppState>*>(data);
  if (app->setup) {
    Status prepared = app->setup(AppHandle(app));
    if (!prepared) os::fatal("Failed to setup app: " + prepared.error());
  }
  return G_SOURCE_REMOVE;
}

}  // namespace

Runtime& runtime_of(AppState& app) {
  std::call_once(app.runtime_made, [&] { app.runtime = std::make_unique<Runtime>(); });
  return *app.runtime;
}

// Also off the main thread (an ending signal's): the runtime is taken
// through its once flag, never read while another thread may make it.
void clean_up(AppState& app) {
  runtime_of(app).shutdown();
  if (app.main.on_main_thread()) destroy_all_windows(app);
  end_engine_processes();
  std::fflush(nullptr);
}

}  // namespace detail

// ---- Builder --------------------------------------------------------------------

Builder& Builder::dialogs() {
  dialogs_ = true;
  return *this;
}
Builder& Builder::commands(CommandHandler handler) {
  commands_ = std::move(handler);
  return *this;
}
Builder& Builder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
Builder& Builder::window_events(WindowEventHandler handler) {
  window_events_ = std::move(handler);
  return *this;
}

Result<Application> Builder::build(ShellConfig config) {
  if (config.assets == nullptr) return error("the configuration has no asset store");
  // X11 first where there is an X display, as beside a Wayland compositor
  // (XWayland): a window is hidden, placed and owned there as nowhere else.
  // GDK_BACKEND, when set, still decides.
  gdk_set_allowed_backends("x11,*");
  if (!gtk_init_check(nullptr, nullptr))
    return error("failed to initialise GTK: cannot open a display");
  // Windows without a title of their own, such as the folder picker, take
  // the application's name rather than the program file's.
  g_set_application_name(config.product_name.c_str());
  auto app = std::make_shared<detail::AppState>();
  app->config = std::move(config);
  app->dialogs = dialogs_;
  app->commands = std::move(commands_);
  app->setup = std::move(setup_);
  app->window_events = std::move(window_events_);
  app->main.bind_to_this_thread();
  detail::watch_engine_failure(app);
  detail::set_default_icon(app->config.default_window_icon);
  return Application(std::move(app));
}

// ---- Application ----------------------------------------------------------------

Application::Application(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

AppHandle Application::handle() const { return AppHandle(state_); }

void Application::run() {
  g_idle_add(detail::run_setup_hook, &state_);
  gtk_main();
  // The last window is gone.
  state_->main.close();
  detail::clean_up(*state_);
  os::exit_process(0);
}

// ---- AppHandle ------------------------------------------------------------------

AppHandle::AppHandle(std::shared_ptr<detail::AppState> state) : state_(std::move(state)) {}

Runtime& AppHandle::runtime() const { return detail::runtime_of(*state_); }

Result<Window> AppHandle::build_window(const WindowProperties& properties) const {
  return detail::build_window(state_, properties);
}

std::optional<Window> AppHandle::window(std::string_view label) const {
  auto state = state_;
  std::string wanted(label);
  auto found = detail::query_main<std::optional<Window>>(
      state_->main, [state, wanted]() -> Result<std::optional<Window>> {
        for (auto& window : state->windows) {
          if (window->label == wanted) return std::optional<Window>(Window(window));
        }
        return std::optional<Window>();
      });
  return found ? std::move(found).value() : std::nullopt;
}

Status AppHandle::request_exit(int code) const {
  auto state = state_;
  bool queued = state_->main.post([state, code] {
    state->main.close();
    detail::clean_up(*state);
    os::exit_process(code);
  });
  if (!queued) return error(std::string(detail::LOOP_ENDED));
  return {};
}

void AppHandle::clean_up() const { detail::clean_up(*state_); }

Result<std::optional<std::string>> AppHandle::pick_folder(std::optional<std::uintptr_t> owner,
                                                          const std::string& start_folder) const {
  using Picked = std::optional<std::string>;
  if (!state_->dialogs) return error("the dialog facility is not registered");
  if (state_->main.on_main_thread())
    return error("the folder picker is not opened on the main thread");
  auto state = state_;
  return detail::ask_main<Picked>(
      state_->main, [state, owner, start_folder](std::shared_ptr<detail::Answer<Picked>> answer) {
        GtkWindow* parent = owner ? detail::window_with_handle(*state, *owner) : nullptr;
        detail::open_folder_picker(parent, start_folder, true,
                                   [answer](Picked path) { answer->give(std::move(path)); });
      });
}

}  // namespace shell
