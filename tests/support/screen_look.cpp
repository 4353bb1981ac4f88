/*
 * Measures which part of a captured screen area is drawn on and how much of it is off colour.
 * look_at scans the pixels row by row, grows a bounding box around every pixel unlike the bare
 * colour, and counts those that also differ from the expected colour. describe turns that result
 * into one line of test output, and on_screen and inside clip and compare rectangles.
 */
#include "screen_look.hpp"

#include <algorithm>
#include <sstream>

namespace testing_support {

std::ostream& operator<<(std::ostream& out, const Geometry& area) {
  return out << area.width << " x " << area.height << " at " << area.x << "," << area.y;
}

Look look_at(const std::vector<Rgb>& pixels, Geometry area, Rgb bare, Rgb expected) {
  Look look;
  // A pixel count other than width times height gives the empty Look, with no lit area and no
  // strangers.
  if (pixels.size() != static_cast<std::size_t>(area.width) * area.height) return look;
  // left and top start past the last column and row, and right and bottom start at -1, so the
  // first non-bare pixel sets all four; right still at -1 afterwards means every pixel was bare.
  int left = area.width, top = area.height, right = -1, bottom = -1;
  for (int y = 0; y < area.height; ++y) {
    for (int x = 0; x < area.width; ++x) {
      Rgb pixel = pixels[static_cast<std::size_t>(y * area.width + x)];
      if (pixel == bare) continue;
      left = std::min(left, x), right = std::max(right, x);
      top = std::min(top, y), bottom = std::max(bottom, y);
      // The post-increment keeps only the first stranger's colour while counting them all.
      if (pixel != expected && look.strangers++ == 0) look.stranger = pixel;
    }
  }
  if (right >= 0) {
    // The box is shifted by the area's origin into root coordinates.
    look.lit = Geometry{area.x + left, area.y + top, right - left + 1, bottom - top + 1};
  }
  return look;
}

std::optional<Geometry> on_screen(Geometry area, Geometry screen) {
  int left = std::max(area.x, 0), top = std::max(area.y, 0);
  int right = std::min(area.x + area.width, screen.width);
  int bottom = std::min(area.y + area.height, screen.height);
  if (right <= left || bottom <= top) return std::nullopt;
  return Geometry{left, top, right - left, bottom - top};
}

bool inside(Geometry part, Geometry whole) {
  return part.x >= whole.x && part.y >= whole.y && part.x + part.width <= whole.x + whole.width &&
         part.y + part.height <= whole.y + whole.height;
}

std::string describe(const Look& look, std::chrono::steady_clock::duration since_start) {
  std::ostringstream text;
  text << std::chrono::duration_cast<std::chrono::milliseconds>(since_start).count() << " ms: ";
  if (look.lit) text << *look.lit << ", ";
  text << look.strangers << " pixels not the page's first view (one rgb(" << look.stranger.red
       << "," << look.stranger.green << "," << look.stranger.blue << "))";
  return text.str();
}

}  // namespace testing_support
