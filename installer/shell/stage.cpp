// The stage of a hidden window's web view where the window itself cannot
// be mapped out of sight (Wayland): an offscreen window of the toolkit's,
// in which the view is mapped and renders its page as it would on the
// screen, while the compositor knows nothing of the window. Shown, the
// window takes its view back and is mapped with the page already drawn.
#include "shell/internal.hpp"

namespace shell::detail {
namespace {

// Moved while realized, the view keeps what it has drawn: taken out of its
// window and put into another, it would be unrealized and show nothing
// until its page changed again. The toolkit's reparent is the one call
// that moves it realized.
void move_view(WebKitWebView* view, GtkWidget* into) {
  gtk_widget_realize(into);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_reparent(GTK_WIDGET(view), into);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// An offscreen window takes the size of what it holds.
void hold_size(WebKitWebView* view, int width, int height) {
  gtk_widget_set_size_request(GTK_WIDGET(view), width, height);
}

}  // namespace

void stage_view(WindowState& state) {
  state.stage = gtk_offscreen_window_new();
  int width = 0, height = 0;
  gtk_window_get_default_size(state.window, &width, &height);
  hold_size(state.view, width, height);
  move_view(state.view, state.stage);
  gtk_widget_show(state.stage);
}

void show_from_stage(WindowState& state) {
  move_view(state.view, GTK_WIDGET(state.window));
  hold_size(state.view, -1, -1);
  gtk_widget_show(GTK_WIDGET(state.window));
}

void return_to_stage(WindowState& state) {
  hold_size(state.view, gtk_widget_get_allocated_width(GTK_WIDGET(state.view)),
            gtk_widget_get_allocated_height(GTK_WIDGET(state.view)));
  move_view(state.view, state.stage);
  gtk_widget_hide(GTK_WIDGET(state.window));
}

}  // namespace shell::detail
