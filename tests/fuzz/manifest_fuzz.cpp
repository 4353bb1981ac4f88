// The manifest reader and its checks on any body a server could send: every
// failure is one bounded line, every record read is one the checks judged,
// and a record written out again reads back the same. Input: the body.
#include <nlohmann/json.hpp>

#include "app/fetch.hpp"
#include "app/manifest.hpp"
#include "fuzz_support.hpp"

namespace {

constexpr std::string_view BASE = "https://dl.orvanta.example/";

// Far above the longest text the reader writes: its quotes are bounded.
constexpr std::size_t TEXT_LIMIT = 1024;

bool ends_with_position(std::string_view text) {
  auto at = text.rfind(" at line ");
  return at != text.npos && text.find(" column ", at) != text.npos;
}

std::string written_again(const setup::Pointer& p) {
  nlohmann::ordered_json object = {{"version", p.version},     {"url", p.url},
                                   {"signature", p.signature}, {"setupSize", p.setupSize},
                                   {"binary", p.binary},       {"size", p.size}};
  return object.dump();
}

void check_failure(const std::string& text) {
  fuzz::require(fuzz::is_one_line(text), "a failure text is one line");
  fuzz::require(text.size() <= TEXT_LIMIT, "a failure text does not grow with the document");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view body = fuzz::as_text(data, size);
  if (body.size() > setup::MAX_SETUP_JSON_SIZE) return 0;  // refused before it is read
  auto read = setup::read_manifest(body);
  auto parsed = setup::parse_setup_json(body, BASE);
  if (!read) {
    check_failure(read.error());
    fuzz::require(ends_with_position(read.error()), "a reader text says where");
    fuzz::require(!parsed && parsed.error() == "setup.json: " + read.error(),
                  "parse_setup_json hands the reader's text on");
    return 0;
  }
  auto again = setup::read_manifest(written_again(read.value()));
  fuzz::require(again && again.value() == read.value(), "a record written again reads the same");
  auto checked = setup::check_manifest(read.value(), BASE);
  fuzz::require(parsed.ok() == checked.ok(), "parse_setup_json applies the checks");
  if (!checked) {
    // Its url or binary is served whole: only the document's cap bounds it.
    fuzz::require(fuzz::is_one_line(checked.error()), "a check text is one line");
    fuzz::require(checked.error().starts_with("setup.json: "), "a check text has its stage");
    return 0;
  }
  const setup::Pointer& pointer = parsed.value();
  fuzz::require(pointer == read.value(), "parse_setup_json gives the record read");
  fuzz::require(pointer.url.starts_with(BASE), "an accepted url is ours");
  fuzz::require(pointer.setupSize >= 1 && pointer.setupSize <= setup::MAX_SETUP_SIZE,
                "an accepted setupSize is in range");
  fuzz::require(pointer.binary.find_first_of(std::string_view("/\\\0", 3)) == std::string::npos,
                "an accepted binary is a file name");
  fuzz::require(fuzz::is_one_line(setup::one_line(pointer.version + " from " + pointer.url)),
                "the download's log line is one line");
  return 0;
}
