// One hop's response head, read line by line as libcurl hands it over: the
// interim 1xx heads, then the head that decides the hop (a redirect and
// where to, a refused status, or the final response).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

class ResponseHead {
 public:
  enum class Verdict {
    reading,   // no head has ended, or only interim ones
    redirect,  // a 3xx with a target: go on to next()
    refused,   // a status from 400 to 599
    final,     // the response that the caller gets, body and all
    failed,    // a 3xx whose target cannot be followed
  };

  explicit ResponseHead(std::string hop_url) : hop_url_(std::move(hop_url)) {}

  // Takes one header line, its line end included or not. A decided head
  // takes no more: what follows the final head are its trailers.
  Verdict read_line(std::string_view line);
  Verdict verdict() const { return verdict_; }
  const std::string& hop_url() const { return hop_url_; }

  // What the hop comes to once libcurl has ended its transfer with
  // `transfer`: the address to request next, "" when the final response was
  // taken whole, or the failure. Never success without a final head.
  Result<std::string> outcome(const Status& transfer) const;

 private:
  void read_status_line(std::string_view line);
  void read_location(std::string_view value);
  void end_head();

  std::string hop_url_;
  Verdict verdict_ = Verdict::reading;
  long status_ = 0;
  std::string reason_;
  std::optional<std::string> location_;  // the head's first target with text
  Result<std::string> next_ = std::string();
};

}  // namespace setup
