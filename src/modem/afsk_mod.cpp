/*
 * Turns a duration into a whole-flag bit count.
 */
#include "modem/afsk_mod.h"

#include <algorithm>

namespace tw {

std::uint32_t AfskFlagBits(double baud, std::uint16_t ms) {
  const double bits = baud * ms / 1000.0;
  // At 300 baud, 100 ms is 30 bits: 4 flags, 32 bits.
  const auto flags = static_cast<std::uint32_t>(std::ceil(bits / 8.0));
  return 8 * std::max<std::uint32_t>(flags, 1);
}

}  // namespace tw
