// Waterfall logic: levels, the Hann window, the spectrum of a tone, pointer
// marks and polygons, the scale, and tuning by pixel and frequency box.
#include "ui/logic/waterfall.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "base/settings.h"

namespace tw {
namespace {

struct LevelCase {
  double magnitude;
  int level;
};

TEST(WaterfallLevel, FromMagnitude) {
  const LevelCase cases[] = {
      {0, 0},              // held to 1e-5: far below the floor
      {700, 0},            //
      {784, 0},            // 22 log2(3.29e-4) + 255 = 0.49
      {800, 1},            // 1.13
      {1190476.19, 233},   // m = 0.5: one octave below full scale
      {2380950, 255},      //
      {2380953, 255},      // m = 1
      {1e12, 255},         // held to 1
  };
  for (const LevelCase& c : cases)
    EXPECT_EQ(WaterfallLevel(c.magnitude), c.level) << "magnitude " << c.magnitude;
}

TEST(HannWindow, EndsAtZeroAndPeaksInTheMiddle) {
  const HannWindow w = BuildHannWindow();
  EXPECT_FLOAT_EQ(w[0], 0.0f);
  EXPECT_NEAR(w[2047], 0.0f, 1e-6);
  EXPECT_NEAR(w[1023], 1.0f, 1e-6);
  EXPECT_NEAR(w[1024], 1.0f, 1e-6);
  EXPECT_NEAR(w[512], 0.5 - 0.5 * std::cos(2 * std::numbers::pi * 512 / 2047), 1e-6);
}

TEST(WaterfallSpectrum, ToneLightsItsBinOnly) {
  // A tone of amplitude 8000 on bin 410 (9609.4 Hz at 48000 Hz).
  std::vector<std::int16_t> history(kWaterfallFftLength);
  for (int i = 0; i < kWaterfallFftLength; ++i)
    history[static_cast<std::size_t>(i)] = static_cast<std::int16_t>(
        std::lround(8000 * std::sin(2 * std::numbers::pi * 410 * i / kWaterfallFftLength)));
  WaterfallSpectrum spectrum;
  WaterfallLevels levels{};
  spectrum.Levels(history.data(), levels);
  // Bin 410 holds about 8000 * 2048 / 4 = 4.1e6: full scale.
  EXPECT_EQ(levels[410], 255);
  EXPECT_GT(levels[409], 200);
  EXPECT_EQ(levels[100], 0);
  EXPECT_EQ(levels[900], 0);
  // The same again: the spectrum keeps no state between lines.
  WaterfallLevels again{};
  spectrum.Levels(history.data(), again);
  EXPECT_EQ(levels, again);
}

TEST(WaterfallSpectrum, SilenceIsBlack) {
  std::vector<std::int16_t> history(kWaterfallFftLength, 0);
  WaterfallSpectrum spectrum;
  WaterfallLevels levels{};
  levels.fill(7);
  spectrum.Levels(history.data(), levels);
  for (std::uint8_t v : levels) ASSERT_EQ(v, 0);
}

struct MarksCase {
  double rate, freq, width;
  int x1, x2, xc;
};

TEST(PointerMarks, BandEdgesAndCentre) {
  const MarksCase cases[] = {
      {48000, 9600, 9600, 205, 614, 410},
      {48000, 12000, 9600, 307, 717, 512},
      {44100, 9600, 9600, 223, 669, 446},
  };
  for (const MarksCase& c : cases) {
    const PointerMarks m = PointerMarksFor(c.freq, c.width, c.rate);
    EXPECT_EQ(m.x1, c.x1) << c.rate << " " << c.freq;
    EXPECT_EQ(m.x2, c.x2) << c.rate << " " << c.freq;
    EXPECT_EQ(m.xc, c.xc) << c.rate << " " << c.freq;
  }
}

TEST(PointerMarks, Polygons) {
  const PointerMarks m{205, 614, 410};
  const PointerPolygon up{{{208, 29}, {205, 22}, {202, 29}, {617, 29}, {614, 22}, {611, 29}}};
  const PointerPolygon down{{{208, 29}, {205, 36}, {202, 29}, {617, 29}, {614, 36}, {611, 29}}};
  EXPECT_EQ(UpperPointerPolygon(m), up);
  EXPECT_EQ(LowerPointerPolygon(m), down);
}

TEST(ScaleTicks, At48000) {
  const std::vector<ScaleTick> ticks = ScaleTicks(48000);
  ASSERT_EQ(ticks.size(), 241u);
  EXPECT_EQ(ticks.front().x, 0);
  EXPECT_EQ(ticks.front().label, "0");
  EXPECT_EQ(ticks.back().x, 1024);
  EXPECT_EQ(ticks.back().top, 13);
  EXPECT_EQ(ticks.back().label, "24000");
  // 100 Hz: short; 500 Hz: long, no label; 1000 Hz: long with label.
  EXPECT_EQ(ticks[1].x, 4);
  EXPECT_EQ(ticks[1].top, 16);
  EXPECT_FALSE(ticks[1].labelled);
  EXPECT_EQ(ticks[5].x, 21);
  EXPECT_EQ(ticks[5].top, 13);
  EXPECT_FALSE(ticks[5].labelled);
  EXPECT_EQ(ticks[10].x, 43);
  EXPECT_EQ(ticks[10].label, "1000");
  int labels = 0;
  for (const ScaleTick& t : ticks) labels += t.labelled;
  EXPECT_EQ(labels, 25);
}

TEST(ScaleTicks, NothingPastTheArea) {
  // 44300 Hz: 222 steps of 100 Hz (221.5 rounded), the last one at x = 1026 is left out.
  const std::vector<ScaleTick> ticks = ScaleTicks(44300);
  ASSERT_EQ(ticks.size(), 222u);
  EXPECT_EQ(ticks.back().x, 1022);
  EXPECT_EQ(ticks.back().label, "");
  EXPECT_EQ(ticks[220].label, "22000");
}

struct TuneCase {
  int x;
  double expected;
};

TEST(TuneFromPixel, RoundsAndHoldsToTheLimits) {
  const FreqLimits limits{4801, 19200};
  const TuneCase cases[] = {
      {100, 4801},   // 2344 Hz is below the low limit
      {205, 4805},   // 4804.7
      {500, 11719},  // 11718.75
      {819, 19195},  // 19195.3
      {1000, 19200}, // 23437.5 is above the high limit
  };
  for (const TuneCase& c : cases) EXPECT_EQ(TuneFromPixel(c.x, 48000, limits), c.expected) << c.x;
}

TEST(FrequencyBox, OutsideTheLimitsChangesNothing) {
  Settings s;  // 48000 Hz, width 9600, no receiver pairs: limits 4801 to 19200
  const FreqLimits limits = RxFreqLimits(s, 1);
  ASSERT_GT(limits.low, 3000);
  for (int value : {3000, static_cast<int>(limits.low) - 1, static_cast<int>(limits.high) + 1}) {
    EXPECT_FALSE(ApplyFrequencyBox(s, 1, value)) << value;
    EXPECT_EQ(s.RXFreq[1], 9600);
    EXPECT_EQ(s.TxFreq[1], 9600);
    EXPECT_FALSE(s.FilterRedesignPending[1]);
  }
}

TEST(FrequencyBox, InsideTheLimitsRetunesTheChannelOnly) {
  Settings s;
  const FreqLimits limits = RxFreqLimits(s, 2);
  for (int value : {static_cast<int>(limits.low), 12000, static_cast<int>(limits.high)}) {
    s.FilterRedesignPending[2] = false;
    EXPECT_TRUE(ApplyFrequencyBox(s, 2, value)) << value;
    EXPECT_EQ(s.RXFreq[2], value);
    EXPECT_EQ(s.TxFreq[2], value);
    EXPECT_TRUE(s.FilterRedesignPending[2]);
  }
  EXPECT_EQ(s.RXFreq[1], 9600);
  EXPECT_FALSE(s.FilterRedesignPending[1]);
}

TEST(TuneChannelFromPixel, SetsReceiveAndTransmitFrequency) {
  Settings s;
  s.NRRcvrPairs[1] = 2;  // 2 x 30 Hz more spread: limits 4861 to 19140
  EXPECT_EQ(TuneChannelFromPixel(s, 1, 100), 4861);
  EXPECT_EQ(s.RXFreq[1], 4861);
  EXPECT_EQ(s.TxFreq[1], 4861);
  EXPECT_EQ(TuneChannelFromPixel(s, 1, 1000), 19140);
  // 14062.5 rounds to even.
  EXPECT_EQ(TuneChannelFromPixel(s, 1, 600), 14062);
  EXPECT_EQ(s.RXFreq[1], 14062);
  EXPECT_EQ(s.RXFreq[2], 9600);
}

// A baseband channel (FSK-9600, no carrier): the frequency stays at the
// middle of its band whatever the box or the mouse say, and the pointer marks
// sit at the band's edges, 0 and 9600 Hz.
TEST(TuneChannelFromPixel, BasebandChannelStaysAtTheMiddleOfItsBand) {
  Settings s;
  s.ModemType[1] = 3;
  s.NRRcvrPairs[1] = 4;
  s.RXFreq[1] = 4800;
  for (int x : {0, 100, 600, 1000}) EXPECT_EQ(TuneChannelFromPixel(s, 1, x), 4800) << x;
  EXPECT_EQ(s.RXFreq[1], 4800);
  EXPECT_FALSE(ApplyFrequencyBox(s, 1, 9600));
  EXPECT_FALSE(s.FilterRedesignPending[1]);
  const PointerMarks m = PointerMarksFor(s.RXFreq[1], s.ModemWidth[1], s.EffectiveRxRate);
  EXPECT_EQ(m.x1, 0);
  EXPECT_EQ(m.x2, PointerMarksFor(9600, 0, s.EffectiveRxRate).x1);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A settings record of one AFSK type on channel 1 at 48 kHz.
Settings AfskSettings(int type, double freq) {
  Settings s;
  ApplyModemPreset(s, 1, type);
  s.RXFreq[1] = freq;
  return s;
}

TEST(WaterfallSpan, TwoToneModesShowZeroTo4800HzTheOthersTheWholeBand) {
  Settings velta;
  EXPECT_EQ(WaterfallSpanRate(velta, 1), 48000);
  EXPECT_EQ(WaterfallSpanRate(AfskSettings(kModemAfsk1200, 1700), 1), 9600);
  EXPECT_EQ(WaterfallSpanRate(AfskSettings(kModemAfsk300, 1700), 1), 9600);
  // A card too slow for the span shows its whole band.
  Settings slow = AfskSettings(kModemAfsk1200, 1700);
  slow.EffectiveRxRate = 8000;
  EXPECT_EQ(WaterfallSpanRate(slow, 1), 8000);
  // Channel 2 keeps its own mode.
  EXPECT_EQ(WaterfallSpanRate(AfskSettings(kModemAfsk1200, 1700), 2), 48000);
}

TEST(WaterfallSpan, PixelsShowTheBinTheyFallIn) {
  WaterfallLevels full{};
  for (int i = 0; i < kWaterfallBins; ++i) full[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  WaterfallLevels out{};
  SpanLevels(full, 48000, 9600, out);  // a bin of 23.4 Hz spans five pixels of 4.69 Hz
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[4], 0);
  EXPECT_EQ(out[5], 1);
  EXPECT_EQ(out[1023], 204);  // 4797.7 Hz lies in bin 204 (4781 to 4805 Hz)
  SpanLevels(full, 48000, 48000, out);
  EXPECT_EQ(out, full);
}

TEST(WaterfallSpan, TwoToneMarksSitOnTheTonesAndTuningUsesTheSpan) {
  const Settings s1200 = AfskSettings(kModemAfsk1200, 1700);
  const PointerMarks m = ChannelPointerMarks(s1200, 1);  // 1024 / 4800 pixels per Hz
  EXPECT_EQ(m.x1, 256);  // 1200 Hz
  EXPECT_EQ(m.x2, 469);  // 2200 Hz: 469.33
  EXPECT_EQ(m.xc, 363);  // 1700 Hz: 362.67
  const PointerMarks m300 = ChannelPointerMarks(AfskSettings(kModemAfsk300, 1700), 1);
  EXPECT_EQ(m300.x1, 341);  // 1600 Hz: 341.33
  EXPECT_EQ(m300.x2, 384);  // 1800 Hz
  // VELTA-9600 keeps its band edges on the whole band.
  const PointerMarks v = ChannelPointerMarks(Settings{}, 1);
  EXPECT_EQ(v.x1, 205);
  EXPECT_EQ(v.x2, 614);
  Settings tune = AfskSettings(kModemAfsk300, 1700);
  EXPECT_EQ(TuneChannelFromPixel(tune, 1, 400), 1875);  // 400 * 4.6875 Hz
  EXPECT_EQ(tune.RXFreq[1], 1875);
  EXPECT_EQ(TuneChannelFromPixel(tune, 1, 1000), 3000);  // held to the type's bound
}

}  // namespace
}  // namespace tw
