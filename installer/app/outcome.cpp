/*
 * Turns an install's result into the page's JSON and logs every failure built through
 * install_failed; "ok" always precedes "reason" because ordered_json keeps insertion order.
 */
#include "app/outcome.hpp"

#include <nlohmann/json.hpp>

#include "app/log.hpp"

namespace setup {

InstallOutcome install_failed(std::string reason) {
  log("install failed: " + reason);
  return InstallOutcome{false, std::move(reason)};
}

nlohmann::ordered_json outcome_value(const InstallOutcome& outcome) {
  nlohmann::ordered_json json = {{"ok", outcome.ok}};
  if (outcome.reason) json["reason"] = *outcome.reason;
  return json;
}

std::string outcome_json(const InstallOutcome& outcome) {
  // Compact output; invalid UTF-8 in a reason is replaced rather than thrown on.
  return outcome_value(outcome).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace setup
