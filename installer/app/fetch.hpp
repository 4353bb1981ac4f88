// Fetching the manifest "setup.json" from the download server.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "app/http.hpp"
#include "app/manifest.hpp"
#include "app/settings.hpp"

namespace setup {

// A real manifest is some hundred bytes; a body past this is no manifest, and
// reading on would only fill the memory.
inline constexpr std::size_t MAX_SETUP_JSON_SIZE = 1048576;  // 1 MiB

// download_base + "launcher/beta/setup.json?t=" + Unix seconds
std::string setup_json_address(std::string_view download_base, std::uint64_t unix_seconds);

// GET the manifest on the caller's client; `total_limit` bounds the whole
// exchange. Failures begin "download: " (the server did not deliver, or sent
// more than MAX_SETUP_JSON_SIZE bytes) or "setup.json: " (the document is not
// a usable manifest).
Result<Pointer> fetch_setup_json(HttpClient& client,
                                 std::optional<std::chrono::milliseconds> total_limit,
                                 const Settings& settings);

}  // namespace setup
