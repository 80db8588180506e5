// AFSK receive kernels: round trips through the tones at the rates sound
// cards offer, with twist, clock error and noise; the slicers' clocks,
// margins and lock; the kernels' sums.
#include "modem/afsk_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "afsk_signal.h"
#include "modem/ax25_mod.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::AfskSignal;
using test::DeframeBits;
using test::HdlcBits;

// The frame number stands in the text and shifts the filler, so a lost, repeated or swapped frame
// breaks a comparison. Filler stays within printable ASCII, 32 to 126: the text of frame 0 starts
// with 7 characters, so its first filler is 32 + 49 = 81, a 'Q'.
std::vector<Frame> Frames(int count, int infoBytes) {
  std::vector<Frame> f;
  for (int i = 0; i < count; ++i) {
    std::string info = "afsk " + std::to_string(i) + " ";
    while (static_cast<int>(info.size()) < infoBytes)
      info += static_cast<char>(' ' + (info.size() * 7 + static_cast<std::size_t>(i)) % 95);
    info.resize(static_cast<std::size_t>(infoBytes));
    f.push_back(test::UiFrame("APTW01,N0CALL-7", info));
  }
  return f;
}

// The band filter spans 1.5 bits at the input rate, the low-pass 2.5 bits at the decimated rate.
// At 48000 that is 40 · 1.5 = 60 taps and, after decimation by 5, 8 · 2.5 = 20 taps. Tones and
// baud keep the defaults of AfskParams, which the 2200 and 1200 here have to match.
AfskParams Params1200(double rate, int emphasis = 0) {
  AfskParams p;
  p.inputRate = rate;
  p.bandTaps = static_cast<int>(std::lround(rate / 1200.0 * 1.5));
  p.lowCut = 700.0;
  p.lowTaps = static_cast<int>(std::lround(2.5 * rate / AfskDecimation(rate, 2200, 1200) / 1200.0));
  p.emphasis = emphasis;
  return p;
}

AfskParams Params300(double rate) {
  AfskParams p;
  p.inputRate = rate;
  p.mark = 1600.0;
  p.space = 1800.0;
  p.baud = 300.0;
  p.bandWidth = 600.0;
  // The same spans in bits as at 1200 baud: at 48000 this gives 160 · 1.5 = 240 taps.
  p.bandTaps = static_cast<int>(std::lround(rate / 300.0 * 1.5));
  p.lowCut = 175.0;
  p.lowTaps = static_cast<int>(std::lround(2.5 * rate / AfskDecimation(rate, 1800, 300) / 300.0));
  return p;
}

AfskTones TonesFor(const AfskParams& p, double twistDb = 0.0) {
  AfskTones t;
  t.mark = p.mark;
  t.space = p.space;
  t.baud = p.baud;
  t.rate = p.inputRate;
  return test::WithTwist(t, twistDb);
}

// The frames the first slicer of a fresh front end finds in x.
std::vector<Frame> Decode(const AfskParams& p, const std::vector<float>& x,
                          AfskSlicerSetup setup = {}) {
  // Design and front end are built anew on each call, so no filter history or clock state carries
  // over from an earlier signal.
  AfskDesign d;
  DesignAfsk(p, d);
  AfskFrontEnd fe;
  ResetAfskFrontEnd(fe, &setup, 1);
  return DeframeBits(test::DemodulateAll(d, fe, x)[0]);
}

struct RoundTrip {
  double rate;
  double twistDb;
  double ppm;
};

class Afsk1200RoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(Afsk1200RoundTrip, EveryFrameArrivesExact) {
  const RoundTrip c = GetParam();
  const AfskParams p = Params1200(c.rate);
  const std::vector<Frame> sent = Frames(6, 120);
  std::vector<float> x = AfskSignal(HdlcBits(sent, 20, 2), TonesFor(p, c.twistDb), 2000);
  // The six frames carry 5760 bits of text alone, so 200 ppm moves the bit clock by more than a
  // whole bit before the end; the slicer has to track it, not just start in phase.
  if (c.ppm != 0.0) x = ResampleByPpm(x, c.ppm);
  EXPECT_EQ(Decode(p, x), sent);
}

// At 44100 and 22050 a bit lasts 36.75 and 18.375 samples, so these cases also cover bits that are
// no whole number of samples.
INSTANTIATE_TEST_SUITE_P(
    RatesTwistAndClock, Afsk1200RoundTrip,
    ::testing::Values(RoundTrip{48000, 0, 0}, RoundTrip{44100, 0, 0}, RoundTrip{22050, 0, 0},
                      RoundTrip{24000, 0, 0}, RoundTrip{48000, 9, 0}, RoundTrip{48000, -9, 0},
                      RoundTrip{44100, 9, 200}, RoundTrip{44100, -9, -200},
                      RoundTrip{22050, -9, 200}, RoundTrip{24000, 9, -200}));

TEST(Afsk300, RoundTripAtTheCardRates) {
  for (double rate : {48000.0, 44100.0, 22050.0}) {
    const AfskParams p = Params300(rate);
    const std::vector<Frame> sent = Frames(2, 60);
    const std::vector<float> x = AfskSignal(HdlcBits(sent, 10, 2), TonesFor(p, 6.0), 1000);
    EXPECT_EQ(Decode(p, x), sent) << rate;
  }
}

TEST(Afsk300, ToneShiftedBySeventyHertzStillDecodes) {
  // An SSB signal tuned 70 Hz off: the band is wide enough, the mixers are
  // not, and the receiver listening 70 Hz higher is what catches it.
  AfskParams p = Params300(48000);
  const std::vector<Frame> sent = Frames(2, 40);
  // The tones are copied from p before either is changed, so the shift is applied to both: signal
  // and receiver end up at 1670 and 1870 Hz.
  AfskTones t = TonesFor(p);
  t.mark += 70;
  t.space += 70;
  const std::vector<float> x = AfskSignal(HdlcBits(sent, 10, 2), t, 1000);
  p.mark += 70;
  p.space += 70;
  EXPECT_EQ(Decode(p, x), sent);
}

TEST(Afsk1200, DecodesThroughNoiseAtTwelveDecibels) {
  const AfskParams p = Params1200(48000);
  const std::vector<Frame> sent = Frames(20, 100);
  const AfskTones t = TonesFor(p);
  std::vector<float> x = AfskSignal(HdlcBits(sent, 20, 2), t);
  // Power is measured before the noise goes in, since the noise level is set from it. One lost
  // frame of 20 is allowed.
  const double power = MeanPower(x);
  AddWhiteNoise(x, NoiseSigma(power, p.inputRate, 12.0, p.baud), 7);
  EXPECT_GE(Decode(p, x).size(), 19u);
}

TEST(Afsk1200, HumAsLoudAsTheSignalDoesNoHarm) {
  for (double hz : {50.0, 60.0, 120.0}) {
    const AfskParams p = Params1200(48000);
    const std::vector<Frame> sent = Frames(4, 100);
    std::vector<float> x = AfskSignal(HdlcBits(sent, 20, 2), TonesFor(p), 2000);
    for (std::size_t i = 0; i < x.size(); ++i)
      x[i] += 0.5f * static_cast<float>(std::sin(2 * M_PI * hz * static_cast<double>(i) / 48000.0));
    EXPECT_EQ(Decode(p, x), sent) << hz;
  }
}

TEST(Afsk1200, NoiseAloneGivesNoFrameAndNoLock) {
  const AfskParams p = Params1200(44100);
  AfskDesign d;
  DesignAfsk(p, d);
  AfskFrontEnd fe;
  AfskSlicerSetup setup;
  ResetAfskFrontEnd(fe, &setup, 1);
  // Five seconds give about 6000 bit periods in which a false frame could appear. Lock is refused
  // here at 0.5 but demanded at 0.8 in the flag test, which keeps noise and signal apart.
  std::vector<float> x(44100 * 5, 0.0f);
  AddWhiteNoise(x, 0.2, 11);
  const auto bits = test::DemodulateAll(d, fe, x);
  EXPECT_TRUE(DeframeBits(bits[0]).empty());
  EXPECT_FALSE(AfskSlicerLocked(fe.slicers[0], 0.5f)) << fe.slicers[0].quality;
}

TEST(Afsk1200, SlicerLocksOnFlagsAndDecidesOneBitPerBit) {
  const AfskParams p = Params1200(48000);
  AfskDesign d;
  DesignAfsk(p, d);
  AfskFrontEnd fe;
  AfskSlicerSetup setup;
  ResetAfskFrontEnd(fe, &setup, 1);
  const std::vector<std::uint8_t> bits = HdlcBits({}, 120, 0);
  const std::vector<float> x = AfskSignal(bits, TonesFor(p));
  const auto got = test::DemodulateAll(d, fe, x);
  EXPECT_TRUE(AfskSlicerLocked(fe.slicers[0], 0.8f)) << fe.slicers[0].quality;
  // One decision per bit sent, give or take the filters' delay.
  EXPECT_NEAR(static_cast<double>(got[0].size()), static_cast<double>(bits.size()), 3.0);
}

TEST(Afsk1200, WeakToneDecisionGivesTheWeakestMarginsToItsTwoBits) {
  // One bit's tone at a tenth of the level: the two NRZI bits that depend
  // on its decision carry the smallest margins of the block.
  const AfskParams p = Params1200(48000);
  AfskDesign d;
  DesignAfsk(p, d);
  AfskFrontEnd fe;
  AfskSlicerSetup setup;
  ResetAfskFrontEnd(fe, &setup, 1);
  const std::vector<std::uint8_t> bits = HdlcBits({}, 40, 0);
  std::vector<float> x = AfskSignal(bits, TonesFor(p));
  const int weakBit = 200;
  // At 40 samples a bit, bit 200 covers samples 8000 to 8039; only 8004 to 8035 are weakened, so
  // the edges keep their full level.
  for (int i = weakBit * 40 + 4; i < weakBit * 40 + 36; ++i) x[static_cast<std::size_t>(i)] *= 0.1f;
  std::vector<float> margins;
  for (std::size_t start = 0; start < x.size(); start += 512) {
    const int n = static_cast<int>(std::min<std::size_t>(512, x.size() - start));
    DemodulateAfsk(d, fe, x.data() + start, n);
    const AfskSlicer& s = fe.slicers[0];
    margins.insert(margins.end(), s.margins.begin(), s.margins.begin() + s.bitCount);
  }
  std::vector<std::size_t> order(margins.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  // The first 40 bits, decided while the clock settles, stay out of the sort, so order[40] and
  // order[41] are the two weakest of the rest.
  std::sort(order.begin() + 40, order.end(),
            [&](std::size_t a, std::size_t b) { return margins[a] < margins[b]; });
  const std::size_t a = std::min(order[40], order[41]);
  const std::size_t b = std::max(order[40], order[41]);
  // NRZI compares each tone decision with the one before it, so a single weak decision must show
  // in two neighbouring bits.
  EXPECT_EQ(b, a + 1);
  EXPECT_NEAR(static_cast<double>(a), weakBit, 4.0);
}

TEST(AfskKernels, DotSumsInEightPartialsThenPairwise) {
  std::vector<float> a(37), b(37);
  for (int i = 0; i < 37; ++i) {
    a[static_cast<std::size_t>(i)] = 1.0f / static_cast<float>(i + 1);
    b[static_cast<std::size_t>(i)] = std::sin(static_cast<float>(i) * 0.7f) * 1000.0f;
  }
  // Float addition is not associative, so the exact comparison holds the kernel to this order of
  // sums. At 37, partials 0 to 4 take five products and 5 to 7 take four; at 5 the last three stay
  // zero.
  for (int n : {0, 5, 8, 16, 37}) {
    float p[8] = {};
    for (int j = 0; j < n; ++j) p[j & 7] += a[static_cast<std::size_t>(j)] * b[static_cast<std::size_t>(j)];
    const float want = ((p[0] + p[1]) + (p[2] + p[3])) + ((p[4] + p[5]) + (p[6] + p[7]));
    EXPECT_EQ(AfskDot(a.data(), b.data(), n), want) << n;
  }
}

TEST(AfskKernels, LowPassRowsSumEachBranchInTapOrder) {
  std::vector<float> rows(4 * 7);
  std::vector<float> h(7);
  for (int i = 0; i < 28; ++i) rows[static_cast<std::size_t>(i)] = static_cast<float>(i % 5) - 1.5f + 0.1f * i;
  for (int j = 0; j < 7; ++j) h[static_cast<std::size_t>(j)] = 0.3f * static_cast<float>(j) - 0.7f;
  float out[4];
  AfskLowPassRows(rows.data(), 7, h.data(), out);
  for (int c = 0; c < 4; ++c) {
    float want = 0.0f;
    // Rows are interleaved, four branches to a tap: branch 2 of tap 3 sits at 4 · 3 + 2 = 14.
    for (int j = 0; j < 7; ++j) want += rows[static_cast<std::size_t>(4 * j + c)] * h[static_cast<std::size_t>(j)];
    EXPECT_EQ(out[c], want) << c;
  }
}

TEST(AfskKernels, DecimationKeepsEightSamplesPerBitAndRoomForTheTones) {
  struct Case {
    double rate, high, baud;
    int d;
  };
  // 48000 / 1200 is 40 samples a bit, and 40 / 8 gives 5; 44100 gives 4.59, rounded down to 4. At
  // 300 baud the bits alone would allow 20 and 18, but the tones hold it to 10 and 9. A rate of 0
  // gives 1, so dividing by the result stays defined.
  for (const Case& c : {Case{48000, 2200, 1200, 5}, Case{44100, 2200, 1200, 4},
                        Case{22050, 2200, 1200, 2}, Case{24000, 2200, 1200, 2},
                        Case{8000, 2200, 1200, 1}, Case{48000, 1800, 300, 10},
                        Case{44100, 1800, 300, 9}, Case{0, 2200, 1200, 1}})
    EXPECT_EQ(AfskDecimation(c.rate, c.high, c.baud), c.d) << c.rate << " " << c.baud;
}

}  // namespace
}  // namespace tw
