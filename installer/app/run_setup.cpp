/*
 * Runs the saved setup silently and turns its end into an outcome. make_plan settles, before the
 * start, whether this is an update, the target folder, whether to keep the shortcut, and a
 * snapshot of the main executable. run_installer starts the process and polls it at the progress
 * interval. While it runs, SetupProgress compares that executable against the snapshot and reports
 * its growth. Once the process exits, the setup file is deleted and judge reads the exit code and
 * the plan.
 */
#include "app/run_setup.hpp"

#include <algorithm>
#include <thread>

#include "app/installed.hpp"
#include "app/log.hpp"
#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

// What is settled before the setup starts.
struct Plan {
  std::optional<Installed> installed;  // present: update mode
  std::string target;
  std::string main_executable;
  bool keep_shortcut = false;
  std::optional<os::FileInfo> before;
};

// None when there is nowhere to install to.
std::optional<Plan> make_plan(const SetupRun& run) {
  Plan plan;
  plan.installed = read_installed();
  auto target = install_target(plan.installed, run.dir);
  if (!target) return std::nullopt;
  plan.target = std::move(*target);
  plan.main_executable = join_path(plan.target, run.pointer.binary);
  auto shortcut = desktop_shortcut();
  // With a known shortcut path, an existing shortcut or the page's choice keeps it; without one,
  // only the page's choice counts. A fresh install with false has its shortcut deleted by judge.
  plan.keep_shortcut = shortcut ? (os::exists(*shortcut) || run.desktop) : run.desktop;
  // This is taken before the setup starts, so that step can tell the old file from the one being
  // written.
  plan.before = os::file_info(plan.main_executable);
  return plan;
}

std::vector<std::string> setup_arguments(const Plan& plan) {
  std::vector<std::string> arguments = {"/S"};
  if (plan.installed) arguments.push_back("/UPDATE");
  // The folder stays inside this single element even when it holds spaces.
  arguments.push_back("/D=" + plan.target);  // one argument, as it is
  return arguments;
}

// Follows the main executable's growth, once it has visibly changed.
class SetupProgress {
 public:
  SetupProgress(const Plan& plan, std::uint64_t expected, ProgressChannel* channel)
      : path_(plan.main_executable),
        before_(plan.before),
        ready_(!plan.before),
        expected_(expected),
        channel_(channel) {}

  void step() {
    auto info = os::file_info(path_);
    if (!info) return;
    if (!ready_) {
      // It waits until the file shrinks below its earlier size or its modification time changes.
      if (info->size >= before_->size && info->modified == before_->modified) return;
      ready_ = true;
    }
    double value = setup_progress(info->size, expected_);
    // Only increases are sent; last_ starts at -1, so the first value always goes out.
    if (value > last_) {
      send_progress(channel_, value);
      last_ = value;
    }
  }

 private:
  std::string path_;
  std::optional<os::FileInfo> before_;
  bool ready_;
  std::uint64_t expected_;
  ProgressChannel* channel_;
  double last_ = -1.0;
};

// The verdict on a setup that has ended with `code`.
InstallOutcome judge(const SetupRun& run, const Plan& plan, int code, ProgressChannel* progress) {
  if (code != 0) {
    const std::string& name =
        plan.installed ? plan.installed->main_binary_name : run.pointer.binary;
    // A nonzero exit while the product's binary runs is reported as "running" rather than the
    // code.
    if (is_running(name)) return install_failed("running");
    return install_failed("exit " + std::to_string(code));
  }
  if (!os::file_info(plan.main_executable)) return install_failed("binary missing after install");
  if (!plan.installed && !plan.keep_shortcut) {
    // A failed delete is ignored; the install still counts.
    if (auto shortcut = desktop_shortcut()) (void)os::delete_file(*shortcut);
  }
  log_str("installed");
  send_progress(progress, 1.0);
  return InstallOutcome{true, std::nullopt};
}

}  // namespace

std::optional<std::string> install_target(const std::optional<Installed>& installed,
                                          const std::string& dir) {
  if (installed) return installed->install_location;
  // Only a folder starting with '/' counts, so "" gives none.
  if (!dir.starts_with('/')) return std::nullopt;
  return dir;
}

double setup_progress(std::uint64_t size, std::uint64_t expected) {
  double share =
      static_cast<double>(size) / static_cast<double>(std::max<std::uint64_t>(expected, 1));
  // The value ranges from 0.7 to 0.94. For example, 50 of 100 bytes gives 0.82; with expected 0
  // the divisor is 1.
  return 0.7 + 0.24 * std::min(1.0, share);
}

InstallOutcome run_installer(const SetupRun& run, ProgressChannel* progress,
                             const Settings& settings) {
  auto planned = make_plan(run);
  if (!planned) return install_failed(std::string(NO_INSTALL_FOLDER));
  const Plan& plan = *planned;
  log("install " + one_line(run.pointer.version) + " into " + one_line(plan.target) +
      " (update: " + (plan.installed ? "true" : "false") + ")");
  auto setup = os::Process::start(run.program, run.setup_path, setup_arguments(plan),
                                  os::StartOptions{std::nullopt, true});
  if (!setup) return install_failed("spawn: " + setup.error());

  SetupProgress following(plan, run.pointer.size, progress);
  for (;;) {
    auto exited = setup->poll();
    if (!exited) return install_failed("wait: " + exited.error());
    // poll yields no code while the setup runs.
    if (auto code = exited.value()) {
      (void)os::delete_file(run.setup_path);
      return judge(run, plan, *code, progress);
    }
    following.step();
    std::this_thread::sleep_for(settings.progress_interval);
  }
}

}  // namespace setup
