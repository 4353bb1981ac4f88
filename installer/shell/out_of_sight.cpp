// Keeping a hidden window out of sight while its page renders. A web view
// that is not mapped gets no animation frames, so on X11 a hidden window
// stays mapped, at its place, but with an X11 shape that leaves it no pixel
// on the screen and no pointer input: that holds with or without a window
// manager or a compositor, where moving it off the screen or making it
// transparent does not. The toolkit is not told of the shape, so it goes on
// drawing. Wayland has no such shape, and a compositor shows, places and
// focuses every toplevel that is mapped: there the window is not mapped
// until it is shown, and its view waits on a stage (stage.cpp).
// clang-format off
#include <gdk/gdkx.h>
#include <X11/extensions/shape.h>
// clang-format on
#undef Status  // Xlib's macro; the shell's Status is meant below

#include <chrono>
#include <utility>

#include "shell/internal.hpp"

namespace shell::detail {
namespace {

// How long a window being shown waits for the window manager to bring it to
// its place before it shows where it is.
constexpr std::chrono::milliseconds ARRIVAL_LIMIT{500};

GdkWindow* x11_window(GtkWindow* window) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(window));
  return native != nullptr && GDK_IS_X11_WINDOW(native) ? native : nullptr;
}

void set_no_pixel(GtkWindow* window, bool none) {
  GdkWindow* native = x11_window(window);
  if (native == nullptr) return;
  Display* display = GDK_WINDOW_XDISPLAY(native);
  ::Window id = GDK_WINDOW_XID(native);
  for (int kind : {ShapeBounding, ShapeInput}) {
    if (none) {
      XShapeCombineRectangles(display, id, kind, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    } else {
      XShapeCombineMask(display, id, kind, 0, 0, None, ShapeSet);
    }
  }
  XFlush(display);
}

// Out of the taskbar and the pager, and never given the keys the user types
// elsewhere, while hidden.
void set_in_sight(GtkWindow* window, bool in_sight) {
  gtk_window_set_skip_taskbar_hint(window, !in_sight);
  gtk_window_set_skip_pager_hint(window, !in_sight);
  gtk_window_set_accept_focus(window, in_sight);
  gtk_window_set_focus_on_map(window, in_sight);
}

// Centred in the work area of the primary monitor, else the top left corner.
GdkPoint place_of(const WindowState& state) {
  if (!state.centered) return {0, 0};
  auto area = work_area(GTK_WIDGET(state.window));
  if (!area) return {0, 0};
  int width = 0, height = 0;
  gtk_window_get_size(state.window, &width, &height);
  return {area->x + (area->width - width) / 2, area->y + (area->height - height) / 2};
}

bool at_place(const WindowState& state) {
  GdkWindow* native = gtk_widget_get_window(GTK_WIDGET(state.window));
  if (native == nullptr) return false;
  int x = 0, y = 0;
  gdk_window_get_root_origin(native, &x, &y);  // asks the display server, frame included
  GdkPoint place = place_of(state);
  return x == place.x && y == place.y;
}

void present(GtkWindow* window) { gtk_window_present_with_time(window, GDK_CURRENT_TIME); }

// The pixels come first: a window in the taskbar, or with the keyboard,
// shows.
void reveal(WindowState& state) {
  state.arriving = false;
  set_no_pixel(state.window, false);
  set_in_sight(state.window, true);
  if (std::exchange(state.focus_on_arrival, false)) present(state.window);
}

gboolean on_configure(GtkWidget*, GdkEvent*, gpointer data) {
  auto& state = *static_cast<WindowState*>(data);
  if (state.arriving && at_place(state)) reveal(state);
  return FALSE;
}

// Shows the window where the window manager keeps it, if it never brought
// the window to its place.
void limit_arrival(WindowState& state) {
  auto* held = new std::weak_ptr<WindowState>(state.weak_from_this());
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(ARRIVAL_LIMIT.count()),
      [](gpointer data) -> gboolean {
        auto state = static_cast<std::weak_ptr<WindowState>*>(data)->lock();
        if (state && state->window != nullptr && state->arriving) reveal(*state);
        return G_SOURCE_REMOVE;
      },
      held, [](gpointer data) { delete static_cast<std::weak_ptr<WindowState>*>(data); });
}

}  // namespace

void map_out_of_sight(WindowState& state) {
  gtk_widget_realize(GTK_WIDGET(state.window));
  if (x11_window(state.window) == nullptr) return stage_view(state);
  set_in_sight(state.window, false);
  set_no_pixel(state.window, true);
  GdkPoint place = place_of(state);
  gtk_window_move(state.window, place.x, place.y);
  g_signal_connect(state.window, "configure-event", G_CALLBACK(on_configure), &state);
  gtk_widget_show(GTK_WIDGET(state.window));
}

void bring_into_sight(WindowState& state) {
  if (state.stage != nullptr) return show_from_stage(state);
  if (at_place(state)) return reveal(state);
  // Revealed once there, so that no frame shows on the way.
  state.arriving = true;
  GdkPoint place = place_of(state);
  gtk_window_move(state.window, place.x, place.y);
  limit_arrival(state);
}

void focus_window(WindowState& state) {
  if (state.arriving) {
    state.focus_on_arrival = true;
  } else {
    present(state.window);
  }
}

void put_out_of_sight(WindowState& state) {
  state.arriving = state.focus_on_arrival = false;
  if (state.stage != nullptr) return return_to_stage(state);
  set_in_sight(state.window, false);
  set_no_pixel(state.window, true);
}

void end_out_of_sight(WindowState& state) {
  if (state.stage != nullptr) gtk_widget_destroy(std::exchange(state.stage, nullptr));
}

}  // namespace shell::detail
