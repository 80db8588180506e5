// The receive chain's own stages and kernels: for the modem's files, its
// tests and its benchmarks. The station uses ax25_demod.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "modem/ax25_demod.h"

namespace tw {

// Demodulate for n receivers of a channel in the given order, receiver
// receivers[k] listening at freqs[k]; the last one is the main receiver when
// lastIsMain. Their detectors run kLanes at a time; detectors, carrier
// detect and frames end up as after Demodulate for each receiver in turn.
void DemodulateReceivers(Station& st, int channel, const int* receivers, const double* freqs,
                         int n, float* samples, bool lastIsMain);

// The band-pass of one receiver over the block's first 512 samples, into its
// variant-0 detector's BandPassOut.
void BandPassReceiver(Station& st, int channel, int receiver, const float* samples);
// The part of DetectSymbols after the AGC: symbol timing, carrier-detect
// vote (isMain), decision and the bit pipeline. The detector's InterpSin and
// InterpCos hold the branches before the AGC division, m the divided
// magnitudes and level the AGC level of each sample.
void TrackSymbols(Station& st, bool isMain, int channel, int receiver, int variant,
                  const float* m, const float* level, int count);

// Up to kLanes detectors whose symbol loops run side by side over one
// stretch of samples (see InterpolateAgcLanes for the rows and levels).
struct DetectorLanes {
  int count = 0;
  std::array<TDetector*, kLanes> det{};
  std::array<bool, kLanes> isMain{};
  std::array<const float*, kLanes> mag{};  // divided magnitudes
  const float* level = nullptr;            // AGC levels, lane-major
  const float* xs = nullptr;               // mixer rows, two before the stretch
  const float* xc = nullptr;
  Polyphase8 weights{};
  // Bits decided in the block so far, per lane (kInterpCap each).
  std::array<std::uint8_t*, kLanes> bits{};
  // The margin of each decision (see DecisionMargin), beside its bit.
  std::array<float*, kLanes> margins{};
  std::array<int, kLanes> bitCount{};
  // Samples of each lane's symbol taken in earlier stretches whose energies
  // wait for the symbol's end; their magnitudes and levels sit just before
  // the stretch's (at most kLaneCarry). The block's last stretch settles them.
  std::array<int, kLanes> carried{};
  bool lastStretch = true;
};
// The symbol loops of the lanes over `count` samples: timing, the
// carrier-detect vote (isMain) and the decision; the bits are appended to
// the lanes' bit lists. Each detector and the carrier detect end up as
// after TrackSymbols for each lane alone.
void TrackLanes(Station& st, int channel, DetectorLanes& lanes, int count);
// Resets the block's carrier-detect count (and the flag once its hold has run out).
void StartMainBlock(DemodState& dm, int channel);

// The bit pipeline for one decided bit: descrambler, flag watcher (isMain), deframer.
void ProcessBit(Station& st, bool isMain, int channel, int receiver, int variant, int bit);
// ProcessBit for n bits in turn.
void ProcessBits(Station& st, bool isMain, int channel, int receiver, int variant,
                 const std::uint8_t* bits, int n);
// ProcessBits for a channel with bit recovery: the same frames, and the raw
// decisions with their margins kept from each opening flag so that a
// candidate failing its check can be held and retried at the block's end.
void ProcessBitsRecovering(Station& st, bool isMain, int channel, int receiver, int variant,
                           const std::uint8_t* bits, const float* margins, int n);
// Collects a frame bit recovery found (unless the block holds it already).
void CollectRecoveredFrame(Station& st, int channel, const Frame& frame);
// The carrier-detect flag watcher for one descrambled bit of the main detector.
void WatchFlags(DemodState& dm, int channel, int bit);

// Where the peak sits in a symbol that ended with `symPos` samples:
// peakPos / (symPos - 1), 0 for a one-sample symbol.
inline float PeakRatio(std::uint32_t peakPos, std::uint8_t symPos) {
  if (symPos <= 1) return 0.0f;
  return static_cast<float>(peakPos) / static_cast<float>(symPos - 1);
}
// Symbol-clock correction for a peak at `peakPos` of a symbol that ended
// with `symPos` samples; `gain` is 1 / AFC.
float TimingCorrection(std::uint32_t peakPos, std::uint8_t symPos, float gain);
// What a symbol end adds to the clock: the correction, negated unless the
// peak lies past the middle (a late peak delays the next boundary, an early
// one advances it).
float SignedTimingCorrection(std::uint32_t peakPos, std::uint8_t symPos, float gain);
// Fills the table for `gain` with rows from `firstLength` on.
void BuildTimingCorrections(TimingCorrections& table, float gain, int firstLength);
// The table's value where it holds (length, peakPos), else the computation.
inline float LookUpSignedCorrection(const TimingCorrections& table, std::uint32_t peakPos,
                                    std::uint8_t symPos, float gain) {
  const auto row = static_cast<unsigned>(symPos - table.FirstLength);
  if (row < static_cast<unsigned>(TimingCorrections::kLengths) &&
      peakPos < static_cast<unsigned>(TimingCorrections::kPositions)) [[likely]]
    return table.Add[row * TimingCorrections::kPositions + peakPos];
  return SignedTimingCorrection(peakPos, symPos, gain);
}
// The correction for a peak at `ratio` of its symbol (as PeakRatio gives it).
inline float CorrectionForRatio(float ratio, float gain) {
  // The ratio of two positions is at least 0 and below 2^31: truncation is
  // its floor.
  const float whole = ratio >= 0.0f && ratio < 2147483648.0f
                          ? static_cast<float>(static_cast<std::int64_t>(ratio))
                          : std::floor(ratio);
  const float frac = ratio - whole;
  const float tri = 2.0f * std::min(frac, 1.0f - frac);
  return gain * (tri - 1.0f);
}
// The decision by the rounded angle, for points near a quarter turn apart.
int DecideBitNearQuarterTurn(float re, float im);
// How sure the differential decision is: the real part of the product of
// the two points, which is a quarter of the difference between the energies
// of their sum and their difference (the two phases competing), unsigned.
inline float DecisionMargin(float peakSin, float peakCos, float prevSin, float prevCos) {
  return std::fabs(peakSin * prevSin + peakCos * prevCos);
}
// Differential decision: 0 for a phase reversal between the two points.
inline int DecideBit(float peakSin, float peakCos, float prevSin, float prevCos) {
  const float re = peakSin * prevSin + peakCos * prevCos;
  const float im = peakCos * prevSin - peakSin * prevCos;
  // A positive real part puts the angle strictly inside ±π/2, and a negative
  // one at least as large as the imaginary part puts it at 3π/4 or beyond:
  // no arctangent needed.
  const bool plain = (re > 0.0f) | ((re < 0.0f) & (std::fabs(im) <= -re));
  if (plain) [[likely]]
    return re > 0.0f ? 1 : 0;
  return DecideBitNearQuarterTurn(re, im);
}

// Samples per low-passed sample after interpolation (8 for this modem).
int InterpolationFactor(const Station& st, int channel);

// Block kernels of the receive chain (pure).
// FIR with persistent history, as FirFilter but with float sums (each output
// summed over the taps in order); x and y may be the same array.
void FirBlockFilter(const float* x, int n, int taps, const float* h, float* y, float* hist);
// FirBlockFilter's outputs for callers that write the new inputs into the
// history themselves: ShiftFirHistory (fir_filter.h), then the n inputs to
// hist[taps .. taps+n-1], then this.
void FilterFirHistory(const float* hist, int n, int taps, const float* h, float* y);
// Each of the n inputs held `factor` times and low-passed with `taps`
// coefficients: y gets n * factor values. For factor 8 with 16 taps the held
// values are combined directly (polyphase); hist keeps the previous inputs.
void InterpolateHeld(const float* x, int n, int factor, int taps, const float* h, float* y,
                     float* hist);
// Pre-emphasis variant `variant` of x (memories p1, p2, as PreEmphasize
// sample by sample), then the mixer: s[i] = sine[i] * e[i], c[i] =
// cosine[i] * e[i]. n is at most kDemodBlock; s and c must not overlap x.
void EmphasizeAndMix(int variant, const float* x, int n, const float* sine, const float* cosine,
                     float& p1, float& p2, float* s, float* c);
// m[i] = sqrt(a[i]^2 + b[i]^2).
void Magnitudes(const float* a, const float* b, float* m, int n);
// Runs the AGC over the magnitudes from `level`, storing each sample's level;
// returns the final level.
float AgcLevels(const float* m, float* level, int n, float start);
// InterpolateHeld for factor 8 and 16 taps with their weights prepared.
void InterpolatePolyphase8(const float* x, int n, const Polyphase8& w, float* y, float* hist);
// Interpolation, magnitude, AGC and the AGC's division of the magnitude for
// kLanes detectors at once over nq low-passed inputs. xs and xc hold the
// mixer branches lane-major (eight floats per input, lane l at l): rows 0
// and 1 are the two inputs before, rows 2 .. nq+1 the inputs themselves.
// agc holds the lanes' AGC levels (in and out); level gets each
// interpolated sample's levels lane-major, mag[l] lane l's divided
// magnitudes (8 * nq each). Every value is what Interpolate, Magnitudes,
// AgcLevels and DivideByLevel give for that detector alone. With `lanes` at
// most 4 only lanes 0 to 3 are done (the others' agc, levels and mag are
// left as they were).
void InterpolateAgcLanes(const float* xs, const float* xc, int nq, const Polyphase8& w,
                         float* agc, float* level, float* const* mag, int lanes = kLanes);
// One group's rows, AGC levels, levels and magnitudes for the lane kernel.
struct LaneKernelRows {
  const float* xs;
  const float* xc;
  float* agc;
  float* level;
  float* const* mag;
};
// InterpolateAgcLanes for two groups of eight lanes at once.
void InterpolateAgcLanePair(const LaneKernelRows& a, const LaneKernelRows& b, int nq,
                            const Polyphase8& w);
// dst[8 r + l] = src[l][r] for r < rows and the eight lanes l: eight
// detectors' arrays into lane-major rows.
void TransposeToLanes(const float* const* src, int rows, float* dst);
// FilterFirHistory for eight detectors at once on lane-major rows: x holds
// taps + n rows (eight floats each, lane l at l), y gets n rows, row i of
// lane l being sum over j of x[8 (i + j) + l] * h[j], summed in tap order
// (at most 512 taps).
void FilterLaneRows(const float* x, int n, int taps, const float* h, float* y);
// The same with a coefficient per lane: h holds taps rows of eight, lane l's
// tap j at h[8 j + l].
void FilterLaneRowsPerLane(const float* x, int n, int taps, const float* h, float* y);
// dst[l][r] = src[8 r + l] for r < rows: lane-major rows back into eight arrays.
void TransposeFromLanes(const float* src, int rows, float* const* dst);
// Interpolated sample t of lane `lane` from such rows.
inline float InterpolatedAt(const float* x, int t, int lane, const Polyphase8& w) {
  // Shifts, not division: t may lie before the rows' first sample.
  const int q = t >> 3;
  const int p = t & 7;
  return (x[8 * q + lane] * w.c0[p] + x[8 * (q + 1) + lane] * w.c1[p]) +
         x[8 * (q + 2) + lane] * w.c2[p];
}
// What the AGC divides a sample by: its level where that exceeds 1, else 1
// (weak signals are never amplified).
inline float AgcDivisor(float level) { return level > 1.0f ? level : 1.0f; }
// x[i] /= AgcDivisor(level[i]) for i < n.
void DivideByLevel(float* x, const float* level, int n);
// Advances the symbol clock by `step` per sample from position symPos until a
// symbol ends (the clock reaches 1), `avail` samples are used up, or the
// position counter (a byte) is about to wrap. Returns the samples taken and
// sets `ended` when the last of them ended the symbol.
int AdvanceSymbolClock(float& symClock, float step, int symPos, int avail, bool& ended);
// e[j] = 0.95 e[j] + 0.05 m[j] for j < n, the smoothed energy per position;
// returns the index of the first of the highest new values if that value is
// strictly above `level`, else -1: where a running peak search that moves
// only on a strictly higher value ends up. NaN values never win.
int UpdatePhaseEnergy(float* e, const float* m, int n, float level);
// Runs eight symbol clocks one sample at a time, each from clock[l] by
// `step`, until it ends its symbol (reaches 1, or is NaN) or has taken
// limit[l] samples; a lane with a limit of 0 takes none. clock[l] becomes
// the lane's clock where it stopped and taken[l] the samples it took.
void AdvanceLaneClocks(float* clock, const int* limit, float step, int* taken);
// A symbol's whole energy update at its end: UpdatePhaseEnergy(e + symPos,
// m, k, level), then e[j] *= 0.95 for j from symPos + k to maxPos. Returns
// the peak's index relative to symPos, or -1. With s = max(k, maxPos + 1 -
// symPos), reads (and leaves as they were) up to 7 floats past e + symPos + s
// and reads (never uses) as many past m + s. When a peak is found and `peak`
// is given, *peak gets its energy (the new e[symPos + index]).
int EndSymbolEnergy(float* e, int symPos, const float* m, int k, int maxPos, float level,
                    float* peak = nullptr);
// Sine and cosine of n phases, evaluated in double (within a few units in
// the last place of the library's) and rounded to float. The phases should
// lie within a few turns of 0. s and c may not overlap phase.
void SinCosBlock(const float* phase, int n, float* s, float* c);
// The same evaluation for double phases, without the rounding to float.
void SinCosBlockDouble(const double* phase, int n, double* s, double* c);

// The local oscillator (ax25_demod_oscillator.cpp). Its phase advances by
// `inc` per sample in float and is wrapped once it passes 2π.

// Phase increment per sample of an oscillator at `freq` for `rate` samples/s.
double OscillatorIncrement(double freq, double rate);
// Oscillators one pass of OscillatorPhases runs side by side.
inline constexpr int kOscillatorLanes = 20;
static_assert(kOscillatorLanes >= kDemodReceivers && kOscillatorLanes % 4 == 0);
// The phases of n (at most kOscillatorLanes) oscillators over one block, the
// k-th from start[k] by inc[k]: phase[k] gets kDemodBlock values, the last
// being where the next block starts. Each is what the oscillator alone gives.
void OscillatorPhases(const float* start, const double* inc, int n, float* const* phase);
// Fills n caches side by side, cache k from start[k] by inc[k] (as
// SinCosBlock of its phases) and marks them valid.
void FillLocalOscillators(LocalOscillatorCache* const* lo, const float* start, const double* inc,
                          int n);
// The block's sine and cosine from `phase` by `inc` (the cache's, when it
// holds them already); `phase` moves on to the block's end.
void RunLocalOscillator(LocalOscillatorCache& lo, float& phase, double inc);
// Fills the caches of a DemodulateReceivers call up front, each receiver's
// from the phase of its first variant to run at freqs[k], so that their
// MixAndLowPass find them valid.
void FillReceiverOscillators(Station& st, int channel, const int* receivers, const double* freqs,
                             int n);

// The variants run for a channel, in order: {1, 2, 0} with PreEmphasisAll,
// else the single selected one. Returns how many were written to `out`.
int VariantsToRun(const Station& st, int channel, int out[kEmphasisVariants]);

}  // namespace tw
