// AFSK transmit kernel: a continuous-phase tone that switches between mark
// and space at bit boundaries, NRZI coded (a 0 bit changes the tone, a 1
// keeps it). Pure code: the bits come from the caller.
#pragma once

#include <cmath>
#include <cstdint>

namespace tw {

struct AfskTones {
  double mark = 1200.0;
  double space = 2200.0;
  double baud = 1200.0;
  double rate = 48000.0;  // output samples per second
  // Amplitudes of the two tones (a recording with twist; 1 for a transmitter).
  float markAmp = 1.0f;
  float spaceAmp = 1.0f;
};

// The tone generator's state, carried from one transmission to the next.
struct AfskTxState {
  double phase = 0.0;     // tone phase, radians, 0..2π
  double bitClock = 1.0;  // share of the current bit sent; at 1 the next bit is due
  int tone = 1;           // 1 mark, 0 space
};

// The next output sample; `nextBit` is called for each bit as it becomes due
// and returns 0 or 1.
template <typename NextBit>
float AfskSample(AfskTxState& s, const AfskTones& t, NextBit&& nextBit) {
  constexpr double kTwoPi = 6.283185307179586476925286766559;
  if (s.bitClock >= 1.0) {
    s.bitClock -= 1.0;
    if (nextBit() == 0) s.tone ^= 1;
  }
  s.bitClock += t.baud / t.rate;
  const double f = s.tone ? t.mark : t.space;
  const float amp = s.tone ? t.markAmp : t.spaceAmp;
  const auto y = static_cast<float>(std::sin(s.phase) * amp);
  s.phase += kTwoPi * f / t.rate;
  if (s.phase >= kTwoPi) s.phase -= kTwoPi;
  return y;
}

// Bits of `ms` milliseconds of flags at `baud`, rounded up to whole flags
// (at least one).
std::uint32_t AfskFlagBits(double baud, std::uint16_t ms);

}  // namespace tw
