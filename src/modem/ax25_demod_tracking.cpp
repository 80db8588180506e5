// Symbol timing, carrier-detect vote and the differential decision, for one
// detector and for the variants of a receiver side by side.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/station.h"
#include "modem/ax25_demod.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

// What the settings make of the symbol loop's constants.
struct SymbolTiming {
  float step = 0.0f;  // clock advance per interpolated sample
  float gain = 0.0f;  // 1 / AFC
  int maxPos = 0;     // last position whose energy decays at a symbol end
  float threshold = 0.0f;
};

SymbolTiming MakeSymbolTiming(const Settings& s) {
  SymbolTiming t;
  const double rate = s.EffectiveRxRate;
  t.step = static_cast<float>(1200.0 / rate);
  // AFC below 1 (0 in a settings file) would make the clock correction
  // infinite and stop the receiver for good: it counts as 1.
  const double afc = std::isfinite(s.AFC) && s.AFC >= 1.0 ? s.AFC : 1.0;
  t.gain = static_cast<float>(1.0 / afc);
  t.maxPos = std::min<int>(static_cast<int>(std::nearbyint(rate / 1200.0)) + 1,
                           static_cast<int>(kPhaseEnergyCap) - 1);
  t.threshold = static_cast<float>(s.DCDThreshold * 0.11111);
  return t;
}

// A detector's timing state while a block runs.
struct Tracker {
  std::uint8_t symPos = 0;
  float symClock = 0.0f;
  float peakLevel = 0.0f;
  float peakSin = 0.0f;
  float peakCos = 0.0f;
  std::uint32_t peakPos = 0;
};

Tracker LoadTracker(const TDetector& d) {
  Tracker t;
  t.symPos = d.SymPos;
  t.symClock = d.SymClock;
  t.peakLevel = d.PeakLevel;
  t.peakSin = d.PeakSin;
  t.peakCos = d.PeakCos;
  t.peakPos = d.PeakPos;
  return t;
}

void StoreTracker(const Tracker& t, TDetector& d) {
  d.SymPos = t.symPos;
  d.SymClock = t.symClock;
  d.PeakLevel = t.peakLevel;
  d.PeakSin = t.peakSin;
  d.PeakCos = t.peakCos;
  d.PeakPos = t.peakPos;
}

// Samples i .. i+k-1 of the block at the next k positions of the symbol: the
// energies of those positions are updated together and the peak moves to the
// first of their highest values if that beats it. This is the per-sample
// rule (a later value replaces the peak only when strictly higher) without a
// branch per sample. The branch values, which branches(at, sine, cosine)
// gives before the AGC's division, are divided only here.
template <class Level, class Branches>
void TakeStretchWith(Tracker& t, const TDetector& d, const float* m, int i, int k, Level level,
                     Branches branches) {
  float* e = d.PhaseEnergy + t.symPos;
  const int best = UpdatePhaseEnergy(e, m + i, k, t.peakLevel);
  if (best >= 0) {
    const int at = i + best;
    const float divisor = AgcDivisor(level(at));
    float sine = 0.0f, cosine = 0.0f;
    branches(at, sine, cosine);
    t.peakLevel = e[best];
    t.peakSin = sine / divisor;
    t.peakCos = cosine / divisor;
    t.peakPos = static_cast<std::uint32_t>(t.symPos + best);
  }
  t.symPos = static_cast<std::uint8_t>(t.symPos + k);
}

// A detector on its own: its branches and levels are arrays of the block.
void TakeStretch(Tracker& t, const TDetector& d, const float* m, const float* level, int i,
                 int k) {
  TakeStretchWith(
      t, d, m, i, k, [level](int at) { return level[at]; },
      [&d](int at, float& sine, float& cosine) {
        sine = d.InterpSin[at];
        cosine = d.InterpCos[at];
      });
}

// Lane l of a group: levels sit lane-major and the branch values are
// interpolated from the group's mixer rows.
void TakeLaneStretch(Tracker& t, const DetectorLanes& g, int l, int i, int k) {
  TakeStretchWith(
      t, *g.det[static_cast<std::size_t>(l)], g.mag[static_cast<std::size_t>(l)], i, k,
      [&g, l](int at) { return g.level[kLanes * at + l]; },
      [&g, l](int at, float& sine, float& cosine) {
        sine = InterpolatedAt(g.xs, at, l, g.weights);
        cosine = InterpolatedAt(g.xc, at, l, g.weights);
      });
}

// The end of a symbol: decay of the positions it did not reach, the clock
// correction, the carrier-detect vote (isMain) and the decision. Returns the bit.
int EndSymbol(DemodState& dm, Tracker& t, TDetector& d, const SymbolTiming& timing, bool isMain,
              int channel) {
  float* pe = d.PhaseEnergy;
  for (int j = t.symPos; j <= timing.maxPos; ++j) pe[j] *= 0.95f;
  // The peak's place in the symbol: late peaks delay the next boundary.
  const float ratio = PeakRatio(t.peakPos, t.symPos);
  const float corr = t.symPos <= 1 ? 0.0f : CorrectionForRatio(ratio, timing.gain);
  // Adding the negated correction is subtracting it, without a branch on a
  // coin toss.
  t.symClock += ratio > 0.5f ? corr : -corr;
  t.peakLevel = 0.0f;
  t.symPos = 0;
  t.symClock -= 1.0f;

  if (isMain) {
    float& mean = dm.TimingMean[channel];
    float& dev = dm.TimingDev[channel];
    const float pos = static_cast<float>(t.peakPos);
    mean = 0.96f * mean + 0.04f * pos;
    dev = 0.04f * std::fabs(pos - mean) + 0.96f * dev;
    if (dev >= timing.threshold || dev < 1e-5f)
      ++dm.DcdCount[channel];
    else
      --dm.DcdCount[channel];
  }

  const int bit = DecideBit(t.peakSin, t.peakCos, d.PrevPeakSin, d.PrevPeakCos);
  d.PrevPeakSin = t.peakSin;
  d.PrevPeakCos = t.peakCos;
  return bit;
}

typedef float V4 __attribute__((vector_size(16)));
typedef int I4 __attribute__((vector_size(16)));

// Bit l set where lane l of the clocks has reached 1 (or is NaN).
inline int EndedLanes(const V4& clock, const V4& one) {
  const I4 running = clock < one;
#if defined(__SSE2__)
  __m128 r;
  std::memcpy(&r, &running, sizeof r);
  return ~_mm_movemask_ps(r) & 0xF;
#else
  int mask = 0;
  for (int l = 0; l < 4; ++l)
    if (running[l] == 0) mask |= 1 << l;
  return mask;
#endif
}

}  // namespace

void TrackSymbols(Station& st, bool isMain, int channel, int receiver, int variant,
                  const float* m, const float* level, int count) {
  DemodState& dm = st.demod;
  TDetector& d = dm.Detector(channel, variant, receiver);
  const SymbolTiming timing = MakeSymbolTiming(st.settings);
  count = std::min<int>(count, static_cast<int>(kInterpCap));
  if (isMain) StartMainBlock(dm, channel);

  // The symbol clock does not depend on the samples, so each stretch of a
  // symbol is handled whole: the clock first finds where it ends.
  Tracker t = LoadTracker(d);
  for (int i = 0; i < count;) {
    bool ended = false;
    const int k = AdvanceSymbolClock(t.symClock, timing.step, t.symPos, count - i, ended);
    TakeStretch(t, d, m, level, i, k);
    i += k;
    if (!ended) continue;
    const int bit = EndSymbol(dm, t, d, timing, isMain, channel);
    StoreTracker(t, d);
    ProcessBit(st, isMain, channel, receiver, variant, bit);
  }
  StoreTracker(t, d);
}

void StartMainBlock(DemodState& dm, int channel) {
  dm.DcdCount[channel] = 0;
  if (dm.DcdHold[channel] == 0) dm.DcdFlag[channel] = 0;
}

void TrackLanes(Station& st, int channel, DetectorLanes& g, int count) {
  DemodState& dm = st.demod;
  const int n = std::min(g.count, kLanes);
  if (n <= 0 || count <= 0) return;
  const SymbolTiming timing = MakeSymbolTiming(st.settings);

  // The clocks of the lanes advance together, one vector addition per
  // sample; a lane's stretch is handled when its symbol ends, when its
  // position counter (a byte) is about to wrap, or at the end.
  Tracker t[kLanes];
  int start[kLanes] = {};
  int wrapAt[kLanes] = {};
  float clk[kLanes];
  for (float& c : clk) c = -std::numeric_limits<float>::infinity();  // idle lanes never end
  int stop = count;
  for (int l = 0; l < n; ++l) {
    t[l] = LoadTracker(*g.det[static_cast<std::size_t>(l)]);
    clk[l] = t[l].symClock;
    wrapAt[l] = 256 - t[l].symPos;
    stop = std::min(stop, wrapAt[l]);
  }
  const V4 step = V4{} + timing.step;
  const V4 one = V4{} + 1.0f;
  V4 lo, hi;
  std::memcpy(&lo, clk, sizeof lo);
  std::memcpy(&hi, clk + 4, sizeof hi);
  for (int i = 0; i < count;) {
    lo += step;
    hi += step;
    ++i;
    const int ended = EndedLanes(lo, one) | EndedLanes(hi, one) << 4;
    if (ended == 0 && i < stop) continue;
    std::memcpy(clk, &lo, sizeof lo);
    std::memcpy(clk + 4, &hi, sizeof hi);
    // Usually one lane's symbol has ended; only the lanes due are visited.
    int due = ended;
    if (i >= stop)
      for (int l = 0; l < n; ++l)
        if (i == wrapAt[l] || i == count) due |= 1 << l;
    for (; due != 0; due &= due - 1) {
      const int l = __builtin_ctz(static_cast<unsigned>(due));
      const auto ul = static_cast<std::size_t>(l);
      t[l].symClock = clk[l];
      TakeLaneStretch(t[l], g, l, start[l], i - start[l]);
      start[l] = i;
      if ((ended >> l & 1) != 0) {
        const int bit = EndSymbol(dm, t[l], *g.det[ul], timing, g.isMain[ul], channel);
        g.bits[ul][g.bitCount[ul]++] = static_cast<std::uint8_t>(bit);
        clk[l] = t[l].symClock;
      }
      wrapAt[l] = i + (256 - t[l].symPos);
    }
    stop = count;
    for (int l = 0; l < n; ++l) stop = wrapAt[l] < stop ? wrapAt[l] : stop;
    std::memcpy(&lo, clk, sizeof lo);
    std::memcpy(&hi, clk + 4, sizeof hi);
  }
  for (int l = 0; l < n; ++l) {
    t[l].symClock = clk[l];
    StoreTracker(t[l], *g.det[static_cast<std::size_t>(l)]);
  }
}

}  // namespace tw
