#include "app/windowed.hpp"

#include <cstdio>
#include <cstdlib>

namespace setup {

// Until the web-view shell exists, a machine with a runtime ends here.
[[noreturn]] void run_windowed_setup() {
  std::fputs(
      "error while running Orvanta Client Setup: the web-view shell is not part of this "
      "build\n",
      stderr);
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace setup
