// The toolkit's own folder picker (GTK's dialog, shown where no desktop
// portal runs), found over its owner window and answered with keys.
#pragma once

#include <chrono>
#include <optional>

#include "x11_desktop.hpp"

namespace testing_support {

class FolderPicker {
 public:
  // Waits up to `limit` for the picker over `owner`.
  static std::optional<FolderPicker> wait(Desktop& desktop, unsigned long owner,
                                          std::chrono::milliseconds limit);

  unsigned long window() const { return window_; }
  // Escape: the user picked nothing.
  void cancel();
  // Selects the first folder listed in the folder it shows; false when none
  // got selected within `limit`.
  bool select_first_folder(std::chrono::milliseconds limit);
  // Open (Alt+O, as its English label has it): picks the selected folder,
  // or with none the folder it shows.
  void choose();

 private:
  FolderPicker(Desktop& desktop, unsigned long window) : desktop_(&desktop), window_(window) {}
  // No window manager runs to give the new dialog the keyboard.
  void take_keyboard();
  bool first_row_selected();
  Desktop* desktop_;
  unsigned long window_;
};

}  // namespace testing_support
