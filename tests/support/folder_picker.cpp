#include "folder_picker.hpp"

#include <algorithm>
#include <thread>

namespace testing_support {

std::optional<FolderPicker> FolderPicker::wait(Desktop& desktop, unsigned long owner,
                                               std::chrono::milliseconds limit) {
  auto window = desktop.find_transient_for(owner, limit);
  if (!window) return std::nullopt;
  return FolderPicker(desktop, *window);
}

void FolderPicker::take_keyboard() {
  Geometry place = desktop_->geometry(window_);
  desktop_->move_pointer(place.x + place.width / 2, place.y + place.height / 2);
  desktop_->focus(window_);
}

void FolderPicker::cancel() {
  take_keyboard();
  desktop_->key("Escape");
}

void FolderPicker::choose() {
  take_keyboard();
  desktop_->key("Alt_L+o");
}

// The selection's colour (the theme's blue) in the file list's first row.
bool FolderPicker::first_row_selected() {
  Geometry place = desktop_->geometry(window_);
  auto column = desktop_->pixels(window_, {place.width * 3 / 5, 40, 1, 100});
  return std::any_of(column.begin(), column.end(),
                     [](Rgb seen) { return seen.blue > 150 && seen.red < 120; });
}

bool FolderPicker::select_first_folder(std::chrono::milliseconds limit) {
  take_keyboard();
  auto deadline = std::chrono::steady_clock::now() + limit;
  // The list fills in the background: Home selects its first row once it is
  // there, and again does no harm.
  while (!first_row_selected()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    desktop_->key("Home");
    auto settled = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    while (!first_row_selected() && std::chrono::steady_clock::now() < settled) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  return true;
}

}  // namespace testing_support
