// Which proxy a request takes: the proxy environment variables first, then,
// for what they leave open, the user's Internet Settings in the registry.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace setup {

struct ProxyChoice {
  std::string proxy;     // "" for a direct connection
  std::string no_proxy;  // comma-separated hosts that bypass the proxy
};

struct ProxyEnvironment {
  std::optional<std::string> http, https, all, no_proxy;  // HTTP_PROXY, HTTPS_PROXY, ...
};

struct InternetSettings {
  bool enabled = false;       // ProxyEnable
  std::string server;         // ProxyServer: "host:port" or "http=h:p;https=h:p"
  std::string override_list;  // ProxyOverride: "a;*.b;<local>"
};

ProxyEnvironment read_proxy_environment();
InternetSettings read_internet_settings();

// The choice for requests of one scheme ("http" or "https").
ProxyChoice choose_proxy(std::string_view scheme, const ProxyEnvironment& environment,
                         const InternetSettings& settings);

}  // namespace setup
