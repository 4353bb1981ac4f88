// The result of one install as the page sees it, and the one way in which an
// install failure is logged.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace setup {

struct InstallOutcome {
  bool ok = false;
  std::optional<std::string> reason;  // present exactly when ok is false
};

// Logs "install failed: " + reason and returns the failed outcome.
InstallOutcome install_failed(std::string reason);

// {"ok":true} or {"ok":false,"reason":"..."}
nlohmann::ordered_json outcome_value(const InstallOutcome& outcome);
std::string outcome_json(const InstallOutcome& outcome);

}  // namespace setup
