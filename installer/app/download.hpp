// Downloading the product's setup: manifest, body into memory (and into a file
// without a name), exact size, signature, and only then the file's name in the
// work folder.
#pragma once

#include <string>

#include "app/manifest.hpp"
#include "app/progress.hpp"
#include "app/settings.hpp"
#include "app/work_dir.hpp"
#include "platform/os.hpp"

namespace setup {

inline constexpr std::string_view SETUP_FILE = "orvanta-client-setup.exe";
inline constexpr double DOWNLOADED = 0.7;

struct DownloadedSetup {
  Pointer pointer;
  std::string path;         // the work folder joined with SETUP_FILE
  os::ProgramFile program;  // that file, held: it runs as it was checked
};

// With a channel, the page sees the download's share up to 0.7 and then 0.7
// once the signature holds. The checked setup goes into the run's work
// folder, made now when it is not made yet. Failures begin with their stage:
// "download: ", "setup.json: ", "verify: " or "save: ".
Result<DownloadedSetup> download_setup(ProgressChannel* channel, const Settings& settings,
                                       WorkFolder& work);

Error download_error(std::string text);
void report_verified(ProgressChannel* channel);

template <class T>
Result<T> save_error(Result<T> outcome) {
  if (outcome) return outcome;
  return error("save: " + outcome.error());
}

}  // namespace setup
