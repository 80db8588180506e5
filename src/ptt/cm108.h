// USB sound interfaces of the CM108 family: which chips they are, and the HID
// output report that sets their GPIO pins.
#pragma once

#include <array>
#include <cstdint>

namespace tw {

using Cm108Report = std::array<std::uint8_t, 5>;

// Whether the USB vendor and product name a chip whose GPIO pins are set
// through the report below.
bool IsKnownCm108Chip(std::uint16_t vendor, std::uint16_t product);

// Bit n - 1 stands for GPIO n (1 to 8); 0 for any other number.
std::uint8_t Cm108Bit(int gpio);

// Report number 0, then 0, the output levels (1 = high), the pins that are
// outputs, and 0.
Cm108Report MakeCm108Report(std::uint8_t levels, std::uint8_t directions);

}  // namespace tw
