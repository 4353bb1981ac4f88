#include "app/plain.hpp"

#include <cstdio>
#include <cstdlib>

namespace setup {

int run_plain_installer(const std::vector<std::string>&, bool) {
  std::fputs("Orvanta Client Setup: the plain installer is not built yet\n", stderr);
  return 1;
}

[[noreturn]] int run_windowed_setup() {
  std::fputs("error while running Orvanta Client Setup: the windowed setup is not built yet\n",
             stderr);
  std::fflush(stderr);
  std::_Exit(1);
}

}  // namespace setup
