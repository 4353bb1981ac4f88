// A registry folder of its own for a test, and raw UTF-16 fixtures.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "app/installed.hpp"
#include "platform/linux/registry_folder.hpp"
#include "temp_dir.hpp"
#include "tools/registry_data.hpp"

namespace testing_support {

// The bytes of a UTF-16 literal as stored, without the literal's own final
// NUL: utf16(u"a\0") is "a" and one NUL unit.
template <std::size_t N>
std::string utf16(const char16_t (&text)[N]) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    bytes += static_cast<char>(text[i] & 0xFF);
    bytes += static_cast<char>(text[i] >> 8);
  }
  return bytes;
}

// The product's Uninstall values as its setup writes them (REG_SZ each); a
// value that is not given is not written.
inline void register_product(const std::map<std::string, std::string>& values) {
  for (const auto& [name, text] : values) {
    auto bytes = registry_data::encode(os::RegistryType::sz, {text});
    ASSERT_TRUE(bytes);
    ASSERT_TRUE(os::registry_folder::write_value(os::RegistryRoot::current_user,
                                                 std::string(setup::UNINSTALL_KEY), name,
                                                 {os::RegistryType::sz, bytes.value()}));
  }
}

class RegistryTest : public ::testing::Test {
 protected:
  TempDir registry{"winreg"};
  ScopedEnv winreg_dir{"WINREG_DIR", registry.str()};

  void set(os::RegistryRoot root, const std::string& key, const std::string& name,
           os::RegistryType type, const std::string& bytes) {
    auto written = os::registry_folder::write_value(root, key, name, {type, bytes});
    ASSERT_TRUE(written) << written.error();
  }
  void make_key(os::RegistryRoot root, const std::string& key) {
    set(root, key, "placeholder", os::RegistryType::none, "");
    ASSERT_TRUE(os::registry_folder::delete_value(root, key, "placeholder"));
  }
};

}  // namespace testing_support
