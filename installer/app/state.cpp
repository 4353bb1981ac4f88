/*
 * Answers the page's first question. The manifest version comes from the parked prefetch task when
 * one is waiting, otherwise from a new fetch. The installed product, the default folder and
 * whether the product's binary runs are read each time. setup_state_json turns the result into
 * ordered JSON, passing each text through valid_utf8.
 */
#include "app/state.hpp"

#include "app/download.hpp"
#include "app/fetch.hpp"
#include "app/http.hpp"
#include "app/log.hpp"
#include "app/text.hpp"

namespace setup {

PendingSetupJson PENDING_SETUP_JSON;

Result<Pointer> prefetch_setup_json(const Settings& settings) {
  auto client = http_client(settings);
  if (!client) return download_error(client.error());
  return fetch_setup_json(client.value(), settings.prefetch_limit, settings);
}

namespace {

// The parked prefetch when there is one (taken once), else a request anew.
Result<Pointer> manifest_for_state(const Settings& settings) {
  std::optional<SetupJsonTask> prefetch;
  {
    auto slot = pending_setup_json();
    // The task is taken under the lock, so only the first caller gets it. The lock ends with the
    // block, before the wait, so other callers are not held up by it.
    prefetch = std::exchange(slot.task(), std::nullopt);
  }
  // A prefetch that got no thread is fetched anew here.
  if (!prefetch || prefetch->refused()) return prefetch_setup_json(settings);
  auto output = prefetch->wait();
  if (!output) return output.failure();  // the task was cancelled
  return std::move(output).value();
}

}  // namespace

SetupState setup_state(const Settings& settings) {
  return setup_state_with(manifest_for_state(settings));
}

SetupState setup_state_with(const Result<Pointer>& manifest) {
  SetupState state;
  if (manifest) {
    state.version = manifest->version;
  } else {
    log("setup.json: " + manifest.error());
  }
  state.installed = read_installed();
  std::string name =
      state.installed ? state.installed->main_binary_name : std::string(DEFAULT_BINARY);
  state.dir = default_install_dir().value_or("");  // "": none to propose
  state.running = is_running(name);
  return state;
}

nlohmann::ordered_json setup_state_json(const SetupState& state) {
  // This stays JSON null when nothing is installed.
  nlohmann::ordered_json installed = nullptr;
  if (state.installed) {
    installed = {{"version", valid_utf8(state.installed->display_version)},
                 {"dir", valid_utf8(state.installed->install_location)},
                 {"binary", valid_utf8(state.installed->main_binary_name)}};
  }
  return {{"version", valid_utf8(state.version)},
          {"dir", valid_utf8(state.dir)},
          {"desktop", state.desktop},
          {"running", state.running},
          {"installed", std::move(installed)}};
}

}  // namespace setup
