// Running the product's setup on the windowed path: update or fresh install,
// the silent run followed by the growing main binary, the verdict and the
// tidy-up. Blocks its thread until the setup has ended.
#pragma once

#include <string>

#include "app/manifest.hpp"
#include "app/outcome.hpp"
#include "app/progress.hpp"
#include "app/settings.hpp"

namespace setup {

struct SetupRun {
  Pointer pointer;
  std::string setup_path;  // the saved setup
  std::string dir;         // the folder the page asked for
  bool desktop = false;    // the page's shortcut choice
};

InstallOutcome run_installer(const SetupRun& run, ProgressChannel* progress,
                             const Settings& settings);

// The setup's share of the bar: 0.7 + 0.24 * min(1, size / max(expected, 1)).
double setup_progress(std::uint64_t size, std::uint64_t expected);

}  // namespace setup
