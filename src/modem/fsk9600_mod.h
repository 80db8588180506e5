// FSK-9600 transmit shaping: scrambled NRZI levels as band-limited baseband
// pulses for an FM radio's data (varactor) port. Pure code.
//
// The frame sender's bits are scrambled (1 + x^12 + x^17) as for VELTA-9600;
// every scrambled 0 flips the level (NRZI), a 1 keeps it. Each level then
// enters a pulse shaper that runs at any sample rate (the symbol clock is a
// fraction, so 44.1 kHz works as well as 48 kHz).
#pragma once

#include <array>
#include <cstdint>

namespace tw {

// Symbols per second of FSK-9600.
inline constexpr double kFskBaud = 9600.0;

enum class FskPulse : std::uint8_t {
  // Raised-cosine (Nyquist) pulse with roll-off 1 on each symbol: no
  // inter-symbol interference at the symbol centres and transitions that
  // cross the middle half-way between them.
  kRaisedCosine = 0,
  // NRZ rectangles through a Gaussian low-pass with BT 0.5.
  kGaussian = 1,
};

// Peak level of a long run of equal symbols, of the transmit sample range
// (±1). Half the range: a sound card's line output at this level lies in
// the range a data port expects, and the mixer sets the deviation.
inline constexpr float kFskLevel = 0.5f;

// The shaper's pulse, tabulated over its span.
struct FskPulseTable {
  // Symbols the pulse spans; the shaper delays its output by half of them.
  static constexpr int kSpan = 6;
  // Table points per symbol (linear interpolation between them).
  static constexpr int kPerSymbol = 256;
  std::array<float, kSpan * kPerSymbol + 2> p{};
};

// The pulse of `shape` scaled to `level` for a long run: p(t) at t = m - kSpan/2
// + r / kPerSymbol symbols from the symbol's centre, index m * kPerSymbol + r.
FskPulseTable MakeFskPulseTable(FskPulse shape, float level);

// One scrambler and NRZI step: bit in, the level's sign (+1 or -1) out.
// `scrambler` holds the scrambled bits, newest at bit 0; `sign` the level.
inline int ScrambleNrzi(std::uint32_t& scrambler, int& sign, int bit) {
  const std::uint32_t s = static_cast<std::uint32_t>(bit & 1) ^ ((scrambler >> 16) & 1) ^
                          ((scrambler >> 11) & 1);
  scrambler = (scrambler << 1) | s;
  if (s == 0) sign = -sign;
  return sign;
}

// The shaper's state: the levels of the symbols inside the pulse span and the
// time since the newest entered.
struct FskShaper {
  double step = 0.0;   // symbols per sample
  double phase = 0.0;  // 0 .. 1 symbol since the newest level entered
  std::array<float, FskPulseTable::kSpan> levels{};  // newest first
  bool started = false;
};

// Sets the clock for `sampleRate`; levels and phase start at rest.
void StartFskShaper(FskShaper& sh, double sampleRate);

// One output sample. `nextLevel()` (returning +1 or -1) is called whenever a
// new symbol enters the span, before the sample is computed; the first call
// after StartFskShaper fills the span.
template <typename NextLevel>
float NextFskSample(FskShaper& sh, const FskPulseTable& table, NextLevel&& nextLevel) {
  constexpr int kSpan = FskPulseTable::kSpan;
  if (!sh.started) {
    const float first = static_cast<float>(nextLevel());
    sh.levels.fill(first);
    sh.started = true;
  }
  const double pos = sh.phase * FskPulseTable::kPerSymbol;
  const int r = static_cast<int>(pos);
  const float frac = static_cast<float>(pos - r);
  float sum = 0.0f;
  for (int m = 0; m < kSpan; ++m) {
    const int at = m * FskPulseTable::kPerSymbol + r;
    const float p = table.p[at] + frac * (table.p[at + 1] - table.p[at]);
    sum += sh.levels[m] * p;
  }
  sh.phase += sh.step;
  if (sh.phase >= 1.0) {
    sh.phase -= 1.0;
    for (int m = kSpan - 1; m > 0; --m) sh.levels[m] = sh.levels[m - 1];
    sh.levels[0] = static_cast<float>(nextLevel());
  }
  return sum;
}

}  // namespace tw
