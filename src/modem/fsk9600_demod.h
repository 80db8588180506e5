// FSK-9600 receive kernels: what a radio's discriminator output needs
// before the shared descrambler and deframer. Pure code.
//
// The channel block passes a low-pass near the symbol rate once; then each
// receiver slices it on its own: the middle between the two tracked symbol
// levels (which follows a DC offset, its drift and the droop a
// low-frequency roll-off leaves), a symbol clock pulled onto the crossings of
// that middle, and a decision per symbol: 1 when the level stays, 0 when it
// changes. Inverted polarity therefore gives the same bits. Receivers differ
// in where they slice (above or below the middle) and when (before or after
// the symbol centre), so that noise that breaks one of them may spare
// another.
#pragma once

#include <array>
#include <cstdint>

namespace tw {

// How one receiver slices, constant while it runs.
struct FskSlicer {
  float step = 0.2f;          // symbols per sample: 9600 / the receive rate
  float timingGain = 0.1f;    // share of a crossing's timing error corrected
  float levelGain = 0.03f;    // share of a decision's level error tracked
  float envAttack = 0.05f;    // per sample, toward a sample beyond the envelope
  float envDecay = 0.002f;    // per sample, toward a sample inside it
  float offset = 0.0f;        // slicing level above the middle, of the amplitude
  float phase = 0.0f;         // decision instant after the symbol centre, symbols
  float dcdThreshold = 0.09f; // timing spread below which a symbol votes carrier
};

// One receiver's state, zero at start; it lives across blocks.
struct FskReceiver {
  float clock = 0.0f;  // symbols since the last decision
  float prev = 0.0f;   // the previous sample
  float high = 0.0f;   // tracked level of the upper symbol value
  float low = 0.0f;    // and of the lower one
  // The signal's envelope above and below: its middle places the crossings
  // the clock follows, whatever the clock does (the tracked levels follow
  // the decisions, so a clock that samples the transitions would keep them
  // wrong).
  float envHigh = 0.0f;
  float envLow = 0.0f;
  int level = 1;       // the last decided level, +1 or -1
  float margin = 0.0f; // how sure that decision was (of the amplitude)
  // Carrier detect: mean and mean deviation of the crossings' timing errors.
  float timingMean = 0.0f;
  float timingDev = 0.0f;
  // Symbols since the last crossing: a level that stops moving (silence, a
  // carrier without data) is no signal, whatever the last crossings said.
  int sinceCrossing = 0;
};

// Symbols without a crossing after which a receiver finds no carrier; the
// scrambler makes runs that long rare (one in about 30 000 symbols).
inline constexpr int kFskCarrierRun = 16;

// What one run over a block gave: bits and margins written, and the carrier
// votes (symbols that found no carrier minus those that found one).
struct FskRun {
  int bits = 0;
  int noCarrierVotes = 0;
};

// Slices n samples of the low-passed signal. For every symbol it writes the
// bit (1 when the level stayed) to bits and its margin (the smaller of the
// two levels' margins: either one wrong flips it) to margins; room for
// n * step + 2 entries is enough.
FskRun SliceFsk(const FskSlicer& sl, FskReceiver& rx, const float* x, int n,
                std::uint8_t* bits, float* margins);

// Receivers of one channel: the main one and up to eight pairs.
inline constexpr int kFskReceivers = 17;
// Additional receivers slice this share of the amplitude apart: pair k at
// +k and -k times it (measured: 4 pairs at 0.05 decode most in white noise).
inline constexpr float kFskSlicerSpacing = 0.05f;
// Samples of a channel block, and the longest receive low-pass.
inline constexpr int kFskBlock = 512;
inline constexpr int kFskMaxTaps = 512;

// One channel's receive chain: the low-pass history and output, the
// receivers, and the decisions of the receiver that ran last.
struct FskChannelRx {
  std::array<float, kFskMaxTaps + kFskBlock> hist{};
  std::array<float, kFskBlock> filtered{};
  std::array<FskReceiver, kFskReceivers> rx{};
  std::array<std::uint8_t, kFskBlock> bits{};
  std::array<float, kFskBlock> margins{};
};

// The receive low-pass with float sums (in tap order), history laid out as
// FirFilter's: hist holds taps + n floats and persists between calls with
// the same n. x and y may be the same array.
void FskLowPass(const float* x, int n, int taps, const float* h, float* y, float* hist);

}  // namespace tw
