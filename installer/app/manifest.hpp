// The manifest "setup.json": the record it describes, the strict reading of
// the document, and the checks that make a served record one we may use.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

inline constexpr std::string_view RELEASE_CHANNEL = "beta";
inline constexpr std::uint64_t MAX_SETUP_SIZE = 1073741824;  // 1 GiB

// The build the server offers. Field order is the array form's order and the
// order in which a missing key is reported.
struct Pointer {
  std::string version;
  std::string url;        // the product's setup executable
  std::string signature;  // Base64 of its minisign signature file
  std::uint64_t setupSize = 0;
  std::string binary;  // the product's main executable, a file name
  std::uint64_t size = 0;

  bool operator==(const Pointer&) const = default;
};

// Reads the document strictly: one object with the six keys (or an array of
// the six values), nothing before or after it but JSON whitespace. The error
// text has no stage prefix; it says what was wrong and ends with
// " at line L column C" (1-based line, column in bytes of the last byte read;
// column 0 for an empty document).
Result<Pointer> read_manifest(std::string_view body);

// `url` must lie under `download_base`, `setupSize` must be from 1 to
// MAX_SETUP_SIZE, and `binary` must be a plain file name, tested in that
// order. Texts carry the "setup.json: " prefix.
Status check_manifest(const Pointer& pointer, std::string_view download_base);

// A fetched body to a usable record: read_manifest's text behind
// "setup.json: ", then check_manifest.
Result<Pointer> parse_setup_json(std::string_view body, std::string_view download_base);

}  // namespace setup
