#include "modem/fsk9600_demod.h"

#include <cmath>

#include "modem/fir_filter.h"

namespace tw {

namespace {

// Below this amplitude the margins are measured against it instead, so that
// silence gives large but finite margins.
constexpr float kLeastAmplitude = 1e-6f;

// Smoothing of the carrier-detect timing statistics (as VELTA-9600's).
constexpr float kTimingSmooth = 0.04f;

}  // namespace

FskRun SliceFsk(const FskSlicer& sl, FskReceiver& rx, const float* x, int n,
                std::uint8_t* bits, float* margins) {
  FskRun run;
  float clock = rx.clock;
  float prev = rx.prev;
  float high = rx.high;
  float low = rx.low;
  int level = rx.level;
  float lastMargin = rx.margin;
  float envHigh = rx.envHigh;
  float envLow = rx.envLow;
  float mean = rx.timingMean;
  float dev = rx.timingDev;
  int sinceCrossing = rx.sinceCrossing;
  // Crossings of the middle fall half a symbol from the decisions (moved by
  // the receiver's phase).
  const float target = 0.5f - sl.phase;
  for (int i = 0; i < n; ++i) {
    const float v = x[i];
    envHigh += (v > envHigh ? sl.envAttack : sl.envDecay) * (v - envHigh);
    envLow += (v < envLow ? sl.envAttack : sl.envDecay) * (v - envLow);
    const float centre = 0.5f * (envHigh + envLow);
    const float a = prev - centre;
    const float b = v - centre;
    float next = clock + sl.step;
    if ((a < 0.0f) != (b < 0.0f)) {
      const float f = a / (a - b);  // where between the two samples
      float e = clock + f * sl.step - target;
      e -= std::floor(e + 0.5f);  // into [-0.5, 0.5)
      next -= sl.timingGain * e;
      mean += kTimingSmooth * (e - mean);
      dev += kTimingSmooth * (std::fabs(e - mean) - dev);
      sinceCrossing = 0;
    }
    if (next >= 1.0f) {
      // The decision instant lies between the two samples.
      float g = (1.0f - clock) / sl.step;
      g = g < 0.0f ? 0.0f : (g > 1.0f ? 1.0f : g);
      const float s = prev + g * (v - prev);
      const float mid = 0.5f * (high + low);
      const float amp = 0.5f * (high - low);
      const float thr = mid + sl.offset * amp;
      const int decided = s >= thr ? 1 : -1;
      const float margin = std::fabs(s - thr) / (amp > kLeastAmplitude ? amp : kLeastAmplitude);
      bits[run.bits] = decided == level ? 1 : 0;
      margins[run.bits] = margin < lastMargin ? margin : lastMargin;
      ++run.bits;
      if (decided > 0)
        high += sl.levelGain * (s - high);
      else
        low += sl.levelGain * (s - low);
      if (sinceCrossing < kFskCarrierRun) ++sinceCrossing;
      if (dev >= sl.dcdThreshold || dev < 1e-5f || sinceCrossing >= kFskCarrierRun)
        ++run.noCarrierVotes;
      else
        --run.noCarrierVotes;
      level = decided;
      lastMargin = margin;
      next -= 1.0f;
    }
    clock = next;
    prev = v;
  }
  rx.clock = clock;
  rx.prev = prev;
  rx.high = high;
  rx.low = low;
  rx.level = level;
  rx.margin = lastMargin;
  rx.envHigh = envHigh;
  rx.envLow = envLow;
  rx.timingMean = mean;
  rx.timingDev = dev;
  rx.sinceCrossing = sinceCrossing;
  return run;
}

void FskLowPass(const float* x, int n, int taps, const float* h, float* y, float* hist) {
  float* __restrict out = y;
  PushFirHistory(x, n, taps, hist);
  for (int i = 0; i < n; ++i) out[i] = 0.0f;
  // Tap by tap over all outputs: each output still sums in tap order, and the
  // inner loop runs across outputs, which vectorises.
  for (int j = 0; j < taps; ++j) {
    const float c = h[j];
    const float* __restrict w = hist + j;
    for (int i = 0; i < n; ++i) out[i] += w[i] * c;
  }
}

}  // namespace tw
