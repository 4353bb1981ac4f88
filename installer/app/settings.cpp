/*
 * Fills in the three build-time values; the time limits keep their defaults.
 */
#include "app/settings.hpp"

#include "app/build_settings.hpp"

namespace setup {

Settings Settings::compiled() {
  Settings settings;
  settings.download_base = build::download_base();
  settings.updater_key = build::updater_key();
  settings.web_domain = build::web_domain();
  return settings;
}

}  // namespace setup
