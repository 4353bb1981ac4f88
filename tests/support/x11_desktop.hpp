// The tests' hands and eyes on an X display: find a top-level window by its
// title, read its place, pixels, icon and focus, send it the close request a
// window manager would send, and drive the pointer and keyboard (XTest).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "screen_look.hpp"

struct _XDisplay;  // Xlib's display, kept out of this header

namespace testing_support {

class Desktop {
 public:
  explicit Desktop(const std::string& display);
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  ~Desktop();

  // Waits up to `limit` for a mapped top-level window with that title.
  std::optional<unsigned long> find_window(const std::string& title,
                                           std::chrono::milliseconds limit);
  // Waits up to `limit` for a mapped window that is transient for `owner`
  // (a dialog over it).
  std::optional<unsigned long> find_transient_for(unsigned long owner,
                                                  std::chrono::milliseconds limit);
  Geometry geometry(unsigned long window);
  std::string title(unsigned long window);  // _NET_WM_NAME
  // Whether the window has any pixel of its own on the screen: it is
  // viewable, and its X11 shape leaves it some area.
  bool shows_pixels(unsigned long window);
  // The screen's size, and what it shows in an area of it, row by row.
  Geometry screen_area();
  std::vector<Rgb> screen(Geometry area);
  Rgb pixel(unsigned long window, int x, int y);
  // The pixels of a rectangle of the window, row by row; empty once it is gone.
  std::vector<Rgb> pixels(unsigned long window, Geometry area);
  unsigned long focused();
  // Whether the keyboard focus is on the window or inside it (the toolkit
  // may focus a child of its own).
  bool has_focus(unsigned long window);
  // _NET_WM_STATE, as a window manager keeps it: the names of its atoms.
  std::vector<std::string> window_manager_state(unsigned long window);
  // The window named by _NET_SUPPORTING_WM_CHECK on the root window, when
  // a window manager runs; and whether a compositing manager runs.
  bool window_manager_running();
  bool compositing();
  // Asks for the window to be moved, as a program does: a window manager
  // moves its frame.
  void move(unsigned long window, int x, int y);
  // _NET_WM_ICON: width, height, then ARGB pixels.
  std::vector<std::uint32_t> icon(unsigned long window);
  // What the window asks of a window manager: a frame (_MOTIF_WM_HINTS), and
  // its smallest and largest sizes (WM_NORMAL_HINTS; 0 when not set).
  bool wants_decorations(unsigned long window);
  struct SizeLimits {
    int min_width = 0, min_height = 0, max_width = 0, max_height = 0;
  };
  SizeLimits size_limits(unsigned long window);
  // WM_DELETE_WINDOW, as a window manager's close button sends it.
  void request_close(unsigned long window);
  bool exists(unsigned long window);
  // Raises the window and gives it the keyboard, as a window manager does
  // with a dialog that opens.
  void focus(unsigned long window);
  // _NET_WM_PING: true once the window's toolkit has answered, that is, has
  // read every event sent to it before.
  bool ping(unsigned long window, std::chrono::milliseconds limit);

  void move_pointer(int x, int y);
  void button(int button, bool down);
  void click(int x, int y);
  // One key, or keys held together: "Escape", "Alt_L+o".
  void key(const std::string& keysym_names);
  void type(const std::string& text);
  // The window's content as a PNG file.
  bool save_png(unsigned long window, const std::string& path);

 private:
  void sync();
  ::_XDisplay* display_ = nullptr;
};

}  // namespace testing_support
