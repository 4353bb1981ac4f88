// The proxy choice on any environment and Internet Settings: the environment
// wins as given, the registry's server gets a scheme, and the bypass list
// made from ProxyOverride is libcurl's "*" or plain host names.
// Input: a flags byte, then the texts HTTP_PROXY, HTTPS_PROXY, ALL_PROXY,
// NO_PROXY, ProxyServer and ProxyOverride, each ended by a NUL.
#include <array>
#include <optional>
#include <string>

#include "app/proxy.hpp"
#include "fuzz_support.hpp"

namespace {

std::array<std::string, 6> split_fields(std::string_view rest) {
  std::array<std::string, 6> fields;
  for (auto& field : fields) {
    auto end = rest.find('\0');
    field = std::string(rest.substr(0, end));
    rest.remove_prefix(end == rest.npos ? rest.size() : end + 1);
  }
  return fields;
}

// The environment as read: a variable that is empty counts as unset.
std::optional<std::string> variable(const std::string& value, bool set) {
  if (!set || value.empty()) return std::nullopt;
  return value;
}

bool has_star_entry(std::string_view list) {
  while (true) {
    auto cut = list.find(';');
    std::string_view entry = list.substr(0, cut);
    auto first = entry.find_first_not_of(" \t");
    auto last = entry.find_last_not_of(" \t");
    if (first != entry.npos && entry.substr(first, last - first + 1) == "*") return true;
    if (cut == list.npos) return false;
    list.remove_prefix(cut + 1);
  }
}

// libcurl's "*", or the entries without their separators and patterns.
void check_bypass_list(const std::string& list, bool star_given) {
  fuzz::require((list == "*") == star_given, "an entry \"*\" bypasses every host");
  if (list == "*") return;
  fuzz::require(list.find_first_of(";*") == std::string::npos,
                "a bypass list holds no override separator or pattern");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::uint8_t flags = data[0];
  auto fields = split_fields(fuzz::as_text(data + 1, size - 1));
  setup::ProxyEnvironment environment{
      variable(fields[0], flags & 4), variable(fields[1], flags & 8),
      variable(fields[2], flags & 16), variable(fields[3], flags & 32)};
  setup::InternetSettings settings{(flags & 2) != 0, fields[4], fields[5]};
  std::string_view scheme = (flags & 1) ? "https" : "http";

  auto choice = setup::choose_proxy(scheme, environment, settings);
  const auto& by_scheme = scheme == "https" ? environment.https : environment.http;
  if (by_scheme || environment.all) {
    fuzz::require(choice.proxy == (by_scheme ? *by_scheme : *environment.all),
                  "the environment's proxy is taken as given");
    fuzz::require(choice.no_proxy == environment.no_proxy.value_or(""),
                  "the environment's bypass list is taken as given");
    return 0;
  }
  if (choice.proxy.empty()) {
    fuzz::require(choice.no_proxy.empty(), "a direct connection has no bypass list");
    return 0;
  }
  fuzz::require(settings.enabled, "the registry's proxy only when enabled");
  fuzz::require(choice.proxy.find("://") != std::string::npos, "the registry's proxy has a scheme");
  if (!environment.no_proxy) check_bypass_list(choice.no_proxy, has_star_entry(fields[5]));
  return 0;
}
