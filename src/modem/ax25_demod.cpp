// Receive chain of one detector: band-pass, pre-emphasis, mixer and low-pass,
// interpolation and AGC; symbol timing and the decision are in
// ax25_demod_tracking.cpp.
#include "modem/ax25_demod.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "ax25/channel_access.h"
#include "core/station.h"

namespace tw {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kHalfPi = 1.5707963267948966192313216916398;

// Floats of one detector's own buffers: the state that carries from block to
// block.
constexpr std::size_t kDetectorFloats = kPhaseEnergyCap + 2 * kMixHistCap + 2 * kInterpHistCap;
// Floats kept by variant 0 of each receiver on top.
constexpr std::size_t kReceiverFloats = kBandPassOutCap + kBandPassHistCap;
constexpr std::size_t kDetectorCount =
    std::size_t{kDemodChannelSlots} * kEmphasisVariants * kDemodReceivers;
constexpr std::size_t kReceiverCount = std::size_t{kDemodChannelSlots} * kDemodReceivers;
// Work buffers of one block, one set per emphasis variant, shared by the
// detectors of that variant: the mixer and interpolator outputs, magnitude
// and AGC level per sample. They hold nothing from one block to the next, and
// sharing them keeps the receive chain's working set in the core's cache
// instead of streaming 51 detectors' worth of buffers through memory.
constexpr std::size_t kWorkFloats = 2 * kMixCap + 4 * kInterpCap;
// The local-oscillator cache of each receiver (sine and cosine of one block).
constexpr std::size_t kLoCacheFloats = 2 * kDemodBlock;
constexpr std::size_t kArenaFloats = kDetectorCount * kDetectorFloats +
                                     kReceiverCount * (kReceiverFloats + kLoCacheFloats) +
                                     kEmphasisVariants * kWorkFloats;

bool ValidChannel(int ch) { return ch >= 1 && ch < kDemodChannelSlots; }
bool ValidReceiver(int rcv) { return rcv >= 0 && rcv < kDemodReceivers; }

// A usable receive rate: positive and small enough that a symbol spans fewer
// than 256 interpolated samples.
bool UsableRate(double rate) { return std::isfinite(rate) && rate >= 1200.0 && rate < 300000.0; }

}  // namespace

void DemodState::ArenaFree::operator()(float* p) const { std::free(p); }

DemodState::DemodState() {
  // calloc: the buffers start as zeros, and pages never touched (channels 3
  // and 4, receivers not in use) cost nothing.
  float* arena = static_cast<float*>(std::calloc(kArenaFloats, sizeof(float)));
  if (arena == nullptr) throw std::bad_alloc();
  Arena.reset(arena);
  float* p = arena;
  auto take = [&p](std::size_t n) {
    float* q = p;
    p += n;
    return q;
  };
  std::array<float*, kEmphasisVariants> mixSin{}, mixCos{}, interpSin{}, interpCos{};
  for (int v = 0; v < kEmphasisVariants; ++v) {
    mixSin[v] = take(kMixCap);
    mixCos[v] = take(kMixCap);
    interpSin[v] = take(kInterpCap);
    interpCos[v] = take(kInterpCap);
    Magnitude[v] = take(kInterpCap);
    Level[v] = take(kInterpCap);
    SymbolBits[static_cast<std::size_t>(v)].resize(kInterpCap);
  }
  for (auto& channel : Det) {
    for (int v = 0; v < kEmphasisVariants; ++v) {
      for (TDetector& d : channel[static_cast<std::size_t>(v)]) {
        d.PhaseEnergy = take(kPhaseEnergyCap);
        d.InterpSin = interpSin[v];
        d.InterpCos = interpCos[v];
        d.MixSin = mixSin[v];
        d.MixCos = mixCos[v];
        d.MixSinHist = take(kMixHistCap);
        d.MixCosHist = take(kMixHistCap);
        d.InterpSinHist = take(kInterpHistCap);
        d.InterpCosHist = take(kInterpHistCap);
        d.FrameBuf.reserve(kMaxFrameBytes);
      }
    }
  }
  for (int ch = 0; ch < kDemodChannelSlots; ++ch) {
    for (int rcv = 0; rcv < kDemodReceivers; ++rcv) {
      TDetector& d = Det[ch][0][rcv];
      d.BandPassOut = take(kBandPassOutCap);
      d.BandPassHist = take(kBandPassHistCap);
      LoCache[ch][rcv].Sin = take(kDemodBlock);
      LoCache[ch][rcv].Cos = take(kDemodBlock);
    }
  }
}

int VariantsToRun(const Station& st, int channel, int out[kEmphasisVariants]) {
  const Settings& s = st.settings;
  if (s.PreEmphasisAll[channel]) {
    out[0] = 1;
    out[1] = 2;
    out[2] = 0;
    return 3;
  }
  const int v = s.PreEmphasisDB[channel];
  out[0] = v >= 0 && v < kEmphasisVariants ? v : 0;
  return 1;
}

namespace {

// The detector stages of a receiver's variants after interpolation. The AGCs
// of the variants run side by side (their recurrences are independent); the
// symbol loops then run one variant after another in the given order, so that
// frames reach the block list in the same order as when each variant ran
// alone.
void DetectVariants(Station& st, bool isMain, int channel, int receiver, const int* variants,
                    int n, int count) {
  DemodState& dm = st.demod;
  count = std::min<int>(count, static_cast<int>(kInterpCap));
  float* m[kEmphasisVariants];
  float* level[kEmphasisVariants];
  float agc[kEmphasisVariants];
  for (int k = 0; k < n; ++k) {
    TDetector& d = dm.Detector(channel, variants[k], receiver);
    Magnitudes(d.InterpSin, d.InterpCos, dm.Magnitude[k], count);
    m[k] = dm.Magnitude[k];
    level[k] = dm.Level[k];
    agc[k] = d.AgcLevel;
  }
  // Only the magnitudes are divided by the AGC here; the branch values are
  // divided at the few positions that become a symbol's peak.
  AgcSideBySide(m, level, n, count, agc);
  const bool all = n > 1;
  bool main[kEmphasisVariants];
  for (int k = 0; k < n; ++k) {
    const int v = variants[k];
    dm.Detector(channel, v, receiver).AgcLevel = agc[k];
    main[k] = isMain && !(all && v != 0);
  }
  TrackSymbolsSideBySide(st, main, channel, receiver, variants, n, m, level, count);
}

}  // namespace

void Demodulate(Station& st, int channel, int receiver, float* samples, bool isMain) {
  if (!ValidChannel(channel) || !ValidReceiver(receiver)) return;
  DemodState& dm = st.demod;
  const FilterBank& fb = st.filters;
  if (UsableRate(st.settings.EffectiveRxRate)) {
    TDetector& band = dm.Detector(channel, 0, receiver);
    const int taps = std::min<int>(fb.RxBandPassTaps[channel], 1024);
    FirBlockFilter(samples, kDemodBlock, taps, fb.RxBandPassCoef[channel][receiver].data(),
                   band.BandPassOut, band.BandPassHist);
    int variants[kEmphasisVariants];
    const int n = VariantsToRun(st, channel, variants);
    for (int k = 0; k < n; ++k) {
      MixAndLowPass(st, channel, receiver, variants[k]);
      Interpolate(st, channel, receiver, variants[k]);
    }
    DetectVariants(st, isMain, channel, receiver, variants, n,
                   kDemodBlock * InterpolationFactor(st, channel));
  }
  if (isMain) {
    DeliverFrames(st, channel);
    ChannelAccess(st, channel, kDemodBlock);
  }
}

void DemodulateChannel(Station& st, int channel, float* samples) {
  if (!ValidChannel(channel)) return;
  Settings& s = st.settings;
  const int pairs = std::min<int>(s.NRRcvrPairs[channel], 8);
  if (pairs > 0) {
    const double f0 = s.RXFreq[channel];
    const double shift = s.RcvrShift[channel];
    for (int k = 1; k <= 2 * pairs; ++k) {
      s.RXFreq[channel] = k <= pairs ? f0 + k * shift : f0 - (k - pairs) * shift;
      Demodulate(st, channel, k, samples, false);
    }
    s.RXFreq[channel] = f0;
  }
  Demodulate(st, channel, 0, samples, true);
}

int InterpolationFactor(const Station& st, int channel) {
  const int f = st.filters.InterpFactor[channel];
  return f >= 1 && f <= 16 ? f : kVeltaInterpFactor;
}

void MixAndLowPass(Station& st, int channel, int receiver, int variant) {
  DemodState& dm = st.demod;
  TDetector& d = dm.Detector(channel, variant, receiver);
  const TDetector& band = dm.Detector(channel, 0, receiver);
  const double inc = kTwoPi * st.settings.RXFreq[channel] / st.settings.EffectiveRxRate;

  // Every variant of a receiver usually runs the oscillator from the same
  // phase: the sine and cosine of the block are then computed once.
  LocalOscillatorCache& lo = dm.LoCache[channel][receiver];
  if (!(lo.Valid && lo.StartPhase == d.LoPhase && lo.Increment == inc)) {
    lo.StartPhase = d.LoPhase;
    lo.Increment = inc;
    float phase = d.LoPhase;
    float phases[kDemodBlock];
    for (int i = 0; i < kDemodBlock; ++i) {
      phase = static_cast<float>(phase + inc);
      if (phase > kTwoPi) phase = static_cast<float>(phase - kTwoPi);
      phases[i] = phase;
    }
    SinCosBlock(phases, kDemodBlock, lo.Sin, lo.Cos);
    lo.EndPhase = phase;
    lo.Valid = true;
  }
  d.LoPhase = lo.EndPhase;

  float* x = d.MixSin;  // the emphasised input, then the sine branch
  std::memcpy(x, band.BandPassOut, sizeof(float) * kDemodBlock);
  PreEmphasizeBlock(variant, x, kDemodBlock, d.EmphPrev1, d.EmphPrev2);
  for (int i = 0; i < kDemodBlock; ++i) {
    d.MixCos[i] = lo.Cos[i] * x[i];
    x[i] = lo.Sin[i] * x[i];
  }
  const FilterBank& fb = st.filters;
  const int taps = std::min<int>(fb.RxLowPassTaps[channel], 512);
  const float* h = fb.RxLowPassCoef[channel].data();
  FirBlockFilter(d.MixSin, kDemodBlock, taps, h, d.MixSin, d.MixSinHist);
  FirBlockFilter(d.MixCos, kDemodBlock, taps, h, d.MixCos, d.MixCosHist);
}

void Interpolate(Station& st, int channel, int receiver, int variant) {
  TDetector& d = st.demod.Detector(channel, variant, receiver);
  const FilterBank& fb = st.filters;
  const int factor = InterpolationFactor(st, channel);
  const float* h = fb.InterpCoef[channel].data();
  const int taps = std::min<int>(fb.InterpTaps[channel], kInterpTaps);
  InterpolateHeld(d.MixSin, kDemodBlock, factor, taps, h, d.InterpSin, d.InterpSinHist);
  InterpolateHeld(d.MixCos, kDemodBlock, factor, taps, h, d.InterpCos, d.InterpCosHist);
}

float TimingCorrection(std::uint32_t peakPos, std::uint8_t symPos, float gain) {
  if (symPos <= 1) return 0.0f;  // no position to measure: no correction
  return CorrectionForRatio(PeakRatio(peakPos, symPos), gain);
}

int DecideBit(float peakSin, float peakCos, float prevSin, float prevCos) {
  const float re = peakSin * prevSin + peakCos * prevCos;
  const float im = peakCos * prevSin - peakSin * prevCos;
  // A positive real part puts the angle strictly inside ±π/2, and a negative
  // one at least as large as the imaginary part puts it at 3π/4 or beyond:
  // no atan2 needed. Near a quarter turn the rounded angle decides.
  if (re > 0.0f) return 1;
  if (re < 0.0f && std::fabs(im) <= -re) return 0;
  const double angle = std::atan2(static_cast<double>(im), static_cast<double>(re));
  return std::fabs(angle) - kHalfPi > 0.0 ? 0 : 1;
}

void DetectSymbols(Station& st, bool isMain, int channel, int receiver, int variant, int count) {
  DemodState& dm = st.demod;
  TDetector& d = dm.Detector(channel, variant, receiver);
  count = std::min<int>(count, static_cast<int>(kInterpCap));
  float* m = dm.Magnitude[0];
  float* level = dm.Level[0];
  Magnitudes(d.InterpSin, d.InterpCos, m, count);
  d.AgcLevel = AgcLevels(m, level, count, d.AgcLevel);
  DivideByLevel(m, level, count);
  TrackSymbols(st, isMain, channel, receiver, variant, m, level, count);
  // The branches as the symbol loop saw them, for callers that read them.
  DivideByLevel(d.InterpSin, level, count);
  DivideByLevel(d.InterpCos, level, count);
}

}  // namespace tw
