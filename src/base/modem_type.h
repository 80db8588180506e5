// The modem types a channel can run (the Modem dialog's "Mode" list).
#pragma once

#include <cstdint>

namespace tw {

// ModemType values (the Modem dialog's "Mode" list).
inline constexpr std::int32_t kModemVelta9600 = 0;
inline constexpr std::int32_t kModemFsk9600 = 3;

// Whether this build has a modem of that type.
constexpr bool ModemTypeKnown(std::int32_t type) {
  return type == kModemVelta9600 || type == kModemFsk9600;
}
// Whether the type's signal sits on a carrier the receive frequency tunes;
// a baseband type's band starts at 0 Hz.
constexpr bool ModemHasCarrier(std::int32_t type) { return type != kModemFsk9600; }

}  // namespace tw
