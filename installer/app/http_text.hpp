// The HTTP client's failure texts: what failed, in libcurl's words where it
// has them, then the address of the request that failed.
#pragma once

#include <curl/curl.h>

#include <string>

namespace setup {

// libcurl's text for `code`, its detail when there is one, then the address.
std::string curl_text(CURLcode code, const std::string& detail, const std::string& url);

// A final status from 400 to 599: its code and the server's reason phrase.
std::string refused_text(long status, const std::string& reason, const std::string& url);

}  // namespace setup
