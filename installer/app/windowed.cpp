/*
 * Registers the core's command dispatcher, setup hook and window-event handler on the shell
 * builder, then builds the application from a configuration made on a separate thread and runs its
 * event loop.
 */
#include "app/windowed.hpp"

#include "app/commands.hpp"
#include "app/hook.hpp"
#include "config/shell_config.hpp"
#include "platform/os.hpp"

namespace setup {

shell::ShellConfig build_shell_config() {
  std::optional<shell::ShellConfig> config;
  auto started = os::run_on_thread(CONFIG_THREAD_STACK, "shell-config",
                                   [&config] { config = shell_config_thread(); });
  if (!started) os::fatal("unable to create thread with 8MiB stack: " + started.error());
  return std::move(*config);
}

shell::Builder windowed_shell(const Settings& settings, std::shared_ptr<WindowedRun> run) {
  shell::Builder builder;
  builder.dialogs()
      .commands([settings, run](shell::Invocation& call) {
        return dispatch_command(call, settings, run->work);
      })
      .setup([settings, run](shell::AppHandle app) { return prepare_shell(app, settings, *run); })
      .window_events([run](shell::WindowEvent& event) { handle_window_event(event, run->work); });
  return builder;
}

void run_windowed_setup(const Settings& settings) {
  auto app = windowed_shell(settings).build(build_shell_config());
  if (!app) os::fatal("error while running Orvanta Client Setup: " + app.error());
  app->run();
}

}  // namespace setup
