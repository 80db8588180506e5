/*
 * Recognises the sound chips by USB vendor and product number and builds their GPIO report from a
 * level mask and a direction mask, keeping no state.
 */
#include "ptt/cm108.h"

namespace tw {

bool IsKnownCm108Chip(std::uint16_t vendor, std::uint16_t product) {
  switch (vendor) {
    case 0x0d8c:
      return (product >= 0x0008 && product <= 0x000f) || product == 0x0012 || product == 0x0013 ||
             product == 0x0139 || product == 0x013a || product == 0x013c;
    case 0x0c76:
      return product == 0x1605 || product == 0x1607 || product == 0x160b;
    case 0x1209:
      return product == 0x7388;
    default:
      return false;
  }
}

// GPIO 3 gives 1 << 2 = 0x04. Pin 0, an absent second pin, adds nothing to a mask.
std::uint8_t Cm108Bit(int gpio) {
  return gpio >= 1 && gpio <= 8 ? static_cast<std::uint8_t>(1u << (gpio - 1)) : 0;
}

Cm108Report MakeCm108Report(std::uint8_t levels, std::uint8_t directions) {
  return {0, 0, levels, directions, 0};
}

}  // namespace tw
