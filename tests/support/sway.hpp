// A Wayland desktop of the test's own: sway on its headless backend, with
// XWayland beside it or without, and what the compositor itself shows: its
// window tree, its screen (grim) and a keyboard (wtype). sway refuses to run
// as root, so under root it runs as nobody, in a runtime folder of its own
// whose sockets the test's processes reach as root. Gone, with everything
// it started, with the object.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "live_process.hpp"
#include "process_group.hpp"
#include "screen_look.hpp"
#include "temp_dir.hpp"

namespace testing_support {

// A window as the compositor keeps it.
struct View {
  long id = 0;
  std::string name;   // its title
  std::string shell;  // "xdg_shell", or "xwayland" for an X11 window
  bool floating = false;
  std::string border;  // what the compositor draws around it: "none" or "csd" for nothing
  Geometry rect;
  bool focused = false;
  std::optional<long> x11_window, transient_for;  // X11 windows only
};

struct Screenshot {
  Geometry area;
  std::vector<Rgb> pixels;  // row by row
};

class Sway {
 public:
  enum class Form { with_xwayland, wayland_only };
  // Running once it shows its screen and offers its keyboard; throws when it
  // does not within the step limit.
  explicit Sway(Form form);
  Sway(const Sway&) = delete;
  Sway& operator=(const Sway&) = delete;

  // WAYLAND_DISPLAY for its clients: the socket's path.
  const std::string& wayland_display() const { return wayland_display_; }
  // DISPLAY for its X11 clients; none without XWayland.
  const std::optional<std::string>& x_display() const { return x_display_; }

  std::vector<View> views();
  Screenshot screenshot();
  // A command of sway's on the view with that id: "focus", "kill" (a close
  // request, as the window's close button sends it).
  void command(long id, const std::string& what);
  // One key pressed and released, on the focused view: "F8".
  void key(const std::string& keysym_name);
  std::string log() const;

 private:
  std::string run(const std::string& program, const std::vector<std::string>& arguments);
  void wait_ready();
  void start_keyboard();
  TempDir runtime_{"sway"};
  std::filesystem::path io_;
  std::string socket_;  // its IPC socket
  std::string wayland_display_;
  std::optional<std::string> x_display_;
  std::optional<ProcessGroup> compositor_;
  std::optional<LiveProcess> keyboard_;
};

}  // namespace testing_support
