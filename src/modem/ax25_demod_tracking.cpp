// Symbol timing, carrier-detect vote and the differential decision, for one
// detector and for a group of detectors side by side.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>

#include "modem/modem.h"
#include "modem/ax25_demod_internal.h"

namespace tw {

namespace {

bool SameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// What the settings make of the symbol loop's constants.
struct SymbolTiming {
  float step = 0.0f;  // clock advance per interpolated sample
  float gain = 0.0f;  // 1 / AFC
  int maxPos = 0;     // last position whose energy decays at a symbol end
  float threshold = 0.0f;
  // The channel's table for these, or none (the correction is computed).
  const TimingCorrections* corrections = nullptr;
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

// The table of clock corrections for these constants, built on first use
// and whenever the gain or the nominal symbol length changes.
const TimingCorrections& CorrectionsFor(VeltaState& vs, const SymbolTiming& timing) {
  TimingCorrections& table = vs.Corrections;
  // Rows from a few samples below the nominal length: the clock corrections
  // of usual AFC settings move a symbol's end by a sample or two.
  const double nominal = std::nearbyint(1.0 / timing.step);
  const int first = nominal >= 4.0 && nominal < 256.0 ? static_cast<int>(nominal) - 3 : 1 << 10;
  if (!table.Built || !SameBits(table.Gain, timing.gain) || table.FirstLength != first)
    BuildTimingCorrections(table, timing.gain, first);
  return table;
}

// The constants of a channel's symbol loops with the channel's table.
SymbolTiming ChannelTiming(VeltaState& vs, const Settings& s) {
  SymbolTiming t = MakeSymbolTiming(s);
  t.corrections = &CorrectionsFor(vs, t);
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

// Where a detector's samples come from: on its own, its branches and levels
// are arrays of the block; in lane l of a group, levels sit lane-major and
// the branch values are interpolated from the group's mixer rows. Branches
// are the values before the AGC's division.
struct AloneSamples {
  const TDetector& d;
  const float* levels;
  float Level(int at) const { return levels[at]; }
  void Branches(int at, float& sine, float& cosine) const {
    sine = d.InterpSin[at];
    cosine = d.InterpCos[at];
  }
};

struct LaneSamples {
  const DetectorLanes& g;
  int l;
  float Level(int at) const { return g.level[kLanes * at + l]; }
  void Branches(int at, float& sine, float& cosine) const {
    sine = InterpolatedAt(g.xs, at, l, g.weights);
    cosine = InterpolatedAt(g.xc, at, l, g.weights);
  }
};

// MovePeak and FinishSymbol are inlined where a symbol ends so that the peak
// they pass on stays in registers: a reload of its two branch values from
// the tracker spans two stores and waits for them to retire.
#define TW_TRACK_INLINE inline __attribute__((always_inline))

// The peak moves to sample `at`, position `best` of the stretch, whose
// energy is `energy`: its branch values divided by the AGC (both in one
// division) and its position.
template <class Samples>
TW_TRACK_INLINE void MovePeak(Tracker& t, float energy, int at, int best, const Samples& samples) {
  typedef float F4 __attribute__((vector_size(16)));
  const float divisor = AgcDivisor(samples.Level(at));
  float sine = 0.0f, cosine = 0.0f;
  samples.Branches(at, sine, cosine);
  const F4 divided = F4{sine, cosine, 0.0f, 0.0f} / F4{divisor, divisor, 1.0f, 1.0f};
  t.peakLevel = energy;
  t.peakSin = divided[0];
  t.peakCos = divided[1];
  t.peakPos = static_cast<std::uint32_t>(t.symPos + best);
}

// Samples i .. i+k-1 of the block at the next k positions of the symbol: the
// energies of those positions are updated together and the peak moves to the
// first of their highest values if that beats it. This is the per-sample
// rule (a later value replaces the peak only when strictly higher) without a
// branch per sample.
template <class Samples>
void TakeStretch(Tracker& t, const TDetector& d, const float* m, int i, int k,
                 const Samples& samples) {
  float* e = d.PhaseEnergy + t.symPos;
  const int best = UpdatePhaseEnergy(e, m + i, k, t.peakLevel);
  if (best >= 0) MovePeak(t, e[best], i + best, best, samples);
  t.symPos = static_cast<std::uint8_t>(t.symPos + k);
}

// The end of a symbol after its positions' energies are done: the clock
// correction, the carrier-detect vote (isMain) and the decision. Returns the
// bit; `margin` gets how sure it is.
TW_TRACK_INLINE int FinishSymbol(CarrierDetect& cd, Tracker& t, TDetector& d,
                                 const SymbolTiming& timing, bool isMain, float& margin) {
  t.symClock += timing.corrections != nullptr
                    ? LookUpSignedCorrection(*timing.corrections, t.peakPos, t.symPos, timing.gain)
                    : SignedTimingCorrection(t.peakPos, t.symPos, timing.gain);
  t.peakLevel = 0.0f;
  t.symPos = 0;
  t.symClock -= 1.0f;

  if (isMain) {
    float& mean = cd.TimingMean;
    float& dev = cd.TimingDev;
    const float pos = static_cast<float>(t.peakPos);
    mean = 0.96f * mean + 0.04f * pos;
    dev = 0.04f * std::fabs(pos - mean) + 0.96f * dev;
    if (dev >= timing.threshold || dev < 1e-5f)
      ++cd.DcdCount;
    else
      --cd.DcdCount;
  }

  const int bit = DecideBit(t.peakSin, t.peakCos, d.PrevPeakSin, d.PrevPeakCos);
  margin = DecisionMargin(t.peakSin, t.peakCos, d.PrevPeakSin, d.PrevPeakCos);
  d.PrevPeakSin = t.peakSin;
  d.PrevPeakCos = t.peakCos;
  return bit;
}

// The end of a symbol: decay of the positions it did not reach, then the rest.
int EndSymbol(CarrierDetect& cd, Tracker& t, TDetector& d, const SymbolTiming& timing, bool isMain,
              float& margin) {
  float* pe = d.PhaseEnergy;
  for (int j = t.symPos; j <= timing.maxPos; ++j) pe[j] *= 0.95f;
  return FinishSymbol(cd, t, d, timing, isMain, margin);
}

}  // namespace

float SignedTimingCorrection(std::uint32_t peakPos, std::uint8_t symPos, float gain) {
  const float ratio = PeakRatio(peakPos, symPos);
  const float corr = symPos <= 1 ? 0.0f : CorrectionForRatio(ratio, gain);
  return ratio > 0.5f ? corr : -corr;
}

void BuildTimingCorrections(TimingCorrections& table, float gain, int firstLength) {
  table.Built = true;
  table.Gain = gain;
  table.FirstLength = firstLength;
  for (int row = 0; row < TimingCorrections::kLengths; ++row) {
    const int length = firstLength + row;
    for (int pos = 0; pos < TimingCorrections::kPositions; ++pos) {
      // Rows of lengths a position byte cannot hold are never looked up.
      const auto symPos = static_cast<std::uint8_t>(std::min(length, 255));
      table.Add[static_cast<std::size_t>(row * TimingCorrections::kPositions + pos)] =
          SignedTimingCorrection(static_cast<std::uint32_t>(pos), symPos, gain);
    }
  }
}

void TrackSymbols(Modem& st, bool isMain, int channel, int receiver, int variant,
                  const float* m, const float* level, int count) {
  CarrierDetect& cd = CollectorOf(st, channel).Carrier;
  TDetector& d = VeltaOf(st, channel).Detector(variant, receiver);
  // Without the table: a detector alone is rare, and it is what the grouped
  // loops, which use the table, are checked against.
  const SymbolTiming timing = MakeSymbolTiming(st.settings);
  count = std::min<int>(count, static_cast<int>(kInterpCap));
  if (isMain) StartMainBlock(cd);
  const bool recovering = RecoveryOn(st, channel);

  // The symbol clock does not depend on the samples, so each stretch of a
  // symbol is handled whole: the clock first finds where it ends.
  Tracker t = LoadTracker(d);
  for (int i = 0; i < count;) {
    bool ended = false;
    const int k = AdvanceSymbolClock(t.symClock, timing.step, t.symPos, count - i, ended);
    TakeStretch(t, d, m, i, k, AloneSamples{d, level});
    i += k;
    if (!ended) continue;
    float margin = 0.0f;
    const int bit = EndSymbol(cd, t, d, timing, isMain, margin);
    StoreTracker(t, d);
    if (recovering) {
      const auto b = static_cast<std::uint8_t>(bit);
      ProcessBitsRecovering(st, isMain, channel, receiver, variant, &b, &margin, 1);
    } else {
      const auto b = static_cast<std::uint8_t>(bit);
      ProcessBits(st, isMain, channel, receiver, variant, &b, 1, &margin);
    }
  }
  StoreTracker(t, d);
}

void TrackLanes(Modem& st, int channel, DetectorLanes& g, int count) {
  const int n = std::min(g.count, kLanes);
  if (n <= 0 || count <= 0) return;
  CarrierDetect& cd = CollectorOf(st, channel).Carrier;
  const SymbolTiming timing = ChannelTiming(VeltaOf(st, channel), st.settings);
  // Symbols whose energies fit the one-pass update (all but odd rates and
  // clocks that let the position byte wrap).
  static_assert(kLaneMagPadding < static_cast<int>(kPhaseEnergyCap));
  const bool onePass = timing.maxPos + 8 <= kLaneMagPadding;

  // In rounds: the clocks of all lanes run side by side until each lane's
  // symbol ends (or its stretch or position byte runs out), then every lane
  // deals with its symbol. The lanes' symbols do not line up, so each lane
  // keeps its own place in the stretch.
  Tracker t[kLanes];
  int at[kLanes] = {};
  for (int l = 0; l < n; ++l) t[l] = LoadTracker(*g.det[static_cast<std::size_t>(l)]);
  float clock[kLanes];
  int limit[kLanes];
  int taken[kLanes];
  // A symbol that runs past the stretch's end is carried into the next
  // stretch and done whole when it ends, unless the block ends first.
  int* carried = g.carried.data();
  for (;;) {
    bool open = false;
    for (int l = 0; l < kLanes; ++l) {
      clock[l] = l < n ? t[l].symClock : 0.0f;
      limit[l] = l < n ? std::min(count - at[l], 256 - t[l].symPos - carried[l]) : 0;
      open = open || limit[l] > 0;
    }
    if (!open) break;
    AdvanceLaneClocks(clock, limit, timing.step, taken);
    // Symbols ending in one pass go in three steps over the lanes, the
    // energies, the peaks, then the rest, so that the peaks' divisions and
    // the decisions waiting for them overlap across lanes.
    int best[kLanes];
    float peakEnergy[kLanes];
    int whole = 0;  // bit l: lane l's symbol ended in one pass
    int start[kLanes];  // where each lane's samples of its symbol begin
    int span[kLanes];   // and how many there are
    for (int l = 0; l < n; ++l) {
      const int k = taken[l];
      if (k == 0) continue;
      const auto ul = static_cast<std::size_t>(l);
      Tracker& tl = t[l];
      tl.symClock = clock[l];
      const bool ended = !(clock[l] < 1.0f);
      start[l] = at[l] - carried[l];
      span[l] = carried[l] + k;
      at[l] += k;
      if (ended && onePass && tl.symPos + span[l] < 256) [[likely]] {
        best[l] = EndSymbolEnergy(g.det[ul]->PhaseEnergy, tl.symPos, g.mag[ul] + start[l],
                                  span[l], timing.maxPos, tl.peakLevel, &peakEnergy[l]);
        carried[l] = 0;
        whole |= 1 << l;
        continue;
      }
      if (!ended && at[l] == count && !g.lastStretch && tl.symPos + span[l] < 256 &&
          span[l] < kLaneCarry) {
        carried[l] = span[l];
        continue;
      }
      TakeStretch(tl, *g.det[ul], g.mag[ul], start[l], span[l], LaneSamples{g, l});
      carried[l] = 0;
      if (ended) {
        float margin = 0.0f;
        const int bit = EndSymbol(cd, tl, *g.det[ul], timing, g.isMain[ul], margin);
        g.margins[ul][g.bitCount[ul]] = margin;
        g.bits[ul][g.bitCount[ul]++] = static_cast<std::uint8_t>(bit);
      }
    }
    for (int l = 0; l < n; ++l) {
      if ((whole >> l & 1) == 0) continue;
      Tracker& tl = t[l];
      const int b = best[l];
      if (b >= 0) MovePeak(tl, peakEnergy[l], start[l] + b, b, LaneSamples{g, l});
      tl.symPos = static_cast<std::uint8_t>(tl.symPos + span[l]);
    }
    for (int l = 0; l < n; ++l) {
      if ((whole >> l & 1) == 0) continue;
      const auto ul = static_cast<std::size_t>(l);
      float margin = 0.0f;
      const int bit = FinishSymbol(cd, t[l], *g.det[ul], timing, g.isMain[ul], margin);
      g.margins[ul][g.bitCount[ul]] = margin;
      g.bits[ul][g.bitCount[ul]++] = static_cast<std::uint8_t>(bit);
    }
  }
  for (int l = 0; l < n; ++l) StoreTracker(t[l], *g.det[static_cast<std::size_t>(l)]);
}

}  // namespace tw
