// The native dialog facility: the folder (or file) picker and message
// dialogs. Opened on the main thread without blocking it; the answer comes
// through a callback once the user has chosen.
#include <algorithm>
#include <vector>

#include "shell/internal.hpp"

namespace shell::detail {
namespace {

template <class Callback>
struct Pending {
  Callback callback;
};

template <class Callback>
void connect_response(gpointer dialog, Callback callback, GCallback handler) {
  g_signal_connect_data(
      dialog, "response", handler, new Pending<Callback>{std::move(callback)},
      [](gpointer data, GClosure*) { delete static_cast<Pending<Callback>*>(data); },
      GConnectFlags{});
}

// The size that a folder picker usually has, at most three quarters of the
// work area.
constexpr int PICKER_WIDTH = 800, PICKER_HEIGHT = 600;

using PickedCallback = std::function<void(std::optional<std::string>)>;
using AnsweredCallback = std::function<void(bool)>;

void on_picked(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::optional<std::string> path;
  if (response == GTK_RESPONSE_ACCEPT) {
    // None for an answer that is not a local path (a remote location).
    if (char* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      path = name;
      g_free(name);
    }
  }
  static_cast<Pending<PickedCallback>*>(data)->callback(std::move(path));
  g_object_unref(dialog);
}

void on_answered(GtkDialog* dialog, gint response, gpointer data) {
  bool yes = response == GTK_RESPONSE_YES || response == GTK_RESPONSE_OK;
  static_cast<Pending<AnsweredCallback>*>(data)->callback(yes);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

void size_picker(GtkWindow* dialog) {
  GdkRectangle area =
      work_area(GTK_WIDGET(dialog))
          .value_or(GdkRectangle{0, 0, PICKER_WIDTH * 4 / 3, PICKER_HEIGHT * 4 / 3});
  gtk_window_resize(dialog, std::min(PICKER_WIDTH, area.width * 3 / 4),
                    std::min(PICKER_HEIGHT, area.height * 3 / 4));
}

std::vector<GtkWindow*> toplevels() {
  std::vector<GtkWindow*> list;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at != nullptr; at = at->next) list.push_back(GTK_WINDOW(at->data));
  g_list_free(windows);
  return list;
}

// Without a desktop portal the picker is the toolkit's own dialog, made with
// the picker. Its own measure (sixty by forty-five times the font size,
// which it converts from points twice) nearly fills the screen, so it gets
// the usual size each time it takes its own.
void keep_usual_size(GtkWindow* dialog) {
  GtkWidget* area = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  GList* children = gtk_container_get_children(GTK_CONTAINER(area));
  for (GList* child = children; child != nullptr; child = child->next) {
    if (!GTK_IS_FILE_CHOOSER_WIDGET(child->data) ||
        g_signal_lookup("default-size-changed", G_OBJECT_TYPE(child->data)) == 0) {
      continue;
    }
    g_signal_connect_object(child->data, "default-size-changed", G_CALLBACK(size_picker), dialog,
                            GConnectFlags(G_CONNECT_AFTER | G_CONNECT_SWAPPED));
  }
  g_list_free(children);
}

// The toolkit's own dialog that came with a picker made after `before`;
// none when the picker is the desktop portal's.
GtkWindow* toolkit_dialog(const std::vector<GtkWindow*>& before) {
  for (GtkWindow* window : toplevels()) {
    if (GTK_IS_FILE_CHOOSER_DIALOG(window) &&
        std::find(before.begin(), before.end(), window) == before.end()) {
      return window;
    }
  }
  return nullptr;
}

// An X server names a window without a title of its own after the
// application; a Wayland compositor leaves it untitled. So the dialog takes
// that name itself, once shown: showing the picker gives the dialog the
// picker's title, which is none.
void name_after_application(GtkWindow* dialog) {
  if (dialog == nullptr) return;
  const char* title = gtk_window_get_title(dialog);
  if (title == nullptr || *title == '\0') gtk_window_set_title(dialog, g_get_application_name());
}

}  // namespace

void open_folder_picker(GtkWindow* owner, const std::string& start_folder, bool folders,
                        std::function<void(std::optional<std::string>)> picked) {
  std::vector<GtkWindow*> before = toplevels();
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      nullptr, owner,
      folders ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  GtkWindow* own_dialog = toolkit_dialog(before);
  if (own_dialog != nullptr) keep_usual_size(own_dialog);
  if (!start_folder.empty()) {
    gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  connect_response(dialog, PickedCallback(std::move(picked)), G_CALLBACK(on_picked));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  name_after_application(own_dialog);
}

void open_message_dialog(GtkWindow* owner, const std::string& text, bool question,
                         std::function<void(bool)> answered) {
  GtkWidget* dialog = gtk_message_dialog_new(
      owner, GTK_DIALOG_MODAL, question ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      question ? GTK_BUTTONS_YES_NO : GTK_BUTTONS_OK, "%s", text.c_str());
  connect_response(dialog, AnsweredCallback(std::move(answered)), G_CALLBACK(on_answered));
  gtk_widget_show(dialog);
}

}  // namespace shell::detail
