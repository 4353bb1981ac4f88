// The entry point of the message box part: the toolkit's error message,
// loaded only when the plain installer shows one.
#include "app/desktop_entry.hpp"
#include "platform/os.hpp"

extern "C" [[gnu::visibility("default")]] void orvanta_show_error_message(const char* caption,
                                                                          const char* text) {
  os::show_error_message(caption, text);
}
