// The program's window and message box, kept off the silent path: they are
// shared objects carried inside the program file (built from windowed.cpp and
// the platform's dialog.cpp, with the web view and GTK behind them) and loaded
// only when they are used. Loading the web view's libraries took a fifth of a
// second before `main` on every start, which `/S` never needs, and their own
// start-up makes threads that end the process where none can be had.
// Programs link this in place of windowed.cpp and dialog.cpp.
#include <cstdio>
#include <string>
#include <string_view>

#include "app/desktop_entry.hpp"
#include "app/windowed.hpp"
#include "platform/os.hpp"

// The parts' bytes, as the build made them.
asm(R"(
  .section .rodata.orvanta_parts, "a"
  .balign 64
  .globl orvanta_window_part_begin, orvanta_window_part_end
  .hidden orvanta_window_part_begin, orvanta_window_part_end
orvanta_window_part_begin:
  .incbin ")" ORVANTA_WINDOW_PART R"("
orvanta_window_part_end:
  .balign 64
  .globl orvanta_message_box_part_begin, orvanta_message_box_part_end
  .hidden orvanta_message_box_part_begin, orvanta_message_box_part_end
orvanta_message_box_part_begin:
  .incbin ")" ORVANTA_MESSAGE_BOX_PART R"("
orvanta_message_box_part_end:
  .previous
)");

extern "C" const char orvanta_window_part_begin[], orvanta_window_part_end[];
extern "C" const char orvanta_message_box_part_begin[], orvanta_message_box_part_end[];

namespace {

std::string_view bytes(const char* begin, const char* end) {
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The entry `symbol` of the part, loaded now.
template <class Entry>
Result<Entry*> part_entry(std::string_view name, std::string_view image, const char* symbol) {
  auto part = os::LoadedLibrary::load(name, image);
  if (!part) return part.failure();
  auto* entry = reinterpret_cast<Entry*>(part->symbol(symbol));
  if (entry == nullptr) return error(std::string(name) + " has no " + symbol);
  return entry;
}

}  // namespace

namespace setup {

void run_windowed_setup(const Settings& settings) {
  auto entry = part_entry<RunWindowedSetup>(
      "orvanta-window", bytes(orvanta_window_part_begin, orvanta_window_part_end),
      RUN_WINDOWED_SETUP);
  if (!entry) os::fatal("error while running Orvanta Client Setup: " + entry.error());
  entry.value()(&settings);
  os::fatal("error while running Orvanta Client Setup: the window returned");
}

}  // namespace setup

namespace os {

// Without its part the message goes where it goes without a display.
void show_error_message(const std::string& caption, const std::string& text) {
  auto entry = part_entry<setup::ShowErrorMessage>(
      "orvanta-message-box", bytes(orvanta_message_box_part_begin, orvanta_message_box_part_end),
      setup::SHOW_ERROR_MESSAGE);
  if (entry) return entry.value()(caption.c_str(), text.c_str());
  std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
  std::fflush(stderr);
}

}  // namespace os
