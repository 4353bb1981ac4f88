/*
 * Formats the HTTP client's one-line failure texts, each ending with the request's address.
 */
#include "app/http_text.hpp"

namespace setup {

std::string curl_text(CURLcode code, const std::string& detail, const std::string& url) {
  std::string text = curl_easy_strerror(code);
  if (!detail.empty()) text += ": " + detail;
  return text + " (" + url + ")";
}

std::string refused_text(long status, const std::string& reason, const std::string& url) {
  // Status 404 reads as "client error" and 503 as "server error"; an empty reason leaves just
  // "(503)".
  std::string kind = status < 500 ? "client error" : "server error";
  std::string phrase = reason.empty() ? "" : " " + reason;
  return "HTTP status " + kind + " (" + std::to_string(status) + phrase + ") for url (" + url + ")";
}

}  // namespace setup
