// Which proxy a request takes, from the environment and the Internet Settings.
#include "app/proxy.hpp"

#include <gtest/gtest.h>

namespace {

using setup::InternetSettings;
using setup::ProxyEnvironment;

// Builds Internet Settings with the proxy switched on. The three values fill the aggregate in
// order: the on flag, the server, then the override list.
InternetSettings enabled(std::string server, std::string override_list) {
  return {true, std::move(server), std::move(override_list)};
}

TEST(Proxy, OverrideListBecomesTheBypassList) {
  struct Row {
    std::string override_list;
    std::string no_proxy;
  };
  // Each row maps an override list to a libcurl bypass list. Blanks and empty entries vanish,
  // "<local>" becomes "localhost", and a leading "*." is dropped. A lone "*" anywhere replaces the
  // whole list. Other wildcard patterns, such as "*.*", "a*b" or "10.*", are dropped.
  const Row rows[] = {
      {"", ""},
      {"a;*.b;<local>", "a,b,localhost"},
      {" a ; ;b ", "a,b"},
      {"*", "*"},  // every host, as libcurl spells it
      {" * ", "*"},
      {"a;*;b", "*"},
      {"*.*", ""},  // other patterns stay unknown to libcurl
      {"a*b;c", "c"},
      {"10.*", ""},
  };
  for (const Row& row : rows) {
    auto choice = setup::choose_proxy("https", {}, enabled("proxy:8080", row.override_list));
    EXPECT_EQ(choice.proxy, "http://proxy:8080") << row.override_list;
    EXPECT_EQ(choice.no_proxy, row.no_proxy) << row.override_list;
  }
}

TEST(Proxy, EnvironmentBypassListJoinsTheOverrideList) {
  ProxyEnvironment environment;
  environment.no_proxy = "env.example";
  EXPECT_EQ(setup::choose_proxy("https", environment, enabled("p:1", "a")).no_proxy,
            "env.example,a");
  // A "*" in the override list swallows the environment's entry as well.
  EXPECT_EQ(setup::choose_proxy("https", environment, enabled("p:1", "a;*")).no_proxy, "*");
  environment.https = "http://env-proxy:3128";
  // An https proxy from the environment wins over the settings. The settings' override list is
  // then not joined, so only the environment's bypass list is left.
  auto choice = setup::choose_proxy("https", environment, enabled("p:1", "*"));
  EXPECT_EQ(choice.proxy, "http://env-proxy:3128");
  EXPECT_EQ(choice.no_proxy, "env.example");
}

}  // namespace
