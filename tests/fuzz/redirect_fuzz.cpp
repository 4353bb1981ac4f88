// One hop's response head, as libcurl hands its lines over, and where it
// leads: every address followed is http or https without credentials, and
// is the address that libcurl will request; no outcome is a success without
// a final head; every failure names the hop. Input: the hop's address (read
// against the manifest's address, as a redirect would be), a line feed, then
// the head's lines, each ended by a line feed.
#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/redirect_target.hpp"
#include "app/response_head.hpp"
#include "fuzz_support.hpp"

namespace {

using Verdict = setup::ResponseHead::Verdict;

constexpr const char* FIRST_ADDRESS = "https://dl.orvanta.example/launcher/beta/setup.json?t=1";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

std::string hop_address(std::string_view text) {
  auto followed = setup::redirect_target(FIRST_ADDRESS, text);
  return followed ? followed.value() : FIRST_ADDRESS;
}

std::vector<std::string_view> head_lines(std::string_view rest) {
  std::vector<std::string_view> lines;
  while (!rest.empty()) {
    auto end = rest.find('\n');
    std::size_t length = end == rest.npos ? rest.size() : end + 1;
    lines.push_back(rest.substr(0, length));
    rest.remove_prefix(length);
  }
  return lines;
}

bool has_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  bool present = curl_url_get(url, part, &text, 0) == CURLUE_OK;
  curl_free(text);
  return present;
}

// Read as the request will read it (CURLOPT_URL), the address must be what
// was decided: its scheme http or https, no user, no password.
void check_followed(const std::string& address) {
  // Bytes from 0x80 may stay in a host name, for libcurl's IDN conversion.
  fuzz::require(std::none_of(address.begin(), address.end(),
                             [](char c) { return c == ' ' || c == 0x7F || (c >= 0 && c < 0x20); }),
                "an address followed holds no space or control byte");
  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  fuzz::require(curl_url_set(url.get(), CURLUPART_URL, address.c_str(),
                             CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK,
                "an address followed is one that libcurl reads");
  char* scheme = nullptr;
  char* again = nullptr;
  curl_url_get(url.get(), CURLUPART_SCHEME, &scheme, 0);
  curl_url_get(url.get(), CURLUPART_URL, &again, 0);
  std::string scheme_text = scheme ? scheme : "", again_text = again ? again : "";
  curl_free(scheme);
  curl_free(again);
  fuzz::require(scheme_text == "http" || scheme_text == "https",
                "an address followed is http or https");
  fuzz::require(address.starts_with(scheme_text + "://"), "the scheme is the one spelt");
  fuzz::require(!has_part(url.get(), CURLUPART_USER) && !has_part(url.get(), CURLUPART_PASSWORD),
                "an address followed carries no credentials");
  fuzz::require(again_text == address, "libcurl requests the address decided");
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether the lines hold a status line of 200 or above (three digits after
// the version) whose head ended: the least there is to a final response.
bool an_ended_head_of_200_or_above(const std::vector<std::string_view>& lines) {
  bool counts = false;
  for (std::string_view line : lines) {
    if (line.starts_with("HTTP/")) {
      auto digit = line.find_first_not_of(' ', line.find(' '));
      counts = digit != line.npos && digit + 2 < line.size() && line[digit] >= '2' &&
               line[digit] <= '9' && is_digit(line[digit + 1]) && is_digit(line[digit + 2]);
    } else if (counts && !line.empty() && line.find_first_not_of("\r\n") == line.npos) {
      return true;
    }
  }
  return false;
}

void check_failure(const Result<std::string>& outcome, const std::string& hop) {
  if (outcome) return;
  fuzz::require(outcome.error().ends_with("(" + hop + ")"), "a failure names the hop's address");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input = fuzz::as_text(data, size);
  auto cut = input.find('\n');
  std::string hop = hop_address(input.substr(0, cut));
  check_followed(hop);
  auto lines = head_lines(cut == input.npos ? std::string_view() : input.substr(cut + 1));

  setup::ResponseHead head(hop);
  Verdict decided = Verdict::reading;
  for (std::string_view line : lines) {
    Verdict verdict = head.read_line(line);
    fuzz::require(decided == Verdict::reading || verdict == decided,
                  "a decided head stays decided");
    decided = verdict;
  }

  auto taken = head.outcome({});
  check_failure(taken, hop);
  if (taken && !taken.value().empty()) {
    fuzz::require(decided == Verdict::redirect, "only a redirect leads on");
    check_followed(taken.value());
  }
  if (taken && taken.value().empty()) {
    fuzz::require(decided == Verdict::final, "success only with the final head");
    fuzz::require(an_ended_head_of_200_or_above(lines), "no success without a final head");
  }

  const std::string broken = "Failure when receiving data from the peer (" + hop + ")";
  auto cut_short = head.outcome(error(broken));
  check_failure(cut_short, hop);
  fuzz::require(!(cut_short && cut_short.value().empty()),
                "a transfer that failed is no final response");
  if (decided == Verdict::redirect) {
    fuzz::require(cut_short && cut_short.value() == taken.value(),
                  "a redirect leads on once its head is in");
  }
  return 0;
}
