// Downloading the product's setup: manifest, body into memory (and into a file
// without a name), exact size, signature, and only then the file's name in the
// work folder.
#pragma once

#include <string>

#include "app/manifest.hpp"
#include "app/progress.hpp"
#include "app/settings.hpp"

namespace setup {

inline constexpr std::string_view SETUP_FILE = "orvanta-client-setup.exe";
inline constexpr double DOWNLOADED = 0.7;

struct DownloadedSetup {
  Pointer pointer;
  std::string path;  // work_dir() joined with SETUP_FILE
};

// With a channel, the page sees the download's share up to 0.7 and then 0.7
// once the signature holds. Failures begin with their stage: "download: ",
// "setup.json: ", "verify: " or "save: ".
Result<DownloadedSetup> download_setup(ProgressChannel* channel, const Settings& settings);

Error download_error(std::string text);
Status save_error(Status outcome);
void report_verified(ProgressChannel* channel);

}  // namespace setup
