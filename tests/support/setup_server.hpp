// What the download server serves in the program-level tests: a signed setup
// behind a manifest that passes its checks; and the setup log read back.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "minisign_key.hpp"

namespace testing_support {

inline constexpr const char* MANIFEST_PATH = "/launcher/beta/setup.json";
inline constexpr const char* SETUP_PATH = "/files/setup";

// The manifest for `served` (signed with `key`) under `base`, with `change`
// merged into it.
nlohmann::json setup_manifest(const std::string& base, const MinisignKey& key,
                              const std::filesystem::path& served,
                              const nlohmann::json& change = nlohmann::json::object());

// Routes for the test server: the manifest and the setup's bytes.
nlohmann::json setup_routes(const nlohmann::json& manifest, const std::filesystem::path& served);

// The messages of a setup log, without their time stamps.
std::vector<std::string> log_messages(const std::string& log);

}  // namespace testing_support
