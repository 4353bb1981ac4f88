// Running the product's setup on the windowed path: update or fresh install,
// the silent run followed by the growing main binary, the verdict and the
// tidy-up. Blocks its thread until the setup has ended.
#pragma once

#include <optional>
#include <string>

#include "app/installed.hpp"
#include "app/manifest.hpp"
#include "app/outcome.hpp"
#include "app/progress.hpp"
#include "app/settings.hpp"
#include "platform/os.hpp"

namespace setup {

struct SetupRun {
  Pointer pointer;
  std::string setup_path;   // the saved setup
  os::ProgramFile program;  // the same file, held: what runs
  std::string dir;          // the folder the page asked for
  bool desktop = false;     // the page's shortcut choice
};

// The reason of an install that has nowhere to go.
inline constexpr std::string_view NO_INSTALL_FOLDER = "no install folder";

// Where the setup installs: the installed product's folder for an update,
// else the page's folder. None when a fresh install has no absolute folder
// to go to (the page had no default to offer).
std::optional<std::string> install_target(const std::optional<Installed>& installed,
                                          const std::string& dir);

InstallOutcome run_installer(const SetupRun& run, ProgressChannel* progress,
                             const Settings& settings);

// The setup's share of the bar: 0.7 + 0.24 * min(1, size / max(expected, 1)).
double setup_progress(std::uint64_t size, std::uint64_t expected);

}  // namespace setup
