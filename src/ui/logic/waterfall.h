// What a waterfall shows, computed without a screen: the Hann window, bin
// levels, the pointer marks of a channel's band, the frequency scale, and
// tuning by pixel or by frequency box.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/settings.h"
#include "modem/Complexs.h"
#include "modem/FFTs.h"

namespace tw {

inline constexpr int kWaterfallFftLength = 2048;
inline constexpr int kWaterfallBins = 1024;
// Drawing area: the scale on top, the waterfall image below it.
inline constexpr int kWaterfallAreaWidth = 1024;
inline constexpr int kWaterfallAreaHeight = 88;
inline constexpr int kScaleHeight = 20;
inline constexpr int kWaterfallImageHeight = kWaterfallAreaHeight - kScaleHeight;

using HannWindow = std::array<float, kWaterfallFftLength>;
using WaterfallLevels = std::array<std::uint8_t, kWaterfallBins>;

// w[i] = 0.5 - 0.5 cos(i * step), step = 2π / 2047 in single precision.
HannWindow BuildHannWindow();

// Level 0..255 of a bin magnitude: 22 log2(m) + 255, m = magnitude * 4.2e-7
// held to [1e-5, 1], negatives to 0, rounded.
std::uint8_t WaterfallLevel(double magnitude);

// One spectrum line from a channel's 2048-sample history; keeps its tables
// and scratch so a line allocates nothing.
class WaterfallSpectrum {
 public:
  WaterfallSpectrum();
  void Levels(const std::int16_t* history, WaterfallLevels& levels);

 private:
  HannWindow window_;
  MixedFftPlan plan_;
  std::array<Complex, kWaterfallFftLength> in_{};
  std::array<Complex, kWaterfallFftLength> out_{};
};

struct PointerMarks {
  int x1 = 0;  // lower band edge
  int x2 = 0;  // upper band edge
  int xc = 0;  // centre
};

struct PixelPoint {
  int x = 0;
  int y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
using PointerPolygon = std::array<PixelPoint, 6>;

// Pixels per Hz of a drawing area: one pixel per FFT bin.
double PixelsPerHz(double sampleRate);
PointerMarks PointerMarksFor(double rxFreq, double modemWidth, double sampleRate);

// What a channel's waterfall spans, as the sample rate whose half it is: the
// card's rate, or twice the modem type's narrower span (AFSK: 0 to 4800 Hz,
// where a 1200 bit/s signal is wide enough to tune). Every pixel function
// above takes it in place of the sample rate.
double WaterfallSpanRate(const Settings& s, int channel);
// The levels of the bins of a full line (0 to sampleRate / 2) at the pixels
// of a span (0 to spanRate / 2): each pixel shows the bin it falls in.
void SpanLevels(const WaterfallLevels& full, double sampleRate, double spanRate,
                WaterfallLevels& out);
// The channel's pointer marks on its span: the band edges, or for a two-tone
// type its two tones, and the receive frequency as centre.
PointerMarks ChannelPointerMarks(const Settings& s, int channel);
// Two upward triangles at the band edges joined at y = 29 (red), and two
// downward ones (blue); the centre mark runs from (xc, 25) to (xc, 33).
PointerPolygon UpperPointerPolygon(const PointerMarks& m);
PointerPolygon LowerPointerPolygon(const PointerMarks& m);
inline constexpr int kCentreMarkTop = 25;
inline constexpr int kCentreMarkBottom = 33;

struct ScaleTick {
  int x = 0;
  int top = 16;       // the tick runs from y = 20 up to here
  bool labelled = false;
  std::string label;  // Hz in decimal, written at (x - 12, 1)
};
// A tick every 100 Hz, long every 500 Hz, a label every 1000 Hz, up to x = 1024.
std::vector<ScaleTick> ScaleTicks(double sampleRate);

// Frequency for a click at pixel x, held to the channel's limits.
double TuneFromPixel(int x, double sampleRate, const FreqLimits& limits);
// A typed or shown frequency-box value takes effect only inside the limits.
bool FrequencyBoxAccepts(int value, const FreqLimits& limits);

// The frequency box's change rule: a value inside the limits becomes the
// channel's receive and transmit frequency and redesigns its filters at the
// next buffer. True when it took effect.
bool ApplyFrequencyBox(Settings& s, int channel, int value);
// The tuning rule of a click or drag at pixel x; the new frequency.
double TuneChannelFromPixel(Settings& s, int channel, int x);

}  // namespace tw
