// Where a redirect leads: its Location resolved against the address that
// answered, as libcurl's own following resolves it.
#pragma once

#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace setup {

// The absolute address to request next. The target is resolved by libcurl's
// URL API, spaces and other bytes a URL cannot hold encoded; only http and
// https are followed, and user and password are dropped, as no request sends
// credentials. A failure is one line ending with `hop_url`.
Result<std::string> redirect_target(const std::string& hop_url, std::string_view location);

}  // namespace setup
