// Fetching the manifest "setup.json" from the download server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/http.hpp"
#include "app/manifest.hpp"
#include "app/settings.hpp"

namespace setup {

// download_base + "launcher/beta/setup.json?t=" + Unix seconds
std::string setup_json_address(std::string_view download_base, std::uint64_t unix_seconds);

// GET the manifest on the caller's client; `total_limit` bounds the whole
// exchange. Failures begin "download: " (the server did not deliver) or
// "setup.json: " (the document is not a usable manifest).
Result<Pointer> fetch_setup_json(HttpClient& client,
                                 std::optional<std::chrono::milliseconds> total_limit,
                                 const Settings& settings);

}  // namespace setup
