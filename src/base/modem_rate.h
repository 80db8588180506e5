// Whether a sample rate can carry a channel's modem: every frequency of the
// signal must lie below half the rate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tw {

// The highest frequency the signal of a modem of `type` and `width` reaches
// with its carrier at `rxFreq`; a baseband type's band runs from 0 Hz.
double ModemSignalTop(std::int32_t type, double width, double rxFreq);

// The lowest that top can be wherever the carrier is tuned: a carrier type's
// whole band just above 0 Hz.
double ModemLowestSignalTop(std::int32_t type, double width);

// "cannot carry VELTA-9600 on channel A: its signal reaches 14400 Hz, and
// 8000 Hz holds frequencies up to 4000 Hz", or nothing when the signal fits.
// `atLeast` says that the signal reaches `top` wherever it is tuned.
std::optional<std::string> RateCannotCarry(int rate, std::int32_t type, int channel, double top,
                                           bool atLeast = false);

}  // namespace tw
