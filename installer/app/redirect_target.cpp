#include "app/redirect_target.hpp"

#include <curl/curl.h>

#include <memory>

#include "app/http_text.hpp"

namespace setup {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

struct CurlFree {
  void operator()(char* text) const { curl_free(text); }
};
using CurlString = std::unique_ptr<char, CurlFree>;

// The codes that libcurl's own following gives for a target it cannot parse.
CURLcode transfer_code(CURLUcode code) {
  switch (code) {
    case CURLUE_UNSUPPORTED_SCHEME:
      return CURLE_UNSUPPORTED_PROTOCOL;
    case CURLUE_OUT_OF_MEMORY:
      return CURLE_OUT_OF_MEMORY;
    default:
      return CURLE_URL_MALFORMAT;
  }
}

Result<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  CURLUcode code = curl_url_get(url, part, &text, 0);
  CurlString owned(text);
  if (code != CURLUE_OK) return error(curl_url_strerror(code));
  return std::string(owned.get());
}

// Reads `text` into `url`, a relative one against the address already there.
Status set_url(CURLU* url, const std::string& text, unsigned int flags,
               const std::string& hop_url) {
  CURLUcode code = curl_url_set(url, CURLUPART_URL, text.c_str(), flags);
  if (code == CURLUE_OK) return {};
  return error(curl_text(
      transfer_code(code),
      std::string("The redirect target URL could not be parsed: ") + curl_url_strerror(code),
      hop_url));
}

Result<std::string> url_text(CURLU* url, const std::string& hop_url) {
  auto text = url_part(url, CURLUPART_URL);
  if (!text) return error(curl_text(CURLE_URL_MALFORMAT, text.error(), hop_url));
  return text;
}

Status check_scheme(CURLU* url, const std::string& hop_url) {
  auto scheme = url_part(url, CURLUPART_SCHEME);
  if (!scheme) return error(curl_text(CURLE_URL_MALFORMAT, scheme.error(), hop_url));
  if (scheme.value() == "http" || scheme.value() == "https") return {};
  return error(curl_text(CURLE_UNSUPPORTED_PROTOCOL,
                         "Protocol \"" + scheme.value() + "\" not supported or disabled in libcurl",
                         hop_url));
}

}  // namespace

Result<std::string> redirect_target(const std::string& hop_url, std::string_view location) {
  UrlHandle url(curl_url()), request(curl_url());
  if (!url || !request) return error(curl_text(CURLE_OUT_OF_MEMORY, "", hop_url));
  // Resolved as libcurl's own following resolves it.
  std::string target(location.substr(0, location.find('\0')));  // read as a C text
  if (auto set = set_url(url.get(), hop_url, 0, hop_url); !set) return set.failure();
  if (auto set = set_url(url.get(), target, CURLU_URLENCODE | CURLU_ALLOW_SPACE, hop_url); !set) {
    return set.failure();
  }
  if (auto checked = check_scheme(url.get(), hop_url); !checked) return checked.failure();
  // No request sends credentials: the target's user, password and options go.
  // Nor is a fragment ever sent; the URL API leaves the spaces of an absolute
  // target's fragment as they are, which the request's own reading refuses.
  for (CURLUPart part :
       {CURLUPART_USER, CURLUPART_PASSWORD, CURLUPART_OPTIONS, CURLUPART_FRAGMENT}) {
    curl_url_set(url.get(), part, nullptr, 0);
  }
  auto next = url_text(url.get(), hop_url);
  if (!next) return next;
  // The request reads the address afresh and may spell it otherwise (a host
  // "01" is 0.0.0.1 there): the address named is the one that it reads.
  if (auto set = set_url(request.get(), next.value(), 0, hop_url); !set) return set.failure();
  return url_text(request.get(), hop_url);
}

}  // namespace setup
