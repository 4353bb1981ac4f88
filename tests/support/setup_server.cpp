/*
 * Builds what the download server hands out. setup_manifest fills in a manifest for the served
 * setup with its signature and byte size, then merges the keys of change over it. setup_routes
 * turns that manifest into the server's two routes, and log_messages cuts each setup log line
 * after its first "] ".
 */
#include "setup_server.hpp"

#include <sstream>

namespace testing_support {

nlohmann::json setup_manifest(const std::string& base, const MinisignKey& key,
                              const std::filesystem::path& served, const nlohmann::json& change) {
  nlohmann::json manifest = {{"version", "1.2.3"},
                             {"url", base + std::string(SETUP_PATH).substr(1)},
                             {"signature", key.sign(served)},
                             {"setupSize", std::filesystem::file_size(served)},
                             {"binary", "orvanta-launcher.exe"},
                             {"size", 200000}};
  manifest.update(change);
  return manifest;
}

nlohmann::json setup_routes(const nlohmann::json& manifest, const std::filesystem::path& served) {
  return {{MANIFEST_PATH, {{"body", manifest.dump()}}},
          {SETUP_PATH, {{"body_file", served.string()}}}};
}

std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> messages;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    messages.push_back(line.substr(line.find("] ") + 2));
  }
  return messages;
}

}  // namespace testing_support
