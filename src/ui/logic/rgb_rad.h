// The waterfall palette: 256 colours in five linear segments, black through
// blue, cyan, green and yellow to red.
#pragma once

#include <array>
#include <cstdint>

namespace tw {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

using WaterfallPalette = std::array<Rgb, 256>;

// Entry 51 * s + i of segment s (i = 0..51; a segment's last entry is the
// next one's first).
WaterfallPalette BuildWaterfallPalette();

}  // namespace tw
