// The entry point of the window part: the web view and its toolkit, loaded
// only on the windowed path.
#include "app/desktop_entry.hpp"
#include "app/windowed.hpp"

extern "C" [[gnu::visibility("default")]] void orvanta_run_windowed_setup(
    const setup::Settings* settings) {
  setup::run_windowed_setup(*settings);
}
