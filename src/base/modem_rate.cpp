/*
 * Finds the highest frequency a modem's signal reaches and words the refusal when that exceeds
 * half the sample rate.
 */
#include "base/modem_rate.h"

#include <cstdio>

#include "base/modem_type.h"

namespace tw {

double ModemSignalTop(std::int32_t type, double width, double rxFreq) {
  // An unknown type counts as having a carrier; AFSK-1200 at 1700 Hz reaches 1700 + 2200 / 2 =
  // 2800 Hz.
  return ModemHasCarrier(type) ? rxFreq + width / 2 : width;
}

double ModemLowestSignalTop(std::int32_t type, double width) {
  return ModemSignalTop(type, width, width / 2);
}

std::optional<std::string> RateCannotCarry(int rate, std::int32_t type, int channel, double top,
                                           bool atLeast) {
  // Equality passes; doubling top avoids the truncation of rate / 2, which shows 11025 as 5512 in
  // the message.
  if (2.0 * top <= rate) return std::nullopt;
  const ModemTypeInfo* info = ModemTypeOf(type);
  char text[256];
  std::snprintf(text, sizeof text,
                "cannot carry %s on channel %c: its signal reaches %s%.0f Hz, and %d Hz holds "
                "frequencies up to %d Hz",
                info ? info->name : "its modem", channel == 2 ? 'B' : 'A',
                atLeast ? "at least " : "", top, rate, rate / 2);
  return std::string(text);
}

}  // namespace tw
