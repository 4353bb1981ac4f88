// The page's first question, `setup_state`, and the manifest request that is
// started for it before the window exists.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "app/installed.hpp"
#include "app/manifest.hpp"
#include "app/settings.hpp"
#include "shell/shell.hpp"

namespace setup {

using SetupJsonTask = shell::Task<Result<Pointer>>;

// The prefetch task's handle, parked by the setup hook until the first
// `setup_state` takes it.
struct PendingSetupJson {
  std::mutex mutex;
  std::optional<SetupJsonTask> task;
};
extern PendingSetupJson PENDING_SETUP_JSON;

// The slot, locked for as long as the object lives.
class PendingSlot {
 public:
  PendingSlot() : lock_(PENDING_SETUP_JSON.mutex) {}
  std::optional<SetupJsonTask>& task() { return PENDING_SETUP_JSON.task; }

 private:
  std::unique_lock<std::mutex> lock_;
};
inline PendingSlot pending_setup_json() { return PendingSlot(); }

// A fresh client and the manifest within the prefetch limit (3 s).
Result<Pointer> prefetch_setup_json(const Settings& settings);

struct SetupState {
  std::string version;  // "" when no manifest was had
  std::string dir;      // the default install folder
  bool desktop = true;
  bool running = false;
  std::optional<Installed> installed;
};

// Never fails: a manifest that cannot be had is one log line and no version.
SetupState setup_state(const Settings& settings);
// The same around a manifest had, or its failure, already: the registry and
// the process list are read here.
SetupState setup_state_with(const Result<Pointer>& manifest);

// {"version":..,"dir":..,"desktop":..,"running":..,"installed":null|{..}}
nlohmann::ordered_json setup_state_json(const SetupState& state);

}  // namespace setup
