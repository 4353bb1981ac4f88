// A small application on the shell for its tests: one window (label "main"
// unless --label says otherwise) showing a test page, under the program's
// own configuration but with the test pages as its asset store. The page
// talks to the test through commands; what the test must see goes to
// standard output, one line each:
//   report <json>            the page's "report" command
//   event <kind> <label>     a window event
//   ready <native handle>    after the setup hook built the window
//
//   shell-probe <page> [--label L] [--hidden] [--fail-hook] [--refuse-closes N]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "config/shell_config.hpp"
#include "shell/shell.hpp"

const shell::AssetStore& probe_pages();

namespace {

struct Options {
  std::string page;
  std::string label = "main";
  bool hidden = false;
  bool fail_hook = false;
  int refuse_closes = 0;  // close requests to refuse before one goes through
};

struct Probe {
  Options options;
  int refused = 0;
};

void print(const std::string& line) {
  std::string text = line + "\n";
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// Sends count numbers from a worker, then answers.
void stream(shell::Invocation call) {
  auto channel = call.channel_argument("channel");
  if (!channel) return call.reject(channel.error());
  int count = call.arguments().value("count", 0);
  auto app = call.app();
  (void)app.spawn([call = std::move(call), channel = channel.value(), count]() mutable {
    for (int i = 0; i < count; ++i) (void)channel.send(i);
    call.resolve("sent");
    return 0;
  });
}

// The folder picker from a worker, as a program's command would open it.
void pick(shell::Invocation call) {
  auto app = call.app();
  auto owner = app.window("main");
  std::optional<std::uintptr_t> handle;
  if (owner) {
    if (auto native = owner->native_handle()) handle = native.value();
  }
  std::string start = call.arguments().value("start", "/");
  (void)app.spawn([call = std::move(call), app, handle, start]() mutable {
    auto picked = app.pick_folder(handle, start);
    if (!picked)
      call.reject(picked.error());
    else
      call.resolve(picked.value() ? shell::Json(*picked.value()) : shell::Json());
    return 0;
  });
}

bool handle(shell::Invocation& call) {
  const std::string& name = call.name();
  shell::Json arguments = call.arguments();
  if (name == "echo")
    call.resolve(arguments.value("value", shell::Json()));
  else if (name == "fail")
    call.reject(arguments.value("value", shell::Json()));
  else if (name == "report")
    print("report " + arguments.dump());
  else if (name == "stream")
    stream(std::move(call));
  else if (name == "pick")
    pick(std::move(call));
  else if (name == "exit")
    (void)call.app().request_exit(arguments.value("code", 0));
  else
    return false;
  if (call) call.resolve(shell::Json());
  return true;
}

void on_event(Probe& probe, shell::WindowEvent& event) {
  bool closing = event.kind == shell::WindowEvent::Kind::close_requested;
  if (closing && probe.refused < probe.options.refuse_closes) {
    ++probe.refused;
    event.prevent_close();
  }
  print(std::string("event ") + (closing ? "close_requested " : "destroyed ") +
        event.window.label() + (event.close_prevented ? " refused" : ""));
}

Status prepare(Probe& probe, shell::AppHandle app) {
  if (probe.options.fail_hook) return error("the probe was asked to fail");
  shell::WindowProperties properties;
  properties.label = probe.options.label;
  properties.page = probe.options.page;
  properties.title = "Shell Probe";
  properties.width = 400;
  properties.height = 300;
  properties.resizable = false;
  properties.decorations = false;
  properties.visible = !probe.options.hidden;
  properties.centered = true;
  properties.background = shell::Rgba{15, 9, 13, 255};
  properties.webview_background = shell::Rgba{15, 9, 13, 255};
  auto window = app.build_window(properties);
  if (!window) return window.failure();
  auto native = window->native_handle();
  print("ready " + std::to_string(native ? native.value() : 0));
  return {};
}

Options parse(int argc, char** argv) {
  Options options;
  options.page = argc > 1 ? argv[1] : "bridge.html";
  for (int i = 2; i < argc; ++i) {
    if (std::strcmp(argv[i], "--label") == 0 && i + 1 < argc) options.label = argv[++i];
    if (std::strcmp(argv[i], "--hidden") == 0) options.hidden = true;
    if (std::strcmp(argv[i], "--fail-hook") == 0) options.fail_hook = true;
    if (std::strcmp(argv[i], "--refuse-closes") == 0 && i + 1 < argc) {
      options.refuse_closes = std::atoi(argv[++i]);
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  Probe probe{parse(argc, argv)};
  shell::ShellConfig config = setup::shell_config();
  config.assets = &probe_pages();
  auto app = shell::Builder()
                 .dialogs()
                 .commands(handle)
                 .setup([&](shell::AppHandle handle) { return prepare(probe, std::move(handle)); })
                 .window_events([&](shell::WindowEvent& event) { on_event(probe, event); })
                 .build(std::move(config));
  if (!app) {
    std::fprintf(stderr, "probe: %s\n", app.error().c_str());
    return 1;
  }
  app->run();
}
