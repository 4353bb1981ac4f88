#include "app/install.hpp"

#include "app/download.hpp"
#include "app/run_setup.hpp"

namespace setup {

std::atomic<bool> INSTALLING{false};
std::atomic<bool> SETUP_RUNNING{false};

namespace {

// The setup run on a thread of the pool for blocking work, awaited there.
InstallOutcome run_setup_blocking(shell::AppHandle& app, SetupRun run, PageProgress progress,
                                  const Settings& settings) {
  auto task =
      app.spawn_blocking([run = std::move(run), progress = std::move(progress),
                          settings]() mutable { return run_installer(run, &progress, settings); });
  auto outcome = task.wait();
  if (!outcome) return install_failed("join: " + outcome.error());
  return std::move(outcome).value();
}

}  // namespace

InstallOutcome install_body(shell::AppHandle app, std::string dir, bool desktop,
                            PageProgress progress, const Settings& settings) {
  if (INSTALLING.exchange(true)) return install_failed("already installing");
  InstallOutcome outcome;
  auto downloaded = download_setup(&progress, settings);
  if (!downloaded) {
    outcome = install_failed(downloaded.error());
  } else {
    SETUP_RUNNING.exchange(true);
    SetupRun run{std::move(downloaded->pointer), std::move(downloaded->path), std::move(dir),
                 desktop};
    outcome = run_setup_blocking(app, std::move(run), std::move(progress), settings);
    SETUP_RUNNING.exchange(false);
  }
  INSTALLING.exchange(false);
  return outcome;
}

void install(shell::Invocation call, const Settings& settings) {
  auto dir = call.text_argument("dir");
  if (!dir) return call.reject(dir.error());
  auto desktop = call.bool_argument("desktop");
  if (!desktop) return call.reject(desktop.error());
  auto progress = call.channel_argument("progress");
  if (!progress) return call.reject(progress.error());
  InstallOutcome outcome = install_body(call.app(), std::move(dir).value(), desktop.value(),
                                        PageProgress(std::move(progress).value()), settings);
  call.resolve(outcome_value(outcome));
}

}  // namespace setup
