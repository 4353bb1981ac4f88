// Places and pixels on a screen, and one look at what a screen shows: the
// smallest rectangle around everything that is not the bare screen, and the
// pixels in it that are not what the test expects to see.
#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;  // in root coordinates
  bool operator==(const Geometry&) const = default;
};

// "W x H at X,Y", as the tests print it.
std::ostream& operator<<(std::ostream& out, const Geometry& area);

struct Rgb {
  int red = 0, green = 0, blue = 0;
  bool operator==(const Rgb&) const = default;
};

struct Look {
  std::optional<Geometry> lit;  // none when all of it is bare
  int strangers = 0;            // lit pixels that are not the expected colour
  Rgb stranger;                 // the first of them
};

// `pixels` are those of `area`, row by row.
Look look_at(const std::vector<Rgb>& pixels, Geometry area, Rgb bare, Rgb expected);

// The part of `area` that lies on a screen of that size; none when it is off it.
std::optional<Geometry> on_screen(Geometry area, Geometry screen);
bool inside(Geometry part, Geometry whole);

// "N ms: W x H at X,Y, S pixels not the page's first view (one rgb(R,G,B))".
std::string describe(const Look& look, std::chrono::steady_clock::duration since_start);

}  // namespace testing_support
