/*
 * Checks what the design functions leave in a station's filter bank: coefficients, tap counts and
 * the spectra for the FFT path. Each test writes tap counts, rates or receiver pairs into the
 * settings first, because the design calls read them from there, and then compares the bank with a
 * filter made directly by MakeBandPass() or MakeLowPass(). The band edges and cut-offs are worked
 * out by hand, so the tests cover the choice of edges, rate and length rather than the filter
 * formula itself. Coefficients are compared exactly, without a tolerance.
 */
#include "modem/filter_design.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "modem/ax25_demod.h"
#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

class FilterDesignTest : public ::testing::Test {
 protected:
  test::FakePlatform platform;
  // Members are built in the order they are declared: the platform must exist before the station
  // wired to it, and the station before the two references into it. Destruction runs the other
  // way, so the platform outlives the station.
  std::unique_ptr<Station> st = MakeStation(platform.Wire());
  Settings& s = st->settings;
  FilterBank& fb = st->filters;
};

// The coefficient set a band-pass from `low` to `high` Hz should hold: the
// designed taps followed by zeros.
FilterCoefs ExpectedBandPass(std::uint16_t taps, double low, double high, double rate) {
  // Zeroed first because whole sets are compared: a stale value beyond the last tap fails a test
  // just as a wrong tap does.
  FilterCoefs c{};
  MakeBandPass(taps, c.data(), low, high, rate);
  return c;
}

struct Edges {
  double low, high;
};

// One design and the bands it must give. Receiver 0 sits on the centre, receivers 1 to P lie one
// shift further up each, and P+1 to 2P one shift further down each. The edges are the receiver's
// centre plus and minus half the width, already clamped to the range from 1 Hz to half the rate.
struct RxCase {
  const char* name;
  int pairs;
  int shift;
  std::uint16_t taps;
  double rate;
  double width, centre;
  std::vector<Edges> receivers;  // edges of receivers 0 .. 2P
};

void PrintTo(const RxCase& c, std::ostream* os) {
  *os << c.name;
}

class RxBandPasses : public FilterDesignTest, public ::testing::WithParamInterface<RxCase> {};

// In UpperEdgesClampedToHalfRate, for example, receiver 1 is centred on 21000 + 100 Hz with 2000
// Hz to each side. That is 19100 to 23100 Hz, and the upper edge is cut to 44100 / 2 = 22050.
TEST_P(RxBandPasses, EachReceiverGetsItsClampedBand) {
  const RxCase c = GetParam();
  const int ch = 2;
  s.NRRcvrPairs[ch] = static_cast<std::uint8_t>(c.pairs);
  s.RcvrShift[ch] = static_cast<std::uint16_t>(c.shift);
  s.BPFTap[ch] = c.taps;
  s.EffectiveRxRate = c.rate;
  for (auto& set : fb.RxBandPassCoef[ch]) set.fill(7.0f);  // left by an earlier design
  MakeRxBandPasses(st->modem, ch, c.width, c.centre);

  // Guards the table itself: a row with too few or too many bands would otherwise compare the
  // wrong receivers.
  ASSERT_EQ(c.receivers.size(), static_cast<std::size_t>(2 * c.pairs + 1));
  EXPECT_EQ(fb.RxBandPassTaps[ch], c.taps);
  EXPECT_EQ(fb.RxBandPassCount[ch], c.receivers.size());
  for (std::size_t k = 0; k < c.receivers.size(); ++k) {
    const Edges e = c.receivers[k];
    EXPECT_EQ(fb.RxBandPassCoef[ch][k], ExpectedBandPass(c.taps, e.low, e.high, c.rate))
        << c.name << " receiver " << k << " expected " << e.low << ".." << e.high;
  }
  // Receivers beyond the channel's count keep whatever they held.
  for (std::size_t k = c.receivers.size(); k < kMaxReceivers; ++k)
    EXPECT_EQ(fb.RxBandPassCoef[ch][k][0], 7.0f) << c.name << " receiver " << k;
}

// The names become test names, so they must be unique and hold no spaces. With eight pairs the
// lower edges climb from 4510 to 4580 for receivers 1 to 8, then fall from 4490 to 4420 for
// receivers 9 to 16.
INSTANTIATE_TEST_SUITE_P(
    Cases, RxBandPasses,
    ::testing::Values(RxCase{"DefaultsOneReceiver", 0, 30, 256, 48000, 500, 9600, {{9350, 9850}}},
                      // the preset (19200 Hz around 9600) starts at 0 Hz: clamped to 1 Hz,
                      // and so are the receivers below the centre
                      RxCase{"PresetTwoPairs",
                             2,
                             30,
                             128,
                             48000,
                             19200,
                             9600,
                             {{1, 19200}, {30, 19230}, {60, 19260}, {1, 19170}, {1, 19140}}},
                      RxCase{"UpperEdgesClampedToHalfRate",
                             1,
                             100,
                             64,
                             44100,
                             4000,
                             21000,
                             {{19000, 22050}, {19100, 22050}, {18900, 22050}}},
                      // both edges beyond half the rate: every coefficient is 0
                      RxCase{
                          "WholeBandAboveHalfRate", 0, 30, 16, 48000, 100, 30000, {{24000, 24000}}},
                      RxCase{"EightPairsAtAnOddRate",
                             8,
                             10,
                             33,
                             47999.5,
                             1000,
                             5000,
                             {{4500, 5500},
                              {4510, 5510},
                              {4520, 5520},
                              {4530, 5530},
                              {4540, 5540},
                              {4550, 5550},
                              {4560, 5560},
                              {4570, 5570},
                              {4580, 5580},
                              {4490, 5490},
                              {4480, 5480},
                              {4470, 5470},
                              {4460, 5460},
                              {4450, 5450},
                              {4440, 5440},
                              {4430, 5430},
                              {4420, 5420}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The band of 29950 to 30050 Hz has both edges clamped to half the rate, and a band-pass with
// equal edges is zero. The odd length adds a centre tap, which the 16-tap case of the table does
// not have.
TEST_F(FilterDesignTest, BandAboveHalfRateIsAllZeros) {
  s.BPFTap[1] = 17;
  MakeRxBandPasses(st->modem, 1, 100, 30000);
  EXPECT_EQ(fb.RxBandPassCoef[1][0], FilterCoefs{});
}

TEST_F(FilterDesignTest, ShorterRedesignClearsTheOldTail) {
  s.BPFTap[1] = 1024;
  s.LPFTap[1] = 512;
  MakeRxBandPasses(st->modem, 1, 500, 9600);
  MakeRxLowPass(st->modem, 1, 150);
  s.BPFTap[1] = 128;
  s.LPFTap[1] = 64;
  MakeRxBandPasses(st->modem, 1, 19200, 9600);
  MakeRxLowPass(st->modem, 1, 7200);
  EXPECT_EQ(fb.RxBandPassTaps[1], 128);
  EXPECT_EQ(fb.RxLowPassTaps[1], 64);
  // The first design filled 1024 band-pass and 512 low-pass taps. Writing just the new 128 and 64
  // would leave 896 and 448 old values behind.
  EXPECT_TRUE(std::all_of(fb.RxBandPassCoef[1].begin()->begin() + 128,
                          fb.RxBandPassCoef[1].begin()->end(), [](float v) { return v == 0; }));
  EXPECT_TRUE(std::all_of(fb.RxLowPassCoef[1].begin() + 64, fb.RxLowPassCoef[1].end(),
                          [](float v) { return v == 0; }));
}

// The spectrum a design must leave beside coefficients h of `taps` taps.
void ExpectSpectrumOf(const float* h, int taps, const FirSpectrum& got, const std::string& what) {
  auto plan = std::make_unique<FftPlan>();
  auto work = std::make_unique<FftWork>();
  auto want = std::make_unique<FirSpectrum>();
  MakeFirSpectrum(*plan, h, taps, kDemodBlock, *want, *work);
  EXPECT_EQ(got.Taps, want->Taps) << what;
  EXPECT_EQ(got.Size, want->Size) << what;
  // Exact equality holds because the same operations run on the same coefficients. For a filter
  // too long for the FFT this also asks that no values of an earlier spectrum remain, since the
  // one compared with starts out zeroed.
  EXPECT_TRUE(got.Re == want->Re && got.Im == want->Im) << what;
}

TEST_F(FilterDesignTest, RedesignRefreshesTheReceiveSpectra) {
  // Long filters, then shorter ones at another centre with more receivers:
  // every receiver's band-pass spectrum and the low-pass spectrum are those
  // of the coefficients now in the bank.
  struct Step {
    int pairs;
    std::uint16_t bpfTaps, lpfTaps;
    double centre;
  } steps[] = {{0, 1024, 512, 9600}, {2, 300, 200, 12000}, {1, 2000, 64, 9000}};
  for (const Step& step : steps) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(step.pairs);
    s.BPFTap[1] = step.bpfTaps;
    s.LPFTap[1] = step.lpfTaps;
    MakeRxBandPasses(st->modem, 1, 4000, step.centre);
    MakeRxLowPass(st->modem, 1, 3000);
    const std::string what = "taps " + std::to_string(step.bpfTaps);
    // Stops at the receivers of this step: the last step designs three, so receivers 3 and 4 of
    // the step before are not looked at.
    for (int k = 0; k <= 2 * step.pairs; ++k)
      ExpectSpectrumOf(fb.RxBandPassCoef[1][k].data(), step.bpfTaps, fb.RxBandPassSpectrum[1][k],
                       what + " receiver " + std::to_string(k));
    ExpectSpectrumOf(fb.RxLowPassCoef[1].data(), step.lpfTaps, fb.RxLowPassSpectrum[1],
                     what + " low-pass");
  }
  // 2000 taps are beyond the FFT: no spectrum, the direct path filters.
  EXPECT_EQ(fb.RxBandPassSpectrum[1][0].Taps, 0);
  // Each filter is decided by its own length: the low-pass of the same step still has its
  // spectrum.
  EXPECT_EQ(fb.RxLowPassSpectrum[1].Taps, 64);
}

TEST_F(FilterDesignTest, TxBandPassUsesTheTransmitRateAnd256Taps) {
  s.EffectiveRxRate = 48000;
  s.EffectiveTxRate = 44100;
  s.BPFTap[1] = 64;  // only for receiving
  MakeTxBandPass(st->modem, 1, 20000, 9600);
  EXPECT_EQ(fb.TxBandPassTaps[1], 256);
  // 9600 - 10000 is below zero and becomes 1 Hz; the upper edge of 19600 stays.
  EXPECT_EQ(fb.TxBandPassCoef[1], ExpectedBandPass(256, 1, 19600, 44100));
  MakeTxBandPass(st->modem, 1, 500, 21900);
  // 21900 + 250 = 22150 is cut to 22050, half the transmit rate. Half the receive rate would be
  // 24000 and cut nothing, so a design using the wrong rate fails here.
  EXPECT_EQ(fb.TxBandPassCoef[1], ExpectedBandPass(256, 21650, 22050, 44100));
}

TEST_F(FilterDesignTest, RxLowPassUsesLPFTapAtTheReceiveRate) {
  // An uneven rate, so that a design made for a plain 48000 Hz would give other coefficients.
  s.EffectiveRxRate = 47990.4;
  s.LPFTap[2] = 64;
  MakeRxLowPass(st->modem, 2, 7200);
  FilterCoefs want{};
  MakeLowPass(64, want.data(), 7200, 47990.4);
  EXPECT_EQ(fb.RxLowPassCoef[2], want);
  EXPECT_EQ(fb.RxLowPassTaps[2], 64);
}

TEST_F(FilterDesignTest, InterpolatorCutsAtASixteenthOfTheRate) {
  struct Case {
    double rate;
    double cutOff;  // rate / 16 rounded, halves to even (8008, 47992)
  };
  // 8008 / 16 = 500.5 goes down to 500, which rules out rounding halves up; 8024 / 16 = 501.5 goes
  // up to 502, which rules out cutting them off. 44100 / 16 = 2756.25 is an ordinary case.
  const Case cases[] = {{48000, 3000}, {44100, 2756}, {8008, 500}, {8024, 502}, {47992, 3000}};
  for (const Case& c : cases) {
    s.EffectiveRxRate = c.rate;
    // Cleared in each round, so the 8 found below was written by this call.
    fb.InterpFactor[1] = 0;
    MakeInterpolator(st->modem, 1);
    std::array<float, kInterpTaps> want{};
    MakeLowPass(kInterpTaps, want.data(), c.cutOff, c.rate);
    EXPECT_EQ(fb.InterpCoef[1], want) << "rate " << c.rate;
    EXPECT_EQ(fb.InterpFactor[1], 8);
    EXPECT_EQ(fb.InterpTaps[1], 16);
  }
}

TEST_F(FilterDesignTest, ChannelsAreIndependentAndOutOfRangeChannelsIgnored) {
  s.BPFTap[1] = 64;
  s.BPFTap[2] = 64;
  MakeRxBandPasses(st->modem, 1, 500, 3000);
  MakeRxBandPasses(st->modem, 2, 500, 12000);
  // Read after channel 2 was designed, so a design that spilled over into channel 1 would show.
  EXPECT_EQ(fb.RxBandPassCoef[1][0], ExpectedBandPass(64, 2750, 3250, 48000));
  EXPECT_EQ(fb.RxBandPassCoef[2][0], ExpectedBandPass(64, 11750, 12250, 48000));
  const auto before = std::make_unique<FilterBank>(fb);
  // Slot 0 exists in the bank's arrays, so a write for channel 0 would do no visible harm;
  // comparing with the copy taken before reveals it.
  for (int ch : {0, 5, -1}) {
    MakeRxBandPasses(st->modem, ch, 500, 3000);
    MakeTxBandPass(st->modem, ch, 500, 3000);
    MakeRxLowPass(st->modem, ch, 500);
    MakeInterpolator(st->modem, ch);
  }
  EXPECT_TRUE(before->RxBandPassCoef == fb.RxBandPassCoef &&
              before->TxBandPassCoef == fb.TxBandPassCoef &&
              before->RxLowPassCoef == fb.RxLowPassCoef && before->InterpCoef == fb.InterpCoef &&
              before->InterpFactor == fb.InterpFactor);
}

}  // namespace
}  // namespace tw
