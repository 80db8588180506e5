// The receive chain's own stages: for the modem's files, its tests and its
// benchmarks. The station uses ax25_demod.h; the kernels are in
// demod_kernels.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "modem/ax25_demod.h"
#include "modem/demod_kernels.h"

namespace tw {

// DemodulateChannel's work for n receivers of a channel in the given order, receiver
// receivers[k] listening at freqs[k]; the last one is the main receiver when
// lastIsMain. Their detectors run kLanes at a time; detectors, carrier
// detect and frames end up as if each receiver ran alone in turn.
void DemodulateReceivers(Modem& st, int channel, const int* receivers, const double* freqs,
                         int n, float* samples, bool lastIsMain);

// The band-pass of one receiver over the block's first 512 samples, into its
// variant-0 detector's BandPassOut.
void BandPassReceiver(Modem& st, int channel, int receiver, const float* samples);
// The part of DetectSymbols after the AGC: symbol timing, carrier-detect
// vote (isMain), decision and the bit pipeline. The detector's InterpSin and
// InterpCos hold the branches before the AGC division, m the divided
// magnitudes and level the AGC level of each sample.
void TrackSymbols(Modem& st, bool isMain, int channel, int receiver, int variant,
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
void TrackLanes(Modem& st, int channel, DetectorLanes& lanes, int count);
// Resets the block's carrier-detect count (and the flag once its hold has run out).
void StartMainBlock(DemodState& dm, int channel);

// The bit pipeline for one decided bit: descrambler, flag watcher (isMain), deframer.
void ProcessBit(Modem& st, bool isMain, int channel, int receiver, int variant, int bit);
// ProcessBit for n bits in turn. With the decisions' margins, FX.25 blocks
// are also decoded with the least sure bytes erased.
void ProcessBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                 const std::uint8_t* bits, int n, const float* margins = nullptr);
// ProcessBits for a channel with bit recovery: the same frames, and the raw
// decisions with their margins kept from each opening flag so that a
// candidate failing its check can be held and retried at the block's end.
void ProcessBitsRecovering(Modem& st, bool isMain, int channel, int receiver, int variant,
                           const std::uint8_t* bits, const float* margins, int n);
// The deframer for modems that do not scramble: the bits are the data bits
// themselves; with bit recovery on the channel their margins are kept as
// ProcessBitsRecovering keeps them; FX.25 blocks erase by them.
void ProcessPlainBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                      const std::uint8_t* bits, const float* margins, int n);
// Collects a frame an FX.25 block gave, with the bytes the decoder
// corrected, when it passes the length and FCS check; true when it did.
bool CollectFx25Frame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected);
// Collects a frame an IL2P packet gave, with the bytes the decoder
// corrected, whether its trailing CRC matched and its odds of being wrong;
// true when it passes the length check.
bool CollectIl2pFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected, bool crc, float wrongOdds);
// Collects a frame bit recovery found, with its odds of being wrong
// (unless the block holds it already).
void CollectRecoveredFrame(Modem& st, int channel, const Frame& frame, float wrongOdds);
// The blocks back (the current one counted) within which every frame an
// AFSK channel finds is a copy of one transmission: while they span at
// most half the shortest frame, the next transmission ends a whole frame
// later. 0 for the other modems, and where a block is too long for that.
std::uint64_t OneTransmissionBlocks(const Modem& st, int channel);
// Keeps the entries of the channel's block list (with their marks) for
// which keep(index) holds, in order.
template <typename Keep>
void KeepBlockFrames(DemodState& dm, int channel, Keep keep) {
  std::vector<Frame>& frames = dm.BlockFrames[channel];
  std::size_t kept = 0;
  const std::size_t count = dm.BlockCount[channel];
  for (std::size_t i = 0; i < count; ++i) {
    if (!keep(i)) continue;
    if (kept != i) {
      std::swap(frames[kept], frames[i]);
      dm.BlockRecovered[channel][kept] = dm.BlockRecovered[channel][i];
      dm.BlockFx25[channel][kept] = dm.BlockFx25[channel][i];
      dm.BlockOdds[channel][kept] = dm.BlockOdds[channel][i];
      dm.BlockHits[channel][kept] = dm.BlockHits[channel][i];
    }
    ++kept;
  }
  dm.BlockCount[channel] = kept;
}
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
int InterpolationFactor(const Modem& st, int channel);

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
void FillReceiverOscillators(Modem& st, int channel, const int* receivers, const double* freqs,
                             int n);

// The variants run for a channel, in order: {1, 2, 0} with PreEmphasisAll,
// else the single selected one. Returns how many were written to `out`.
int VariantsToRun(const Modem& st, int channel, int out[kEmphasisVariants]);

}  // namespace tw
