// The page's `install` command: one windowed install from the download to
// the setup's verdict, one at a time.
#pragma once

#include <atomic>

#include "app/outcome.hpp"
#include "app/progress.hpp"
#include "app/settings.hpp"
#include "app/work_dir.hpp"
#include "shell/shell.hpp"

namespace setup {

// An install call is under way; only `install` reads or writes it.
extern std::atomic<bool> INSTALLING;
// The product's setup runs; while it does, the window refuses to close.
extern std::atomic<bool> SETUP_RUNNING;

// The page's channel as the install's progress channel.
class PageProgress final : public ProgressChannel {
 public:
  explicit PageProgress(shell::Channel channel) : channel_(std::move(channel)) {}
  bool send(double value) override { return channel_.send(value); }

 private:
  shell::Channel channel_;
};

// Reads `dir`, `desktop` and `progress` (a missing or ill-typed one rejects
// the call, and nothing else happens), runs the install and replies with its
// outcome as JSON. The setup is saved into the run's work folder.
void install(shell::Invocation call, const Settings& settings, WorkFolder& work);

// The reply to an install call for which the runtime had no thread: its
// arguments are read as above, then it fails with "join: " + `why`.
void install_refused(shell::Invocation call, const std::string& why);

// The body: the download with progress, then the setup on the runtime's pool
// for blocking work.
InstallOutcome install_body(shell::AppHandle app, std::string dir, bool desktop,
                            PageProgress progress, const Settings& settings, WorkFolder& work);

}  // namespace setup
