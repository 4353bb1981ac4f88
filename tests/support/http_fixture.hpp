// A test with a fresh HTTPS server, its certificate trusted, no proxy from the
// environment and an empty registry folder.
#pragma once

#include <gtest/gtest.h>

#include "app/settings.hpp"
#include "test_server.hpp"

namespace testing_support {

class HttpTest : public ::testing::Test {
 protected:
  TempDir scratch{"http"};
  ScopedEnv winreg{"WINREG_DIR", (scratch.path() / "winreg").string()};
  ScopedEnv no_proxy_vars[8] = {{"HTTPS_PROXY", {}}, {"https_proxy", {}}, {"HTTP_PROXY", {}},
                                {"http_proxy", {}},  {"ALL_PROXY", {}},   {"all_proxy", {}},
                                {"NO_PROXY", {}},    {"no_proxy", {}}};
  TestCertificate certificate;
  HttpsServer server{certificate};

  // The program's own limits, for every test that is not about them: a
  // server slowed down by a busy machine still answers within them. The tests
  // of a limit shorten that one, so that they take a second, not half a minute.
  setup::Settings program_limits() const {
    setup::Settings settings = setup::Settings::compiled();
    settings.download_base = server.base();
    return settings;
  }
};

}  // namespace testing_support
