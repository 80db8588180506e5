/*
 * Checks how CM108-type USB sound chips are recognised by vendor and product id, and how a pin
 * number becomes the bit mask placed in their output report.
 */
#include "ptt/cm108.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(Cm108, KnownChips) {
  struct {
    std::uint16_t vendor;
    std::uint16_t product;
    bool known;
  } const cases[] = {
      {0x0d8c, 0x0007, false}, {0x0d8c, 0x0008, true},  {0x0d8c, 0x000c, true},
      {0x0d8c, 0x000f, true},  {0x0d8c, 0x0010, false}, {0x0d8c, 0x0012, true},
      {0x0d8c, 0x0013, true},  {0x0d8c, 0x0014, false}, {0x0d8c, 0x0139, true},
      {0x0d8c, 0x013a, true},  {0x0d8c, 0x013b, false}, {0x0d8c, 0x013c, true},
      {0x0c76, 0x1605, true},  {0x0c76, 0x1606, false}, {0x0c76, 0x1607, true},
      {0x0c76, 0x160b, true},  {0x1209, 0x7388, true},  {0x1209, 0x7389, false},
      {0x046d, 0x0008, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsKnownCm108Chip(c.vendor, c.product), c.known) << std::hex << c.vendor << ":" << c.product;
}

// Pins count from 1, so pin n is bit n - 1: pin 3 gives 1 << 2 = 0x04. Pins 0 and 9 lie outside
// the eight and give an empty mask.
TEST(Cm108, PinBits) {
  EXPECT_EQ(Cm108Bit(1), 0x01);
  EXPECT_EQ(Cm108Bit(3), 0x04);
  EXPECT_EQ(Cm108Bit(8), 0x80);
  EXPECT_EQ(Cm108Bit(0), 0x00);
  EXPECT_EQ(Cm108Bit(9), 0x00);
  EXPECT_EQ(MakeCm108Report(0x04, 0x0C), (Cm108Report{0, 0, 0x04, 0x0C, 0}));
}

}  // namespace
}  // namespace tw
