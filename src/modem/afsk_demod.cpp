#include "modem/afsk_demod.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "modem/fir_filter.h"
#include "modem/kernel_vectors.h"

namespace tw {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
// One bit of the slicers' clock.
constexpr double kClockTurn = 4294967296.0;
// A crossing within an eighth of a bit of its expected place is on time.
constexpr std::int64_t kOnTime = std::int64_t{1} << 29;
// Weight of one crossing in the slicer's quality.
constexpr float kQualityStep = 0.05f;
// Bits without a crossing after which the quality fades at every bit.
constexpr int kQuietBits = 8;
// Quality from which the clock pulls with its locked inertia: low, because
// in noise near the 90 % point a held signal keeps only about half its
// crossings on time, and a slow clock serves it better.
constexpr float kLockedQuality = 0.4f;
// How a crossing's timing error (in bits) moves the clock's rate while the
// slicer holds a signal: by kRateGainFirst at the first crossing, falling
// over about kRateGainFall crossings to kRateGainLast, so that a sender's
// clock a few percent off is learnt in the preamble and noise moves the
// rate little after; and the largest rate error followed.
constexpr double kRateGainFirst = 0.03;
constexpr double kRateGainFall = 64.0;
constexpr double kRateGainLast = 0.003;
constexpr double kMostRateError = 0.05;
// Peaks and valleys follow a level towards them over about two bits and
// drift back over about 300: slower attacks follow the noise, faster decays
// lose a tone's span in a run of the other (measured at 12 dB Eb/N0).
constexpr double kEnvelopeAttackBits = 2.0;
constexpr double kEnvelopeDecayBits = 300.0;
// Keeps a silent tone's division finite.
constexpr float kEnvelopeFloor = 1e-9f;

// Moves a tone's peak and valley towards its level.
inline void TrackEnvelope(float a, float& peak, float& valley, float attack, float decay) {
  peak += (a - peak) * (a > peak ? attack : decay);
  valley += (a - valley) * (a < valley ? attack : decay);
}

}  // namespace

int AfskDecimation(double inputRate, double highTone, double baud) {
  const double need = std::max(8.0 * baud, 2.2 * (highTone + baud));
  if (!(need > 0.0) || !(inputRate > need)) return 1;
  return std::max(1, static_cast<int>(std::floor(inputRate / need)));
}

void DesignAfsk(const AfskParams& p, AfskDesign& d) {
  d.inputRate = p.inputRate;
  d.decimation = AfskDecimation(p.inputRate, std::max(p.mark, p.space), p.baud);
  d.rate = p.inputRate / d.decimation;
  d.baud = p.baud;
  d.emphasis = p.emphasis;
  d.discriminator = p.discriminator;
  d.smoothing = std::clamp(p.smoothing, 1, kAfskMaxSmoothing);
  d.bandTaps = std::clamp(p.bandTaps, 1, kAfskMaxBandTaps);
  const double centre = 0.5 * (p.mark + p.space);
  const double half = 0.5 * p.inputRate;
  const double lo = std::clamp(centre - 0.5 * p.bandWidth, 1.0, half);
  const double hi = std::clamp(centre + 0.5 * p.bandWidth, 1.0, half);
  MakeBandPass(static_cast<std::uint16_t>(d.bandTaps), d.band.data(), lo, hi, p.inputRate);
  d.lowTaps = std::clamp(p.lowTaps, 1, kAfskMaxLowTaps);
  MakeLowPass(static_cast<std::uint16_t>(d.lowTaps), d.low.data(), p.lowCut, d.rate);
  const double wm = kTwoPi * (p.discriminator ? centre : p.mark) / d.rate;
  const double ws = kTwoPi * p.space / d.rate;
  d.markCos = std::cos(wm);
  d.markSin = -std::sin(wm);
  d.spaceCos = std::cos(ws);
  d.spaceSin = -std::sin(ws);
  const double step = d.rate > 0.0 ? p.baud / d.rate * kClockTurn : 0.0;
  d.clockStep = static_cast<std::uint32_t>(std::clamp(std::nearbyint(step), 1.0, 2147483647.0));
}

void ResetAfskFrontEnd(AfskFrontEnd& fe, const AfskSlicerSetup* setups, int count) {
  fe = AfskFrontEnd{};
  fe.slicerCount = std::clamp(count, 1, kAfskMaxSlicers);
  for (int k = 0; k < fe.slicerCount && setups != nullptr && k < count; ++k)
    fe.slicers[static_cast<std::size_t>(k)].setup = setups[k];
}

TW_HOT_KERNEL
float AfskDot(const float* a, const float* b, int n) {
  using kernels::V8;
  V8 acc = {0, 0, 0, 0, 0, 0, 0, 0};
  int j = 0;
  for (; j + 8 <= n; j += 8) acc += TW_CV8(a + j) * TW_CV8(b + j);
  float p[8];
  std::memcpy(p, &acc, sizeof p);
  for (; j < n; ++j) p[j & 7] += a[j] * b[j];
  return ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
}

TW_HOT_KERNEL
void AfskLowPassRows(const float* rows, int taps, const float* h, float out[4]) {
  using kernels::V4;
  V4 acc = {0, 0, 0, 0};
  for (int j = 0; j < taps; ++j) {
    const V4 w = {h[j], h[j], h[j], h[j]};
    acc += TW_CV4(rows + 4 * j) * w;
  }
  std::memcpy(out, &acc, sizeof acc);
}

namespace {

// Band-pass, emphasis, mixers, low-pass and envelopes: the tone levels of
// the block's decimated samples into fe.markLevel / fe.spaceLevel, divided
// by their envelopes into the normalised arrays.
void FrontEndLevels(const AfskDesign& d, AfskFrontEnd& fe, const float* x, int n) {
  const int T = d.bandTaps;
  const int L = d.lowTaps;
  float* bh = fe.bandHist.data();
  std::memcpy(bh + (T - 1), x, sizeof(float) * static_cast<std::size_t>(n));
  const double spb = d.rate / d.baud;
  const float attack = static_cast<float>(1.0 / (kEnvelopeAttackBits * spb));
  const float decay = static_cast<float>(1.0 / (kEnvelopeDecayBits * spb));
  float* rows = fe.mixHist.data();
  int k = 0;
  int i = fe.phase;
  for (; i < n; i += d.decimation, ++k) {
    float y = AfskDot(bh + i, d.band.data(), T);
    y = PreEmphasize(d.emphasis, y, fe.emphPrev1, fe.emphPrev2);
    float* row = rows + 4 * (L - 1 + k);
    row[0] = static_cast<float>(y * fe.markRe);
    row[1] = static_cast<float>(y * fe.markIm);
    row[2] = static_cast<float>(y * fe.spaceRe);
    row[3] = static_cast<float>(y * fe.spaceIm);
    const double mr = fe.markRe * d.markCos - fe.markIm * d.markSin;
    fe.markIm = fe.markRe * d.markSin + fe.markIm * d.markCos;
    fe.markRe = mr;
    const double sr = fe.spaceRe * d.spaceCos - fe.spaceIm * d.spaceSin;
    fe.spaceIm = fe.spaceRe * d.spaceSin + fe.spaceIm * d.spaceCos;
    fe.spaceRe = sr;
    float b[4];
    AfskLowPassRows(rows + 4 * k, L, d.low.data(), b);
    const auto at = static_cast<std::size_t>(k);
    if (d.discriminator) {
      // The phase step's sine, positive towards mark.
      const float e = b[0] * b[0] + b[1] * b[1];
      const float step = (b[0] * fe.prevQ - b[1] * fe.prevI) / std::max(e, kEnvelopeFloor);
      fe.prevI = b[0];
      fe.prevQ = b[1];
      float& slot = fe.smoothRing[static_cast<std::size_t>(fe.smoothAt)];
      fe.smoothSum += step - slot;
      slot = step;
      fe.smoothAt = fe.smoothAt + 1 == d.smoothing ? 0 : fe.smoothAt + 1;
      fe.markLevel[at] = fe.smoothSum;
      continue;
    }
    const float am = std::sqrt(b[0] * b[0] + b[1] * b[1]);
    const float as = std::sqrt(b[2] * b[2] + b[3] * b[3]);
    TrackEnvelope(am, fe.markPeak, fe.markValley, attack, decay);
    TrackEnvelope(as, fe.spacePeak, fe.spaceValley, attack, decay);
    fe.markLevel[at] = am;
    fe.spaceLevel[at] = as;
    fe.markMid[at] = 0.5f * (fe.markPeak + fe.markValley);
    fe.markSpan[at] = std::max(fe.markPeak - fe.markValley, kEnvelopeFloor);
    fe.spaceMid[at] = 0.5f * (fe.spacePeak + fe.spaceValley);
    fe.spaceSpan[at] = std::max(fe.spacePeak - fe.spaceValley, kEnvelopeFloor);
  }
  fe.phase = i - n;
  fe.levelCount = k;
  std::memmove(bh, bh + n, sizeof(float) * static_cast<std::size_t>(T - 1));
  std::memmove(rows, rows + 4 * k, sizeof(float) * 4 * static_cast<std::size_t>(L - 1));
  // The oscillators keep their length over a long run.
  const double gm = 1.0 / std::sqrt(fe.markRe * fe.markRe + fe.markIm * fe.markIm);
  fe.markRe *= gm;
  fe.markIm *= gm;
  const double gs = 1.0 / std::sqrt(fe.spaceRe * fe.spaceRe + fe.spaceIm * fe.spaceIm);
  fe.spaceRe *= gs;
  fe.spaceIm *= gs;
}

// The slicer's level difference at decimated sample k.
inline float SoftValue(const AfskFrontEnd& fe, AfskSlicing slicing, float iw, float w,
                       std::size_t k) {
  switch (slicing) {
    case AfskSlicing::kNormalised:
      return (fe.markLevel[k] - fe.markMid[k]) / fe.markSpan[k] * iw -
             (fe.spaceLevel[k] - fe.spaceMid[k]) / fe.spaceSpan[k] * w;
    case AfskSlicing::kMatched:
      return (fe.markLevel[k] - fe.markMid[k]) * fe.markSpan[k] * iw -
             (fe.spaceLevel[k] - fe.spaceMid[k]) * fe.spaceSpan[k] * w;
    case AfskSlicing::kWeighted:
      break;
  }
  return fe.markLevel[k] * iw - fe.spaceLevel[k] * w;
}

// Decides the NRZI bit whose tone level at the decision point is `value`.
void DecideBit(AfskSlicer& s, float value) {
  if (s.bitCount >= kAfskMaxBlockBits) return;
  const int tone = value > 0.0f ? 1 : 0;
  const float margin = std::fabs(value);
  const auto b = static_cast<std::size_t>(s.bitCount++);
  s.bits[b] = static_cast<std::uint8_t>(tone == s.prevTone ? 1 : 0);
  s.margins[b] = std::min(margin, s.prevToneMargin);
  s.lastTone = s.prevTone;
  s.lastToneMargin = s.prevToneMargin;
  s.prevTone = tone;
  s.prevToneMargin = margin;
  if (++s.bitsSinceCrossing > kQuietBits) s.quality *= 0.5f;
}

// The clock after a zero crossing pulled it to `pulled` (widened, so that a
// pull back across the decision point shows). Such a pull says the decision
// just taken came too early: it is taken back, to be taken again when the
// clock wraps anew (deciding it twice would put a bit in; stopping the clock
// at the decision point would hold it there, where each crossing comes just
// before the decision, for good). A decision of an earlier block is out of
// reach, and there the clock stops at the decision point.
std::int32_t PulledClock(AfskSlicer& s, std::int64_t pulled) {
  if (s.clock < 0 && pulled < INT32_MIN) {
    if (s.bitCount == 0) return INT32_MIN;
    --s.bitCount;
    s.prevTone = s.lastTone;
    s.prevToneMargin = s.lastToneMargin;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(pulled & 0xFFFFFFFF));
}

// One slicer over the block's levels.
void Slice(const AfskDesign& d, const AfskFrontEnd& fe, AfskSlicer& s) {
  const float w = s.setup.spaceWeight;
  const float iw = 1.0f / w;
  auto step = static_cast<std::int64_t>(std::nearbyint(d.clockStep * (1.0 + s.rateError)));
  s.bitCount = 0;
  const int n = fe.levelCount;
  for (int k = 0; k < n; ++k) {
    const float soft = d.discriminator ? fe.markLevel[static_cast<std::size_t>(k)]
                                       : SoftValue(fe, s.setup.slicing, iw, w,
                                                   static_cast<std::size_t>(k));
    const std::int32_t before = s.clock;
    s.clock = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.clock) +
                                        static_cast<std::uint32_t>(step));
    if (before >= 0 && s.clock < 0) {
      // The clock wrapped between the previous sample and this one: the
      // level at the wrap, by linear interpolation.
      const double past =
          static_cast<double>(static_cast<std::int64_t>(s.clock) - INT32_MIN) /
          static_cast<double>(step);
      DecideBit(s, static_cast<float>(soft - past * (soft - s.prevSoft)));
    }
    if ((soft >= 0.0f) != (s.prevSoft >= 0.0f)) {
      // Where the crossing lay between the two samples, and the clock there.
      const double ago = soft / static_cast<double>(soft - s.prevSoft);
      const auto raw =
          static_cast<std::int64_t>(std::nearbyint(s.clock - ago * static_cast<double>(step)));
      const auto at = static_cast<std::int64_t>(
          static_cast<std::int32_t>(static_cast<std::uint32_t>(raw & 0xFFFFFFFF)));
      const bool onTime = at > -kOnTime && at < kOnTime;
      s.bitsSinceCrossing = 0;
      s.quality += ((onTime ? 1.0f : 0.0f) - s.quality) * kQualityStep;
      const bool locked = s.quality >= kLockedQuality;
      const float inertia = locked ? s.setup.lockedInertia : s.setup.searchInertia;
      // A crossing late (at > 0) says the sender's bits are longer.
      if (locked) {
        const double gain = std::max(kRateGainLast, kRateGainFirst / (1.0 + s.lockedCrossings / kRateGainFall));
        s.rateError = std::clamp(s.rateError - gain * static_cast<double>(at) / kClockTurn,
                                 -kMostRateError, kMostRateError);
        ++s.lockedCrossings;
      } else {
        s.rateError = 0.0;
        s.lockedCrossings = 0;
      }
      step = static_cast<std::int64_t>(std::nearbyint(d.clockStep * (1.0 + s.rateError)));
      const auto pulled =
          static_cast<std::int64_t>(s.clock) -
          static_cast<std::int64_t>(std::nearbyint(static_cast<double>(at) * (1.0 - inertia)));
      s.clock = PulledClock(s, pulled);
    }
    s.prevSoft = soft;
  }
}

}  // namespace

void DemodulateAfsk(const AfskDesign& d, AfskFrontEnd& fe, const float* x, int n) {
  n = std::clamp(n, 0, kAfskMaxBlock);
  FrontEndLevels(d, fe, x, n);
  for (int k = 0; k < fe.slicerCount; ++k) Slice(d, fe, fe.slicers[static_cast<std::size_t>(k)]);
}

}  // namespace tw
