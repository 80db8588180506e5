// The receive chain's own stages: for the modem's files, its tests and its
// benchmarks. The station uses ax25_demod.h; the kernels are in
// demod_kernels.h.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "modem/ax25_demod.h"
#include "modem/demod_kernels.h"
#include "modem/frame_collector.h"
#include "modem/receiver.h"

namespace tw {

// Buffer capacities of one detector, in floats.
inline constexpr std::size_t kPhaseEnergyCap = 1024;
inline constexpr std::size_t kInterpCap = 8192;
inline constexpr std::size_t kMixCap = 8192;
inline constexpr std::size_t kBandPassOutCap = 2048;
inline constexpr std::size_t kBandPassHistCap = 4096;
inline constexpr std::size_t kMixHistCap = 4096;
inline constexpr std::size_t kInterpHistCap = 16385;
// Interpolated samples a group of lanes runs through before its symbol loops.
inline constexpr int kLaneStretch = 256;
// Floats after each lane's magnitudes that the one-pass symbol update may
// read past the stretch (it never uses them).
inline constexpr int kLaneMagPadding = 264;
// Samples before each lane's magnitudes (and level rows before the levels)
// that hold the end of the previous stretch: a symbol begun there is done
// whole once it ends.
inline constexpr int kLaneCarry = 256;

// State of one (variant, receiver) detector of a channel (its deframer is
// the channel's collector's). The float buffers point into VeltaState's arena, zeroed at
// construction and never reallocated. The mixer and interpolator outputs hold one block's work
// only; detectors of the same variant share them (each block overwrites them before use).
struct TDetector {
  // Symbol timing and decision.
  std::uint8_t SymPos = 0;
  float PrevPeakSin = 0.0f;
  float PrevPeakCos = 0.0f;
  float PeakSin = 0.0f;
  float PeakCos = 0.0f;
  float PeakLevel = 0.0f;
  std::uint32_t PeakPos = 0;
  float SymClock = 0.0f;
  float AgcLevel = 0.0f;

  // Mixer and pre-emphasis.
  float LoPhase = 0.0f;
  float EmphPrev1 = 0.0f;
  float EmphPrev2 = 0.0f;

  float* PhaseEnergy = nullptr;  // kPhaseEnergyCap
  float* InterpSin = nullptr;    // kInterpCap, shared by the variant
  float* InterpCos = nullptr;    // kInterpCap, shared by the variant
  float* MixSin = nullptr;       // kMixCap, shared by the variant
  float* MixCos = nullptr;       // kMixCap, shared by the variant
  float* MixSinHist = nullptr;   // kMixHistCap
  float* MixCosHist = nullptr;   // kMixHistCap
  // The interpolator works on the held values directly and keeps the last
  // two low-passed values of the previous block here (polyphase form).
  float* InterpSinHist = nullptr;  // kInterpHistCap
  float* InterpCosHist = nullptr;  // kInterpHistCap
  // Variant 0 of a receiver only: the band-pass output shared by all
  // variants, and the band-pass history.
  float* BandPassOut = nullptr;   // kBandPassOutCap
  float* BandPassHist = nullptr;  // kBandPassHistCap
};

// Sine and cosine of one block of a receiver's local oscillator, with the
// phase they started from: variants of a receiver that start from the same
// phase share them.
struct LocalOscillatorCache {
  bool Valid = false;
  float StartPhase = 0.0f;
  double Increment = 0.0;
  float EndPhase = 0.0f;
  float* Sin = nullptr;  // kDemodBlock
  float* Cos = nullptr;  // kDemodBlock
};

// The signed symbol-clock corrections (what a symbol end adds to the clock)
// for the symbol lengths near the nominal one, by (length, peak position):
// the same floats as CorrectionForRatio(PeakRatio(...)) with the sign chosen
// by the ratio. Rebuilt when the gain or the nominal length changes.
struct TimingCorrections {
  static constexpr int kLengths = 8;
  static constexpr int kPositions = 64;
  bool Built = false;
  float Gain = 0.0f;
  int FirstLength = 1 << 10;  // the length of row 0 (none before the first build)
  std::array<float, kLengths * kPositions> Add{};
};

// The work of one group of lanes: the mixer rows of a block (two before it,
// then 512, lane-major), the levels and divided magnitudes of a stretch of
// kLaneStretch samples, and each lane's bits of the block.
struct LaneBuffers {
  float* MixSin = nullptr;  // (kDemodBlock + 2) * kLanes
  float* MixCos = nullptr;
  float* Level = nullptr;  // kLaneStretch * kLanes, kLaneCarry rows before
  // kLaneStretch + kLaneMagPadding each, kLaneCarry before
  std::array<float*, kLanes> Mag{};
  std::array<std::vector<std::uint8_t>, kLanes> Bits;  // kInterpCap each
  std::array<std::vector<float>, kLanes> Margins;      // kInterpCap each
};

// VELTA-9600's receiver state of one channel: the detectors by (variant,
// receiver), each receiver's oscillator cache, and the work of the block.
struct VeltaState {
  VeltaState();
  VeltaState(const VeltaState&) = delete;
  VeltaState& operator=(const VeltaState&) = delete;

  TDetector& Detector(int variant, int receiver) {
    return Det[static_cast<std::size_t>(variant)][static_cast<std::size_t>(receiver)];
  }

  struct ArenaFree {
    void operator()(float* p) const;
  };
  std::unique_ptr<float, ArenaFree> Arena;
  std::array<std::array<TDetector, kDemodReceivers>, kEmphasisVariants> Det;
  std::array<LocalOscillatorCache, kDemodReceivers> LoCache;
  // Per-sample magnitude and AGC level of the detector DetectSymbols runs.
  float* Magnitude = nullptr;  // kInterpCap
  float* Level = nullptr;      // kInterpCap
  // The work of the groups of lanes, two of which can run side by side.
  std::array<LaneBuffers, 2> Lanes;
  // A group's low-pass history of one branch, lane-major (the detectors'
  // histories side by side), and zeros for the idle lanes to read.
  float* LaneMixHist = nullptr;     // (512 + kDemodBlock) * kLanes
  const float* ZeroHist = nullptr;  // kMixHistCap, never written
  // Receivers' band-passes side by side: coefficient rows (up to 512 taps),
  // output rows, and where idle lanes' output goes.
  float* LaneBandCoef = nullptr;  // 512 * kLanes
  float* LaneBandOut = nullptr;   // 512 * kLanes
  float* LaneDiscard = nullptr;   // kDemodBlock
  // Clock corrections of the grouped symbol loops.
  TimingCorrections Corrections;
};

// VELTA-9600's receiver: the additional receivers first, each at its centre
// around RXFreq, then receiver 0 at RXFreq.
class VeltaReceiver final : public ModemReceiver {
 public:
  void Receive(Modem& modem, int channel, float* samples) override;
  VeltaState State;
};

// The channel's VELTA-9600 state (the channel's receiver becomes
// VELTA-9600's when it is another type's).
VeltaState& VeltaOf(Modem& st, int channel);

// The receive chain's work for one channel block (the first kDemodBlock of
// `samples`, raw PCM values): VeltaReceiver's, then returns the block's new
// frames (TakeNewFrames). The settings are only read.
ReceivedBlock DemodulateChannel(Modem& st, int channel, float* samples);

// Stages of DemodulateChannel.
// Pre-emphasis, mixer at `freq` Hz and low-pass of one variant from the
// receiver's band-pass output.
void MixAndLowPass(Modem& st, int channel, int receiver, int variant, double freq);
// x8 interpolation of both mixer branches of one variant.
void Interpolate(Modem& st, int channel, int receiver, int variant);
// AGC, symbol timing, decision and the bit pipeline over `count` interpolated samples.
void DetectSymbols(Modem& st, bool isMain, int channel, int receiver, int variant, int count);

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
