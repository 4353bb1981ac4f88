/*
 * Chooses how the program starts. A silent switch anywhere runs the plain installer silently with
 * the given arguments. Without the WebView2 runtime, the plain installer runs with messages and no
 * arguments. Otherwise the windowed setup runs. The runtime counts as found when any probe key
 * holds a usable "pv" version.
 */
#include "app/start.hpp"

#include <algorithm>

#include "app/log.hpp"
#include "app/plain.hpp"
#include "app/registry_text.hpp"
#include "app/settings.hpp"
#include "app/text.hpp"
#include "app/windowed.hpp"

namespace setup {

bool is_silent_switch(std::string_view argument) {
  return ascii_lower(argument) == ascii_lower(SILENT_SWITCH);
}

bool has_silent_switch(const std::vector<std::string>& arguments) {
  return std::any_of(arguments.begin(), arguments.end(),
                     [](const std::string& argument) { return is_silent_switch(argument); });
}

bool webview2_present(os::RegistryRoot root, std::string_view key_path) {
  auto key = os::RegistryKey::open(root, key_path);
  if (!key) return false;
  auto version = read_registry_text(*key, "pv");
  return version && !version->empty() && *version != "0.0.0.0";
}

bool webview2_runtime_found() {
  return std::any_of(WEBVIEW2_PROBE_KEYS.begin(), WEBVIEW2_PROBE_KEYS.end(),
                     [](const ProbeKey& key) {
                       // The key path is the prefix followed directly by the client id.
                       return webview2_present(
                           key.root, std::string(key.prefix) + std::string(WEBVIEW2_CLIENT_ID));
                     });
}

int app_main(const std::vector<std::string>& arguments) {
  // Under a file-size limit a write past it would end the program at once,
  // before any line or message: it fails instead, and says so ("save: ...").
  os::catch_file_size_signal();
  const Settings settings = Settings::compiled();
  // Any one argument matching, ignoring case, is enough.
  if (has_silent_switch(arguments)) return run_plain_installer(arguments, true, settings);
  if (!webview2_runtime_found()) {
    log_str("no WebView2: running the plain installer");
    // The arguments are not passed on here.
    return run_plain_installer({}, false, settings);
  }
  run_windowed_setup(settings);
}

}  // namespace setup
