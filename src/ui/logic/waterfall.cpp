/*
 * Converts between samples, frequencies and pixels for the waterfall views. A line goes from
 * sample history through window and FFT to byte levels, which SpanLevels stretches when the
 * channel shows less than the full band. Marks, scale and tuning must be given the same span rate
 * as the line, or pointers and clicks miss the signal. The tuning functions write the result back
 * into the settings.
 */
#include "ui/logic/waterfall.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tw {

HannWindow BuildHannWindow() {
  HannWindow w{};
  // Dividing by 2047, not 2048, brings the last entry to a full turn, so the window falls to about
  // zero at both ends.
  const float step = static_cast<float>(2 * std::numbers::pi) / 2047.0f;
  for (int i = 0; i < kWaterfallFftLength; ++i)
    w[static_cast<std::size_t>(i)] =
        static_cast<float>(0.5 - 0.5 * std::cos(static_cast<double>(static_cast<float>(i) * step)));
  return w;
}

std::uint8_t WaterfallLevel(double magnitude) {
  double m = magnitude * 0.00000042;
  // The lower bound keeps log2 away from zero. A magnitude near 595238 scales to 0.25, two octaves
  // below full level: 255 - 44 = 211.
  m = std::clamp(m, 0.00001, 1.0);
  const double v = std::max(0.0, 22 * std::log2(m) + 255);
  return static_cast<std::uint8_t>(std::nearbyint(v));
}

WaterfallSpectrum::WaterfallSpectrum() : window_(BuildHannWindow()), plan_(kWaterfallFftLength) {}

void WaterfallSpectrum::Levels(const std::int16_t* history, WaterfallLevels& levels) {
  for (int i = 0; i < kWaterfallFftLength; ++i)
    in_[static_cast<std::size_t>(i)] = {static_cast<float>(history[i]) * window_[static_cast<std::size_t>(i)],
                                        0.0f};
  plan_.Transform(in_.data(), out_.data());
  // The input is real, so the upper half of the transform mirrors the lower; 1024 of the 2048 bins
  // are enough.
  for (int k = 0; k < kWaterfallBins; ++k) {
    const Complex c = out_[static_cast<std::size_t>(k)];
    const double mag = std::hypot(static_cast<double>(c.re), static_cast<double>(c.im));
    levels[static_cast<std::size_t>(k)] = WaterfallLevel(mag);
  }
}

double PixelsPerHz(double sampleRate) { return kWaterfallFftLength / sampleRate; }

PointerMarks PointerMarksFor(double rxFreq, double modemWidth, double sampleRate) {
  const double s = PixelsPerHz(sampleRate);
  return {static_cast<int>(std::nearbyint((rxFreq - modemWidth / 2) * s)),
          static_cast<int>(std::nearbyint((rxFreq + modemWidth / 2) * s)),
          static_cast<int>(std::nearbyint(rxFreq * s))};
}

double WaterfallSpanRate(const Settings& s, int channel) {
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[static_cast<std::size_t>(channel)]);
  const double rate = s.EffectiveRxRate;
  // An unknown type, one without a span, or a span that reaches half the card's rate gets the full
  // view. A span of 4800 at 48000 gives 9600.
  if (!type || type->waterfallSpan <= 0 || !(2.0 * type->waterfallSpan < rate)) return rate;
  return 2.0 * type->waterfallSpan;
}

void SpanLevels(const WaterfallLevels& full, double sampleRate, double spanRate,
                WaterfallLevels& out) {
  const double ratio = sampleRate > 0 ? spanRate / sampleRate : 1.0;
  for (int x = 0; x < kWaterfallBins; ++x) {
    // Samples at the pixel's centre: with 9600 of 48000 the ratio is 0.2, so pixels 0 to 4 show
    // bin 0 and pixel 5 (1.1) shows bin 1.
    const auto bin = static_cast<int>(std::floor((x + 0.5) * ratio));
    out[static_cast<std::size_t>(x)] = full[static_cast<std::size_t>(std::clamp(bin, 0, kWaterfallBins - 1))];
  }
}

PointerMarks ChannelPointerMarks(const Settings& s, int channel) {
  const auto ch = static_cast<std::size_t>(channel);
  const double rate = WaterfallSpanRate(s, channel);
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  // Equal offsets mean there are no two separate tones to mark, so the band edges are used.
  if (!type || type->markOffset == type->spaceOffset)
    return PointerMarksFor(s.RXFreq[ch], s.ModemWidth[ch], rate);
  const double p = PixelsPerHz(rate);
  const double f = s.RXFreq[ch];
  return {static_cast<int>(std::nearbyint((f + type->markOffset) * p)),
          static_cast<int>(std::nearbyint((f + type->spaceOffset) * p)),
          static_cast<int>(std::nearbyint(f * p))};
}

PointerPolygon UpperPointerPolygon(const PointerMarks& m) {
  // The points run right base, tip, left base for each triangle, so both joining edges lie on the
  // base line and one polygon draws the pair.
  return {{{m.x1 + 3, 29}, {m.x1, 22}, {m.x1 - 3, 29}, {m.x2 + 3, 29}, {m.x2, 22}, {m.x2 - 3, 29}}};
}

PointerPolygon LowerPointerPolygon(const PointerMarks& m) {
  return {{{m.x1 + 3, 29}, {m.x1, 36}, {m.x1 - 3, 29}, {m.x2 + 3, 29}, {m.x2, 36}, {m.x2 - 3, 29}}};
}

std::vector<ScaleTick> ScaleTicks(double sampleRate) {
  std::vector<ScaleTick> ticks;
  const double p = kWaterfallFftLength * 100.0 / sampleRate;
  const long n = std::lround(std::nearbyint(sampleRate * 0.005));
  for (long b = 0; b <= n; ++b) {
    const int x = static_cast<int>(std::nearbyint(static_cast<double>(b) * p));
    // Rounding the tick count up can put the last tick past the right edge.
    if (x > kWaterfallAreaWidth) continue;
    ScaleTick t;
    t.x = x;
    t.top = b % 5 == 0 ? 13 : 16;
    if (b % 10 == 0) {
      t.labelled = true;
      t.label = std::to_string(b * 100);
    }
    ticks.push_back(std::move(t));
  }
  return ticks;
}

double TuneFromPixel(int x, double sampleRate, const FreqLimits& limits) {
  // The inverse of PixelsPerHz: pixel 363 at 9600 gives 1701.56, so 1702 Hz. Rounding comes before
  // the limits, so a limit is returned exactly as it stands.
  double f = std::nearbyint(x * sampleRate / kWaterfallFftLength);
  if (f < limits.low) f = limits.low;
  if (f > limits.high) f = limits.high;
  return f;
}

bool FrequencyBoxAccepts(int value, const FreqLimits& limits) {
  return value >= limits.low && value <= limits.high;
}

bool ApplyFrequencyBox(Settings& s, int channel, int value) {
  // A refused value leaves the settings untouched.
  if (!FrequencyBoxAccepts(value, RxFreqLimits(s, channel))) return false;
  const auto ch = static_cast<std::size_t>(channel);
  s.RXFreq[ch] = value;
  s.TxFreq[ch] = value;
  s.FilterRedesignPending[ch] = true;
  return true;
}

// Does not request a filter redesign itself. The main window puts the returned frequency into the
// box, and a changed box value goes through ApplyFrequencyBox, which does.
double TuneChannelFromPixel(Settings& s, int channel, int x) {
  const auto ch = static_cast<std::size_t>(channel);
  const double f = TuneFromPixel(x, WaterfallSpanRate(s, channel), RxFreqLimits(s, channel));
  s.RXFreq[ch] = f;
  s.TxFreq[ch] = f;
  return f;
}

}  // namespace tw
