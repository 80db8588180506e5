// AFSK receive kernels: two tones keyed by NRZI-coded bits (Bell 202 at
// 1200 bit/s, the 200 Hz pair at 300 bit/s).
//
// One front end per listening frequency and pre-emphasis variant: a
// band-pass evaluated only at every D-th input sample (the decimated rate
// keeps 8 or more samples per bit), the pre-emphasis variant, mixers at the
// two tones and a low-pass over each branch, and an envelope per tone. Up to
// kAfskMaxSlicers slicers share a front end: each weighs the two tone levels
// its own way, keeps its bit clock on the level difference's zero crossings
// and decides the NRZI bits, each with its margin. Pure code: plain values,
// no station state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tw {

// Longest average of the discriminator's output, in decimated samples.
inline constexpr int kAfskMaxSmoothing = 64;
// Most slicers on one front end: AFSK-1200's main slicer, pair 1's and
// two for each of pairs 2 to 8.
inline constexpr int kAfskMaxSlicers = 1 + 1 + 2 * 7;
// Longest band-pass (at the input rate) and low-pass (at the decimated rate).
inline constexpr int kAfskMaxBandTaps = 1024;
inline constexpr int kAfskMaxLowTaps = 512;
// Largest block a front end takes at once.
inline constexpr int kAfskMaxBlock = 1024;
// Most bits one slicer decides from a block of kAfskMaxBlock samples at the
// slowest rate worth having (8 kHz) at 1200 bit/s, with room for a clock
// pulled early throughout.
inline constexpr int kAfskMaxBlockBits = 256;

// How the front end's tone levels become a slicer's decision.
// Each tone's level is measured against the midpoint between its peak (the
// tone on) and its valley (the other tone on, what leaks across).
enum class AfskSlicing : std::uint8_t {
  // Each tone's swing about its midpoint divided by its span: both tones
  // count the same whatever the twist.
  kNormalised,
  // Each tone's swing times its span: the louder tone counts more, as it
  // does in the likelihood of white noise.
  kMatched,
  // The levels as they are, the space level weighted: one fixed twist.
  kWeighted,
};

// What a front end is built from: the rates and tones, and the two filters
// (band-pass width and taps at the input rate; low-pass cut-off and taps at
// the decimated rate).
struct AfskParams {
  double inputRate = 48000.0;
  double mark = 1200.0;
  double space = 2200.0;
  double baud = 1200.0;
  double bandWidth = 2400.0;  // around the middle of the two tones
  int bandTaps = 64;
  double lowCut = 800.0;
  int lowTaps = 16;
  int emphasis = 0;  // pre-emphasis variant 0, 1, 2 (fir_filter.h)
  // Instead of the two tone levels, the frequency: one mixer at the middle
  // of the tones, the low-pass, and the phase step between samples, averaged
  // over `smoothing` samples. Twist does not move its threshold.
  bool discriminator = false;
  int smoothing = 4;
};

// A front end's designed values. Made by DesignAfsk; read-only after.
struct AfskDesign {
  double inputRate = 0.0;
  int decimation = 1;
  double rate = 0.0;  // the decimated rate
  double baud = 0.0;
  int emphasis = 0;
  bool discriminator = false;
  int smoothing = 1;
  int bandTaps = 0;
  std::array<float, kAfskMaxBandTaps> band{};
  int lowTaps = 0;
  std::array<float, kAfskMaxLowTaps> low{};
  // Mixer rotations per decimated sample (cos, sin of the tone's step).
  double markCos = 1.0, markSin = 0.0, spaceCos = 1.0, spaceSin = 0.0;
  // Bit-clock advance per decimated sample: one bit is 2^32.
  std::uint32_t clockStep = 0;
};

// The decimation that keeps at least 8 samples per bit and room above the
// higher tone plus the baud rate: the largest D with rate / D at or above
// both 8 * baud and 2.2 * (higher tone + baud); at least 1.
int AfskDecimation(double inputRate, double highTone, double baud);
// Designs a front end. Taps beyond the capacities are cut to them; the
// band-pass edges are clamped into [1 Hz, rate / 2].
void DesignAfsk(const AfskParams& p, AfskDesign& d);

// One slicer's way of weighing and its clock.
struct AfskSlicerSetup {
  AfskSlicing slicing = AfskSlicing::kMatched;
  // Space swing times this, mark swing divided by it (every slicing).
  float spaceWeight = 1.0f;
  // The clock's pull at a zero crossing while the slicer holds a signal and
  // while it searches: the share of the timing error kept.
  float lockedInertia = 0.85f;
  float searchInertia = 0.60f;
};

// A slicer's state.
struct AfskSlicer {
  AfskSlicerSetup setup;
  std::int32_t clock = 0;  // a bit is decided when it wraps
  // The sender's bit rate against the nominal one, less 1, as the crossings
  // show while the slicer holds a signal (the clock advances by clockStep *
  // (1 + rateError) per sample).
  double rateError = 0.0;
  int lockedCrossings = 0;  // since the slicer last held a signal
  float prevSoft = 0.0f;
  int prevTone = 0;
  float prevToneMargin = 0.0f;
  // The tone before the last decision, to take that decision back.
  int lastTone = 0;
  float lastToneMargin = 0.0f;
  // Share of recent zero crossings within an eighth of a bit of where the
  // clock expects them.
  float quality = 0.0f;
  // Bits decided since the last zero crossing: a signal changes its tone
  // at least every seven bits, silence never.
  int bitsSinceCrossing = 0;
  // The block's bits and their margins (the weaker of the two tone
  // decisions each NRZI bit depends on).
  int bitCount = 0;
  std::array<std::uint8_t, kAfskMaxBlockBits> bits{};
  std::array<float, kAfskMaxBlockBits> margins{};
};

// A front end's state: histories, oscillators, envelopes and its slicers.
struct AfskFrontEnd {
  int phase = 0;  // input samples until the next decimated one
  // Band-pass history at the input rate: the last bandTaps - 1 inputs, then the block.
  std::array<float, kAfskMaxBandTaps + kAfskMaxBlock> bandHist{};
  float emphPrev1 = 0.0f, emphPrev2 = 0.0f;
  double markRe = 1.0, markIm = 0.0, spaceRe = 1.0, spaceIm = 0.0;
  // Mixer branches, four floats per decimated sample (mark I, Q, space I,
  // Q): the last lowTaps - 1 of the previous blocks, then this block's.
  std::array<float, 4 * (kAfskMaxLowTaps + kAfskMaxBlock)> mixHist{};
  int mixHeld = 0;  // rows of mixHist that hold the previous blocks' tail
  float prevI = 0.0f, prevQ = 0.0f;
  std::array<float, kAfskMaxSmoothing> smoothRing{};
  int smoothAt = 0;
  float smoothSum = 0.0f;
  float markPeak = 0.0f, markValley = 0.0f, spacePeak = 0.0f, spaceValley = 0.0f;
  int slicerCount = 1;
  std::array<AfskSlicer, kAfskMaxSlicers> slicers{};
  // The block's tone levels per decimated sample, and each tone's midpoint
  // and span there.
  int levelCount = 0;
  std::array<float, kAfskMaxBlock> markLevel{}, spaceLevel{};
  std::array<float, kAfskMaxBlock> markMid{}, markSpan{}, spaceMid{}, spaceSpan{};
};

// Sets up the slicers (at most kAfskMaxSlicers) of a front end; the rest of
// its state starts from zero.
void ResetAfskFrontEnd(AfskFrontEnd& fe, const AfskSlicerSetup* setups, int count);
// Runs one block of n (at most kAfskMaxBlock) input samples through the
// front end and all its slicers; each slicer's bits of the block are in its
// bits and margins.
void DemodulateAfsk(const AfskDesign& d, AfskFrontEnd& fe, const float* x, int n);
// Whether the slicer currently holds a signal: its share of crossings on
// time is at or above `threshold` (0..1).
inline bool AfskSlicerLocked(const AfskSlicer& s, float threshold) {
  return s.quality >= threshold;
}

// A channel's AFSK receivers: the front ends in the order they run, each
// with its design and the emphasis variant it runs, and the receiver
// (detector) number of each of its slicers; and what they were made from.
struct AfskReceiverSet {
  struct Source {
    int modemType = -1;
    double rate = 0, centre = 0, markOffset = 0, spaceOffset = 0, baud = 0;
    int bandWidth = 0, bandTaps = 0, lowCut = 0, lowTaps = 0, pairs = 0, shift = 0;
    int variants[3] = {-1, -1, -1};
    bool operator==(const Source&) const = default;
  };
  Source source;
  std::vector<AfskDesign> designs;
  std::vector<AfskFrontEnd> frontEnds;
  std::vector<int> variant;
  std::vector<std::array<int, kAfskMaxSlicers>> receiver;
};

// Kernels of DemodulateAfsk.
// sum over j < n of a[j] * b[j], summed in eight interleaved partial sums
// (a[j] into partial j mod 8), which are then added pairwise: the same
// float result on every machine.
float AfskDot(const float* a, const float* b, int n);
// The four mixer branches low-passed: out[c] = sum over j < taps of
// rows[4 j + c] * h[j], summed in tap order per branch.
void AfskLowPassRows(const float* rows, int taps, const float* h, float out[4]);

}  // namespace tw
