/*
 * Picks the proxy and bypass list for one scheme. An environment variable, read at each call, wins
 * outright. Otherwise the current user's Internet Settings values apply, but only when ProxyEnable
 * is set. Their server text is split per scheme, and their override list is rewritten into
 * libcurl's comma-separated no-proxy form and joined with NO_PROXY.
 */
#include "app/proxy.hpp"

#include <cstdint>

#include "app/registry_text.hpp"
#include "app/text.hpp"
#include "platform/os.hpp"

namespace setup {
namespace {

constexpr std::string_view kInternetSettingsKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The first name that is set and non-empty wins, so an empty HTTP_PROXY falls through to
// http_proxy.
std::optional<std::string> first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    auto value = os::environment(name);
    if (value && !value->empty()) return value;
  }
  return std::nullopt;
}

// Only spaces and tabs are trimmed; an all-blank text gives "".
std::string trim(std::string_view text) {
  auto first = text.find_first_not_of(" \t");
  if (first == std::string_view::npos) return "";
  auto last = text.find_last_not_of(" \t");
  return std::string(text.substr(first, last - first + 1));
}

// "host:port" serves every scheme; "http=h:p;https=h:p" names one per scheme.
std::string server_for(std::string_view scheme, std::string_view server) {
  // Without any "=" the one server serves every scheme. With "http=a:1;https=b:2" and scheme
  // "https", the first entry is skipped, "https" matches case-insensitively and "b:2" is returned;
  // no match gives "", a direct connection.
  if (server.find('=') == std::string_view::npos) return trim(server);
  while (!server.empty()) {
    auto cut = server.find(';');
    std::string_view entry = server.substr(0, cut);
    auto equals = entry.find('=');
    if (equals != std::string_view::npos &&
        ascii_lower(trim(entry.substr(0, equals))) == ascii_lower(scheme)) {
      return trim(entry.substr(equals + 1));
    }
    if (cut == std::string_view::npos) break;
    server.remove_prefix(cut + 1);
  }
  return "";
}

// libcurl bypasses every host only when its list is this one entry.
constexpr std::string_view EVERY_HOST = "*";

// "a;*.b;<local>" becomes "a,b,localhost"; an entry "*" bypasses every host.
std::string no_proxy_from_override(std::string_view list) {
  // Example: "a; *.b ;<local>;c*" gives "a,b,localhost"; "c*" is dropped because a "*" left inside
  // an entry cannot be expressed.
  std::string hosts;
  while (!list.empty()) {
    auto cut = list.find(';');
    std::string entry = trim(list.substr(0, cut));
    // A "*" entry anywhere discards the hosts gathered so far.
    if (entry == EVERY_HOST) return std::string(EVERY_HOST);
    if (entry == "<local>") entry = "localhost";
    if (entry.starts_with("*.")) entry.erase(0, 2);
    if (!entry.empty() && entry.find('*') == std::string::npos) {
      if (!hosts.empty()) hosts += ',';
      hosts += entry;
    }
    if (cut == std::string_view::npos) break;
    list.remove_prefix(cut + 1);
  }
  return hosts;
}

std::string join_lists(const std::string& a, const std::string& b) {
  // "*" on either side wins, since libcurl honours it only as the whole list.
  if (a == EVERY_HOST || b == EVERY_HOST) return std::string(EVERY_HOST);
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + "," + b;
}

bool dword_is_set(const std::optional<os::RegistryValue>& value) {
  // ProxyEnable counts only as a 4-byte DWORD with a non-zero byte; a missing value or another
  // type means disabled.
  if (!value || value->type != os::RegistryType::dword || value->data.size() != 4) return false;
  return value->data.find_first_not_of('\0') != std::string::npos;
}

}  // namespace

ProxyEnvironment read_proxy_environment() {
  return {first_set({"HTTP_PROXY", "http_proxy"}), first_set({"HTTPS_PROXY", "https_proxy"}),
          first_set({"ALL_PROXY", "all_proxy"}), first_set({"NO_PROXY", "no_proxy"})};
}

InternetSettings read_internet_settings() {
  InternetSettings settings;
  auto key = os::RegistryKey::open(os::RegistryRoot::current_user, kInternetSettingsKey);
  // Without the key, the settings stay disabled with empty texts.
  if (!key) return settings;
  settings.enabled = dword_is_set(key->read("ProxyEnable"));
  settings.server = read_registry_text(*key, "ProxyServer").value_or("");
  settings.override_list = read_registry_text(*key, "ProxyOverride").value_or("");
  return settings;
}

ProxyChoice choose_proxy(std::string_view scheme, const ProxyEnvironment& environment,
                         const InternetSettings& settings) {
  // Any scheme but "https" uses the http variable.
  const auto& by_scheme = scheme == "https" ? environment.https : environment.http;
  std::string env_no_proxy = environment.no_proxy.value_or("");
  // An environment proxy bypasses only NO_PROXY's hosts; ProxyOverride is ignored here.
  if (by_scheme) return {*by_scheme, env_no_proxy};
  if (environment.all) return {*environment.all, env_no_proxy};
  if (!settings.enabled) return {"", ""};
  std::string server = server_for(scheme, settings.server);
  if (server.empty()) return {"", ""};
  if (server.find("://") == std::string::npos) server = "http://" + server;
  return {server, join_lists(env_no_proxy, no_proxy_from_override(settings.override_list))};
}

}  // namespace setup
