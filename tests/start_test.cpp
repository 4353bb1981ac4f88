/*
 * Tests two parts of setup's start logic. The first is has_silent_switch, which takes "/s" or "/S"
 * only as a whole argument. The second is the registry probe: the registry fixture fills in values
 * for each case, and then webview2_runtime_found or webview2_present reads them back.
 */
#include "app/start.hpp"

#include <gtest/gtest.h>

#include "registry_fixture.hpp"

using os::RegistryRoot;
using os::RegistryType;
using testing_support::utf16;

// The cases show that the match ignores letter case but must be exact. Padding, a prefix, an
// "=value" or the switch inside another argument's value all fail, while a repeated switch still
// counts.
TEST(SilentSwitch, MatchesOnlyTheWholeArgument) {
  struct Case {
    std::vector<std::string> arguments;
    bool silent;
  };
  const Case cases[] = {
      {{"/s"}, true},    {{"/S"}, true},     {{"a", "/S", "b"}, true}, {{"/S", "/S"}, true},
      {{}, false},       {{"/SS"}, false},   {{"-S"}, false},          {{"S"}, false},
      {{"/S=1"}, false}, {{"/S "}, false},   {{" /S"}, false},         {{"x/S"}, false},
      {{"/"}, false},    {{"/D=/S"}, false},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets make leading or trailing spaces visible in a failure message, e.g. "[ /S]".
    for (const auto& a : c.arguments) shown += "[" + a + "]";
    EXPECT_EQ(setup::has_silent_switch(c.arguments), c.silent) << shown;
  }
}

class WebView2Probe : public testing_support::RegistryTest {
 protected:
  // The key path is the entry's prefix followed by the client id, so set_pv and the probe agree on
  // one key per index.
  static std::string key_path(int index) {
    const auto& key = setup::WEBVIEW2_PROBE_KEYS[index];
    return std::string(key.prefix) + std::string(setup::WEBVIEW2_CLIENT_ID);
  }
  void set_pv(int index, RegistryType type, const std::string& bytes) {
    set(setup::WEBVIEW2_PROBE_KEYS[index].root, key_path(index), "pv", type, bytes);
  }
};

TEST_F(WebView2Probe, FindsARuntimeOnlyWithAUsableVersion) {
  struct Case {
    const char* what;
    std::function<void()> arrange;
    bool found;
  };
  // The explicit length keeps the three zero bytes, which a plain literal would cut off at the
  // first.
  const std::string dword_one("\1\0\0\0", 4);
  const Case cases[] = {
      {"no keys", [] {}, false},
      {"key without pv", [this] { make_key(RegistryRoot::local_machine, key_path(0)); }, false},
      {"pv a DWORD", [&, this] { set_pv(0, RegistryType::dword, dword_one); }, false},
      {"pv empty", [this] { set_pv(1, RegistryType::sz, utf16(u"\0")); }, false},
      {"pv 0.0.0.0", [this] { set_pv(2, RegistryType::sz, utf16(u"0.0.0.0\0")); }, false},
      {"pv 0.0.0.0 and a space", [this] { set_pv(2, RegistryType::sz, utf16(u"0.0.0.0 \0")); },
       true},
      {"pv multi-string 0.0.0.0",
       [this] { set_pv(0, RegistryType::multi_sz, utf16(u"0.0.0.0\0\0")); }, false},
      {"pv expandable text", [this] { set_pv(1, RegistryType::expand_sz, utf16(u"120.0.1\0")); },
       true},
      {"key 1 unusable, key 2 missing, key 3 usable",
       [this] {
         set_pv(0, RegistryType::sz, utf16(u"0.0.0.0\0"));
         set_pv(2, RegistryType::sz, utf16(u"1.2.3\0"));
       },
       true},
      {"names in another letter case",
       [this] {
         set(RegistryRoot::local_machine,
             "software\\microsoft\\EDGEUPDATE\\clients\\{f3017226-fe2a-4295-8bdf-00c3a9a7e4c5}",
             "PV", RegistryType::sz, utf16(u"120.0.2210.91\0"));
       },
       true},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty registry folder, so values left by earlier cases do not leak
    // in.
    std::filesystem::remove_all(registry.path());
    std::filesystem::create_directories(registry.path());
    c.arrange();
    EXPECT_EQ(setup::webview2_runtime_found(), c.found) << c.what;
  }
}

TEST_F(WebView2Probe, ChecksOneKeyAtATime) {
  set_pv(0, RegistryType::sz, utf16(u"1.0\0"));
  // Only the given root and key are read, so the same path under current_user, or index 1, is not
  // found.
  EXPECT_TRUE(setup::webview2_present(RegistryRoot::local_machine, key_path(0)));
  EXPECT_FALSE(setup::webview2_present(RegistryRoot::current_user, key_path(0)));
  EXPECT_FALSE(setup::webview2_present(RegistryRoot::local_machine, key_path(1)));
}
