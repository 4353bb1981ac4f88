#include "app/response_head.hpp"

#include <algorithm>

#include "app/http_text.hpp"
#include "app/redirect_target.hpp"
#include "app/text.hpp"

namespace setup {
namespace {

std::string_view trim_line_end(std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  return line;
}

// What libcurl counts as space around a header's value.
constexpr std::string_view HEADER_SPACE = " \t\n\v\f\r";

std::string_view header_value(std::string_view value) {
  value = value.substr(0, value.find('\0'));  // libcurl reads the value as a C text
  auto first = value.find_first_not_of(HEADER_SPACE);
  if (first == std::string_view::npos) return {};
  return value.substr(first, value.find_last_not_of(HEADER_SPACE) - first + 1);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

ResponseHead::Verdict ResponseHead::read_line(std::string_view line) {
  if (verdict_ != Verdict::reading) return verdict_;
  line = trim_line_end(line);
  if (line.starts_with("HTTP/")) {
    read_status_line(line);
  } else if (line.empty()) {
    end_head();
  } else if (ascii_lower(line.substr(0, 9)) == "location:") {
    read_location(line.substr(9));
  }
  return verdict_;
}

// "HTTP/1.1 404 Not Found": three digits after the version, as libcurl reads
// a status; a line without them leaves none, so that its head is no final one.
void ResponseHead::read_status_line(std::string_view line) {
  status_ = 0;
  reason_.clear();
  location_.reset();
  auto digits = line.find_first_not_of(' ', line.find(' '));
  if (digits == std::string_view::npos) return;
  std::string_view rest = line.substr(digits);
  if (rest.size() < 3 || !is_digit(rest[0]) || !is_digit(rest[1]) || !is_digit(rest[2]) ||
      (rest.size() > 3 && is_digit(rest[3]))) {
    return;
  }
  status_ = (rest[0] - '0') * 100 + (rest[1] - '0') * 10 + (rest[2] - '0');
  std::string_view reason = rest.substr(3);
  reason_ = std::string(reason.substr(std::min<std::size_t>(1, reason.size())));
}

// The first target with text wins; one of space alone is passed over, as
// libcurl passes it over.
void ResponseHead::read_location(std::string_view value) {
  std::string_view target = header_value(value);
  if (!location_ && !target.empty()) location_ = std::string(target);
}

void ResponseHead::end_head() {
  if (status_ < 200) return;  // an interim head, or none that counts
  bool redirect = status_ >= 300 && status_ < 400 && location_;
  if (redirect) {
    next_ = redirect_target(hop_url_, *location_);
    verdict_ = next_ ? Verdict::redirect : Verdict::failed;
  } else {
    verdict_ = status_ >= 400 && status_ < 600 ? Verdict::refused : Verdict::final;
  }
}

Result<std::string> ResponseHead::outcome(const Status& transfer) const {
  switch (verdict_) {
    case Verdict::redirect:
    case Verdict::failed:
      return next_;  // the transfer was ended on purpose once the head was in
    case Verdict::refused:
      return error(refused_text(status_, reason_, hop_url_));
    case Verdict::final:
      if (!transfer) return transfer.failure();
      return std::string();
    case Verdict::reading:
      break;
  }
  if (!transfer) return transfer.failure();
  return error(curl_text(CURLE_WEIRD_SERVER_REPLY, "no final response head", hop_url_));
}

}  // namespace setup
