/*
 * Starts a private sway compositor and drives it through command-line tools. The constructor
 * writes a config and a start-up script into the runtime folder and starts sway (as nobody under
 * root); wait_ready then blocks until the script has named the sockets and the seat reports a
 * keyboard. Every later query goes through run, which finds the tool on PATH, aims it at this
 * compositor and throws on a non-zero exit.
 */
#include "sway.hpp"

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "run_program.hpp"
#include "step_limit.hpp"

namespace testing_support {
namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// The program's path as the shell finds it.
std::string on_path(const std::string& name) {
  // Without PATH the usual system folders are searched; the first executable match wins, and no
  // match throws.
  std::istringstream folders(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    fs::path candidate = fs::path(folder) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  throw std::runtime_error(name + " is not installed (scripts/install-deps.sh installs it)");
}

void write_text(const fs::path& path, const std::string& text) { std::ofstream(path) << text; }

// Run as the compositor's first command: once XWayland (if any) lets the
// test's user in, it names the compositor's sockets in a file.
std::string ready_script(Sway::Form form) {
  // set -e stops the script at a failing step, so a refused xhost means the ready file never
  // appears and wait_ready throws.
  std::string script = "set -e\n";
  if (form == Sway::Form::with_xwayland) {
    const passwd* user = ::getpwuid(::geteuid());
    script += "xhost +si:localuser:" + std::string(user ? user->pw_name : "root") + " >/dev/null\n";
  }
  // The names go to a temporary file that mv then renames, so wait_ready never reads a
  // half-written file; DISPLAY is an empty line without XWayland.
  script +=
      "printf '%s\\n%s\\n%s\\n' \"$WAYLAND_DISPLAY\" \"${DISPLAY:-}\" \"$SWAYSOCK\" "
      ">\"$XDG_RUNTIME_DIR/ready.tmp\"\n"
      "mv \"$XDG_RUNTIME_DIR/ready.tmp\" \"$XDG_RUNTIME_DIR/ready\"\n";
  return script;
}

std::string config_text(Sway::Form form, const fs::path& script) {
  // One headless output of 1280x1024 at 0,0; the script is started by sway itself, so it sees the
  // variables sway sets for its children.
  return "output HEADLESS-1 resolution 1280x1024 position 0 0\n"
         "xwayland " +
         std::string(form == Sway::Form::with_xwayland ? "enable" : "disable") + "\nexec sh " +
         script.string() + "\n";
}

// Under root, sway's own user: nobody, which owns the runtime folder.
std::vector<std::string> as_compositor_user(const fs::path& runtime,
                                            std::vector<std::string> command) {
  if (::geteuid() != 0) return command;
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) throw std::runtime_error("no user nobody to run sway as");
  // The iterator leaves out the folder itself, which is handed over separately below; io_ is
  // created only afterwards and stays the test's own.
  for (const auto& entry : fs::recursive_directory_iterator(runtime)) {
    if (::chown(entry.path().c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
      throw std::runtime_error("cannot hand " + entry.path().string() + " to nobody");
    }
  }
  if (::chown(runtime.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
    throw std::runtime_error("cannot hand " + runtime.string() + " to nobody");
  }
  std::vector<std::string> dropped = {"setpriv", "--reuid=" + std::to_string(nobody->pw_uid),
                                      "--regid=" + std::to_string(nobody->pw_gid), "--clear-groups",
                                      "--"};
  dropped.insert(dropped.end(), command.begin(), command.end());
  return dropped;
}

void collect_views(const json& node, std::vector<View>& views) {
  // Only nodes with a shell key become views; every other node is just walked through for its
  // children.
  if (node.contains("shell")) {
    View view;
    view.id = node["id"];
    view.name = node["name"].is_string() ? node["name"].get<std::string>() : "";
    view.shell = node["shell"];
    view.floating = node["type"] == "floating_con";
    view.border = node["border"];
    const json& rect = node["rect"];
    view.rect = {rect["x"], rect["y"], rect["width"], rect["height"]};
    view.focused = node["focused"];
    if (node.contains("window") && node["window"].is_number()) view.x11_window = node["window"];
    if (node.contains("window_properties") &&
        node["window_properties"].value("transient_for", json()).is_number()) {
      view.transient_for = node["window_properties"]["transient_for"];
    }
    views.push_back(view);
  }
  // Depth first, tiled children before floating ones, and views keeps that order.
  for (const char* children : {"nodes", "floating_nodes"}) {
    if (!node.contains(children)) continue;
    for (const json& child : node[children]) collect_views(child, views);
  }
}

// A PPM file as grim writes it: "P6", the width and height, 255, the bytes.
Screenshot read_ppm(const fs::path& path) {
  std::string bytes = read_file(path);
  std::istringstream header(bytes);
  std::string magic;
  int width = 0, height = 0, top = 0;
  header >> magic >> width >> height >> top;
  // tellg stands on the single whitespace byte after 255, so the pixel bytes start one past it.
  auto start = static_cast<std::size_t>(header.tellg()) + 1;
  std::size_t count = static_cast<std::size_t>(width) * height;
  // Example: 1280x1024 needs 3,932,160 bytes after the header; a shorter file throws rather than
  // being read past its end.
  if (magic != "P6" || top != 255 || bytes.size() < start + count * 3) {
    throw std::runtime_error("not a screenshot: " + path.string());
  }
  Screenshot shot{{0, 0, width, height}, {}};
  shot.pixels.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[start + i * 3 + k]); };
    shot.pixels.push_back({at(0), at(1), at(2)});
  }
  return shot;
}

}  // namespace

// io_ is built from runtime_, which the header declares first, so runtime_ already exists here.
Sway::Sway(Form form) : io_(runtime_.path() / "io") {
  fs::path script = runtime_.path() / "ready.sh", config = runtime_.path() / "config";
  write_text(script, ready_script(form));
  write_text(config, config_text(form, script));
  std::vector<std::string> command =
      as_compositor_user(runtime_.path(), {"sway", "--config", config.string()});
  fs::create_directories(io_);
  std::string home = runtime_.str();
  // HOME, XDG_RUNTIME_DIR and XDG_CONFIG_HOME all name the runtime folder, where the sockets and
  // the ready file land; the wlroots variables select the headless backend, no input devices and
  // the software renderer.
  compositor_.emplace(command,
                      std::vector<std::string>{"PATH=" + std::string(std::getenv("PATH")),
                                               "HOME=" + home, "XDG_RUNTIME_DIR=" + home,
                                               "XDG_CONFIG_HOME=" + home, "WLR_BACKENDS=headless",
                                               "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"},
                      io_ / "sway.log");
  wait_ready();
}

std::string Sway::log() const { return read_file(io_ / "sway.log"); }

void Sway::wait_ready() {
  fs::path ready = runtime_.path() / "ready";
  auto deadline = std::chrono::steady_clock::now() + STEP_LIMIT;
  while (!fs::exists(ready)) {
    // A compositor that has exited fails at once, with its log, instead of waiting out the limit.
    if (std::chrono::steady_clock::now() >= deadline || !compositor_->running()) {
      throw std::runtime_error("sway did not start:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::istringstream names(read_file(ready));
  std::string wayland, x11;
  std::getline(names, wayland);
  std::getline(names, x11);
  std::getline(names, socket_);
  // An absolute socket path lets clients reach it whatever their own XDG_RUNTIME_DIR is.
  wayland_display_ = (runtime_.path() / wayland).string();
  if (!x11.empty()) x_display_ = x11;
  start_keyboard();
  auto has_keyboard = [&] {
    json seats = json::parse(run("swaymsg", {"--raw", "--type", "get_seats"}));
    // The value 2 in a seat's capabilities marks a keyboard; this wait shares the deadline of the
    // ready-file wait.
    return !seats.empty() && (seats[0]["capabilities"].get<int>() & 2) != 0;
  };
  while (!has_keyboard()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("sway's seat got no keyboard:\n" + log());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The keyboard, like any other, is a device of the compositor's seat that
// its clients see from their start: one made only to type a key would reach
// a client before the client has taken it up. So one waits for as long as
// the compositor runs (half an hour at most), typing nothing.
void Sway::start_keyboard() {
  keyboard_.emplace(
      on_path("wtype"), std::vector<std::string>{"-s", "1800000", "-k", "Shift_L"},
      std::map<std::string, std::optional<std::string>>{{"WAYLAND_DISPLAY", wayland_display_}},
      (io_ / "keyboard.log").string());
}

std::string Sway::run(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<std::string> all = arguments;
  // --socket aims swaymsg at this compositor's IPC socket instead of any SWAYSOCK in the test's
  // environment.
  if (program == "swaymsg") all.insert(all.begin(), {"--socket", socket_});
  ProgramRun done =
      run_program(on_path(program), all, io_.string(), {{"WAYLAND_DISPLAY", wayland_display_}});
  if (done.exit_code != 0) {
    throw std::runtime_error(program + " failed (" + std::to_string(done.exit_code) +
                             "): " + done.err + done.out);
  }
  return done.out;
}

std::vector<View> Sway::views() {
  std::vector<View> views;
  collect_views(json::parse(run("swaymsg", {"--raw", "--type", "get_tree"})), views);
  return views;
}

Screenshot Sway::screenshot() {
  fs::path shot = io_ / "screen.ppm";
  run("grim", {"-t", "ppm", shot.string()});
  return read_ppm(shot);
}

void Sway::command(long id, const std::string& what) {
  // Example: command(7, "kill") sends "[con_id=7] kill", so only view 7 is affected.
  run("swaymsg", {"[con_id=" + std::to_string(id) + "] " + what});
}

void Sway::key(const std::string& keysym_name) { run("wtype", {"-k", keysym_name}); }

}  // namespace testing_support
