// The waterfall palette's five segments.
#include "ui/logic/rgb_rad.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

struct PaletteCase {
  int entry;
  Rgb colour;
};

// Each segment takes 51 steps of 5: blue rises to entry 51, green to 102, blue falls to 153, red
// rises to 204 and green falls to 255. Entry 128 is 26 steps into the third, so blue is 255 - 130
// = 125.
TEST(WaterfallPalette, SegmentsAndTheirJoins) {
  const WaterfallPalette p = BuildWaterfallPalette();
  const PaletteCase cases[] = {
      {0, {0, 0, 0}},       {1, {0, 0, 5}},       {50, {0, 0, 250}},    {51, {0, 0, 255}},
      {52, {0, 5, 255}},    {101, {0, 250, 255}}, {102, {0, 255, 255}}, {128, {0, 255, 125}},
      {153, {0, 255, 0}},   {154, {5, 255, 0}},   {204, {255, 255, 0}}, {205, {255, 250, 0}},
      {254, {255, 5, 0}},   {255, {255, 0, 0}},
  };
  for (const PaletteCase& c : cases) {
    const Rgb got = p[static_cast<std::size_t>(c.entry)];
    EXPECT_EQ(got, c.colour) << "entry " << c.entry << ": " << int(got.r) << "," << int(got.g)
                             << "," << int(got.b);
  }
}

TEST(WaterfallPalette, NeighboursDifferByOneStep) {
  // Every step changes one component by 5: no jumps inside or between segments.
  const WaterfallPalette p = BuildWaterfallPalette();
  // Starts at 1 because each entry is compared with the one before it. A colour repeated at a join
  // would give 0.
  for (std::size_t i = 1; i < p.size(); ++i) {
    const int d = std::abs(p[i].r - p[i - 1].r) + std::abs(p[i].g - p[i - 1].g) +
                  std::abs(p[i].b - p[i - 1].b);
    ASSERT_EQ(d, 5) << "entry " << i;
  }
}

}  // namespace
}  // namespace tw
