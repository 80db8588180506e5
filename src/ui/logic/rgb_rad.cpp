#include "ui/logic/rgb_rad.h"

namespace tw {

namespace {

constexpr int kSegmentSteps = 51;

std::uint8_t Up(int i) { return static_cast<std::uint8_t>(5 * i); }
std::uint8_t Down(int i) { return static_cast<std::uint8_t>(255 - 5 * i); }

}  // namespace

WaterfallPalette BuildWaterfallPalette() {
  WaterfallPalette p{};
  // Segments are written in order; the shared end entries take the later segment's
  // first value, which is the same colour.
  for (int i = 0; i <= kSegmentSteps; ++i) {
    p[static_cast<std::size_t>(i)] = {0, 0, Up(i)};
    p[static_cast<std::size_t>(51 + i)] = {0, Up(i), 255};
    p[static_cast<std::size_t>(102 + i)] = {0, 255, Down(i)};
    p[static_cast<std::size_t>(153 + i)] = {Up(i), 255, 0};
    if (204 + i <= 255) p[static_cast<std::size_t>(204 + i)] = {255, Down(i), 0};
  }
  return p;
}

}  // namespace tw
