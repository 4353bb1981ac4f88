#include "app/install.hpp"

#include <memory>
#include <optional>

#include "app/download.hpp"
#include "app/run_setup.hpp"

namespace setup {

std::atomic<bool> INSTALLING{false};
std::atomic<bool> SETUP_RUNNING{false};

namespace {

struct SetupJob {
  SetupRun run;
  PageProgress progress;
};

// The setup run on a thread of the pool for blocking work, awaited there.
// Without a thread of its own it is followed here, on the command's worker.
InstallOutcome run_setup_blocking(shell::AppHandle& app, SetupRun run, PageProgress progress,
                                  const Settings& settings) {
  auto job = std::make_shared<SetupJob>(SetupJob{std::move(run), std::move(progress)});
  auto task = app.spawn_blocking(
      [job, settings] { return run_installer(job->run, &job->progress, settings); });
  if (task.refused()) return run_installer(job->run, &job->progress, settings);
  auto outcome = task.wait();
  if (!outcome) return install_failed("join: " + outcome.error());
  return std::move(outcome).value();
}

struct InstallArguments {
  std::string dir;
  bool desktop;
  shell::Channel progress;
};

// None when an argument is missing or ill-typed: the call is rejected then.
std::optional<InstallArguments> install_arguments(shell::Invocation& call) {
  auto reject = [&call](const std::string& text) {
    call.reject(text);
    return std::nullopt;
  };
  auto dir = call.text_argument("dir");
  if (!dir) return reject(dir.error());
  auto desktop = call.bool_argument("desktop");
  if (!desktop) return reject(desktop.error());
  auto progress = call.channel_argument("progress");
  if (!progress) return reject(progress.error());
  return InstallArguments{std::move(dir).value(), desktop.value(), std::move(progress).value()};
}

// Downloads the setup and runs it. A fresh install with nowhere to go fails
// before the download, which it would only waste.
InstallOutcome download_and_run(shell::AppHandle& app, std::string dir, bool desktop,
                                PageProgress progress, const Settings& settings, WorkFolder& work) {
  if (!install_target(read_installed(), dir)) return install_failed(std::string(NO_INSTALL_FOLDER));
  auto downloaded = download_setup(&progress, settings, work);
  if (!downloaded) return install_failed(downloaded.error());
  SETUP_RUNNING.exchange(true);
  SetupRun run{std::move(downloaded->pointer), std::move(downloaded->path),
               std::move(downloaded->program), std::move(dir), desktop};
  InstallOutcome outcome = run_setup_blocking(app, std::move(run), std::move(progress), settings);
  SETUP_RUNNING.exchange(false);
  return outcome;
}

}  // namespace

InstallOutcome install_body(shell::AppHandle app, std::string dir, bool desktop,
                            PageProgress progress, const Settings& settings, WorkFolder& work) {
  if (INSTALLING.exchange(true)) return install_failed("already installing");
  InstallOutcome outcome =
      download_and_run(app, std::move(dir), desktop, std::move(progress), settings, work);
  INSTALLING.exchange(false);
  return outcome;
}

void install(shell::Invocation call, const Settings& settings, WorkFolder& work) {
  auto arguments = install_arguments(call);
  if (!arguments) return;
  InstallOutcome outcome =
      install_body(call.app(), std::move(arguments->dir), arguments->desktop,
                   PageProgress(std::move(arguments->progress)), settings, work);
  call.resolve(outcome_value(outcome));
}

void install_refused(shell::Invocation call, const std::string& why) {
  if (!install_arguments(call)) return;
  call.resolve(outcome_value(install_failed("join: " + why)));
}

}  // namespace setup
