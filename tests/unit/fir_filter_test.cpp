#include "modem/fir_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

namespace tw {
namespace {

std::vector<float> RandomSamples(std::size_t n, std::uint32_t seed, float scale = 1.0f) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> x(n);
  for (auto& v : x) v = u(gen);
  return x;
}

// A filter instance: its coefficients and a zeroed history sized for them.
struct Instance {
  std::vector<float> h;
  std::vector<float> history;
  Instance(std::vector<float> coefs, std::uint16_t maxBlock)
      : h(std::move(coefs)),
        history(FirHistoryLength(static_cast<std::uint16_t>(h.size()), maxBlock), 0.0f) {}
  std::uint16_t taps() const { return static_cast<std::uint16_t>(h.size()); }
};

// The filter by its definition over the whole stream s: output t sums
// s[t - T + j] h[j] for j = 0..T-1 (earlier samples are zero), so the newest
// input reaching output t is s[t - 1].
std::vector<double> LaggedConvolution(const std::vector<float>& s, const std::vector<float>& h) {
  const long T = static_cast<long>(h.size());
  std::vector<double> y(s.size());
  for (long t = 0; t < static_cast<long>(s.size()); ++t) {
    double acc = 0;
    for (long j = 0; j < T; ++j) {
      const long k = t - T + j;
      if (k >= 0) acc += static_cast<double>(s[k]) * h[j];
    }
    y[t] = acc;
  }
  return y;
}

// Bound for one output: a float rounding of the sum plus what its terms allow.
double OutputTolerance(const std::vector<float>& s, const std::vector<float>& h, long t) {
  const long T = static_cast<long>(h.size());
  double magnitude = 0;
  for (long j = 0; j < T; ++j) {
    const long k = t - T + j;
    if (k >= 0) magnitude += std::fabs(static_cast<double>(s[k]) * h[j]);
  }
  return 1e-7 * magnitude + 1e-30;
}

struct BlockCase {
  std::uint16_t taps;
  std::uint16_t block;
  int blocks;
};

void PrintTo(const BlockCase& c, std::ostream* os) {
  *os << c.taps << " taps, " << c.blocks << " blocks of " << c.block;
}

class FirFilterBlocks : public ::testing::TestWithParam<BlockCase> {};

TEST_P(FirFilterBlocks, MatchesLaggedConvolutionAcrossBlocks) {
  const BlockCase c = GetParam();
  Instance f(RandomSamples(c.taps, c.taps), c.block);
  const auto stream = RandomSamples(std::size_t{c.block} * c.blocks, 99, 3000.0f);
  const auto want = LaggedConvolution(stream, f.h);
  std::vector<float> y(c.block);
  for (int b = 0; b < c.blocks; ++b) {
    const float* x = stream.data() + std::size_t{c.block} * b;
    FirFilter(x, c.block, f.taps(), f.h.data(), y.data(), f.history.data());
    for (std::uint16_t i = 0; i < c.block; ++i) {
      const long t = static_cast<long>(c.block) * b + i;
      ASSERT_NEAR(y[i], want[t], OutputTolerance(stream, f.h, t))
          << "taps " << c.taps << " block " << c.block << " output " << t;
    }
  }
}

TEST_P(FirFilterBlocks, InPlaceGivesTheSameOutput) {
  const BlockCase c = GetParam();
  Instance apart(RandomSamples(c.taps, c.taps), c.block);
  Instance inPlace(apart.h, c.block);
  const auto stream = RandomSamples(std::size_t{c.block} * c.blocks, 5);
  std::vector<float> y(c.block), buffer(c.block);
  for (int b = 0; b < c.blocks; ++b) {
    const float* x = stream.data() + std::size_t{c.block} * b;
    FirFilter(x, c.block, apart.taps(), apart.h.data(), y.data(), apart.history.data());
    std::copy(x, x + c.block, buffer.begin());
    FirFilter(buffer.data(), c.block, inPlace.taps(), inPlace.h.data(), buffer.data(),
              inPlace.history.data());
    ASSERT_EQ(buffer, y) << "block " << b;
  }
}

INSTANTIATE_TEST_SUITE_P(Shapes, FirFilterBlocks,
                         ::testing::Values(
                             // the modem's filters: band-pass, mixer low-pass, interpolator
                             BlockCase{128, 512, 3}, BlockCase{1024, 512, 4}, BlockCase{64, 512, 3},
                             BlockCase{512, 512, 3}, BlockCase{16, 4096, 2},
                             // blocks shorter than the filter, odd sizes that leave a remainder
                             // after the eight-wide part, a single tap, one-sample blocks
                             BlockCase{256, 100, 7}, BlockCase{33, 13, 9}, BlockCase{7, 5, 6},
                             BlockCase{1, 9, 4}, BlockCase{9, 1, 40}));

TEST(FirFilter, ImpulseReadsCoefficientsBackwardsOneSampleLate) {
  for (std::uint16_t T : {16, 17, 128}) {
    Instance f(RandomSamples(T, 11), 512);
    std::vector<float> x(512, 0.0f), y(512, -1.0f);
    x[0] = 1.0f;
    FirFilter(x.data(), 512, T, f.h.data(), y.data(), f.history.data());
    EXPECT_EQ(y[0], 0.0f);
    for (std::uint16_t i = 1; i <= T; ++i) ASSERT_EQ(y[i], f.h[T - i]) << "T " << T << " i " << i;
    for (std::uint16_t i = T + 1; i < 512; ++i) ASSERT_EQ(y[i], 0.0f) << "T " << T << " i " << i;
  }
}

TEST(FirFilter, PrimedHistoryIsThePreviousInput) {
  // Writing T samples at H[n .. n+T-1] before the first call gives the same
  // output as having filtered them as the end of a previous block.
  const std::uint16_t T = 32, n = 64;
  Instance primed(RandomSamples(T, 21), n);
  Instance fed(primed.h, n);
  const auto lead = RandomSamples(n, 22);
  const auto x = RandomSamples(n, 23);
  std::copy(lead.end() - T, lead.end(), primed.history.begin() + n);
  std::vector<float> y(n), want(n);
  FirFilter(lead.data(), n, T, fed.h.data(), want.data(), fed.history.data());
  FirFilter(x.data(), n, T, fed.h.data(), want.data(), fed.history.data());
  FirFilter(x.data(), n, T, primed.h.data(), y.data(), primed.history.data());
  EXPECT_EQ(y, want);
}

TEST(FirFilter, EmptyBlockChangesNothing) {
  Instance f(RandomSamples(8, 4), 16);
  Instance g(f.h, 16);
  const auto a = RandomSamples(16, 6), b = RandomSamples(16, 7);
  std::vector<float> y(16), want(16);
  FirFilter(a.data(), 16, 8, f.h.data(), y.data(), f.history.data());
  FirFilter(a.data(), 16, 8, g.h.data(), want.data(), g.history.data());
  const auto before = f.history;
  FirFilter(nullptr, 0, 8, f.h.data(), nullptr, f.history.data());
  EXPECT_EQ(f.history, before);
  FirFilter(b.data(), 16, 8, f.h.data(), y.data(), f.history.data());
  FirFilter(b.data(), 16, 8, g.h.data(), want.data(), g.history.data());
  EXPECT_EQ(y, want);
}

// Magnitude response of h at frequency f for sample rate fs.
double Gain(const float* h, std::size_t T, double f, double fs) {
  double re = 0, im = 0;
  for (std::size_t i = 0; i < T; ++i) {
    const double a = 2.0 * std::numbers::pi * f / fs * static_cast<double>(i);
    re += h[i] * std::cos(a);
    im -= h[i] * std::sin(a);
  }
  return std::hypot(re, im);
}

struct ResponseCase {
  const char* name;
  bool bandPass;
  std::uint16_t taps;
  double low, high;  // cut-off for a low-pass in `high`
  double passFrom, passTo, passRipple;
  double stopBelow, stopAbove, stopGain;  // stop bands [0, stopBelow] and [stopAbove, fs/2]
};

void PrintTo(const ResponseCase& c, std::ostream* os) {
  *os << c.name;
}

class FilterResponse : public ::testing::TestWithParam<ResponseCase> {};

TEST_P(FilterResponse, NearUnityInBandAndRejectedOutside) {
  const ResponseCase c = GetParam();
  const double fs = 48000;
  std::vector<float> h(c.taps);
  if (c.bandPass) {
    MakeBandPass(c.taps, h.data(), c.low, c.high, fs);
  } else {
    MakeLowPass(c.taps, h.data(), c.high, fs);
  }
  for (double f = c.passFrom; f <= c.passTo; f += 25)
    ASSERT_NEAR(Gain(h.data(), c.taps, f, fs), 1.0, c.passRipple) << c.name << " at " << f;
  for (double f = 0; f <= c.stopBelow; f += 25)
    ASSERT_LT(Gain(h.data(), c.taps, f, fs), c.stopGain) << c.name << " at " << f;
  for (double f = c.stopAbove; f <= fs / 2; f += 25)
    ASSERT_LT(Gain(h.data(), c.taps, f, fs), c.stopGain) << c.name << " at " << f;
}

INSTANTIATE_TEST_SUITE_P(
    Designs, FilterResponse,
    ::testing::Values(
        // the preset's receive low-pass: 64 taps, 7200 Hz
        ResponseCase{"LowPass64", false, 64, 0, 7200, 0, 4500, 0.005, -1, 11000, 0.003},
        // the default (non-preset) receive low-pass: 128 taps, 150 Hz; Hamming
        // side lobes stay near -43 dB
        ResponseCase{"LowPass128", false, 128, 0, 150, 0, 20, 0.01, -1, 1000, 0.0075},
        ResponseCase{"BandPass256", true, 256, 4000, 8000, 4700, 7300, 0.005, 3000, 9000, 0.001},
        // the preset's receive band-pass: 128 taps from 1 to 19200 Hz
        ResponseCase{"BandPass128", true, 128, 1, 19200, 1500, 17500, 0.01, -1, 21000, 0.002},
        ResponseCase{"BandPass1024", true, 1024, 9350, 9850, 9500, 9700, 0.01, 9000, 10200, 0.003}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MakeLowPass, HalfGainAtCutOffAndUnityAtZero) {
  std::vector<float> h(64);
  MakeLowPass(64, h.data(), 7200, 48000);
  double sum = 0;
  for (float v : h) sum += v;
  EXPECT_NEAR(sum, 1.0, 1e-6);
  EXPECT_NEAR(Gain(h.data(), 64, 7200, 48000), 0.5, 0.01);
}

// |got - want| within a few float steps of want (or a hair above zero).
void ExpectCoefficients(const std::vector<float>& got, const std::vector<float>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i)
    EXPECT_NEAR(got[i], want[i], 4 * std::fabs(want[i]) * 1.2e-7 + 1e-12) << "tap " << i;
}

TEST(MakeLowPass, InterpolatorCoefficients) {
  // 16 taps (even: centred between taps 7 and 8), 3000 Hz at 48000 Hz;
  // reference values from an independent double-precision evaluation.
  const std::vector<float> want = {
      0.000781335344f, 0.00390295638f, 0.013581573f,   0.0337666497f,  0.0643595979f, 0.100158766f,
      0.132226467f,    0.151222676f,   0.151222676f,   0.132226452f,   0.100158758f,  0.064359583f,
      0.0337666459f,   0.0135815693f,  0.00390295521f, 0.000781335344f};
  std::vector<float> h(16);
  MakeLowPass(16, h.data(), 3000, 48000);
  ExpectCoefficients(h, want);
}

TEST(MakeBandPass, OddTapCoefficients) {
  // 15 taps (odd: the centre tap takes the cut-off itself), 4000..8000 Hz.
  const std::vector<float> want = {0.0f,           7.14737158e-10f, -0.017055152f,  -0.0567700975f,
                                   -0.0730152205f, -0.0148291225f,  0.0899434686f,  0.143452227f,
                                   0.0899434686f,  -0.0148291215f,  -0.073015213f,  -0.0567700826f,
                                   -0.0170551445f, 7.14736603e-10f, 4.95724285e-16f};
  std::vector<float> h(15);
  MakeBandPass(15, h.data(), 4000, 8000, 48000);
  ExpectCoefficients(h, want);
}

TEST(MakeBandPass, EqualEdgesGiveZeros) {
  for (std::uint16_t T : {15, 16, 256}) {
    std::vector<float> h(T, 1.0f);
    MakeBandPass(T, h.data(), 24000, 24000, 48000);
    EXPECT_EQ(h, std::vector<float>(T, 0.0f)) << "taps " << T;
  }
}

TEST(FilterDesign, DegenerateDesignsStayFinite) {
  // One tap: a low-pass passes the signal, a band-pass (difference of two
  // unity low-passes) is empty. A zero cut-off keeps unity gain at 0 Hz. A
  // rate that cannot be designed for gives an empty filter, never NaN.
  float one[1] = {-5.0f};
  MakeLowPass(1, one, 3000, 48000);
  EXPECT_EQ(one[0], 1.0f);
  MakeBandPass(1, one, 100, 3000, 48000);
  EXPECT_EQ(one[0], 0.0f);
  for (std::uint16_t T : {15, 16}) {
    std::vector<float> h(T);
    MakeLowPass(T, h.data(), 0, 48000);
    double sum = 0;
    for (float v : h) {
      ASSERT_TRUE(std::isfinite(v));
      sum += v;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << "taps " << T;
    MakeBandPass(T, h.data(), 0, 3000, 48000);
    for (float v : h) ASSERT_TRUE(std::isfinite(v));
    EXPECT_LT(Gain(h.data(), T, 0, 48000), 1e-6);
  }
  for (double rate : {0.0, -48000.0, std::nan(""), HUGE_VAL}) {
    std::vector<float> h(16, 1.0f), b(16, 1.0f);
    MakeLowPass(16, h.data(), 3000, rate);
    MakeBandPass(16, b.data(), 100, 3000, rate);
    EXPECT_EQ(h, std::vector<float>(16, 0.0f)) << "rate " << rate;
    EXPECT_EQ(b, std::vector<float>(16, 0.0f)) << "rate " << rate;
  }
}

TEST(PreEmphasis, VariantsCarryTheirMemoriesFromSampleToSample) {
  struct Case {
    int variant;
    std::vector<float> out;
  };
  // Input 1, 2, 4, 7, 11, the memories starting at 0.
  const Case cases[] = {
      {kPreEmphasisNone, {1, 2, 4, 7, 11}},
      {kPreEmphasis6dB, {-1, -1, -2, -3, -4}},  // previous minus current
      {kPreEmphasis12dB, {1, 0, 1, 1, 1}},      // x[n] - 2x[n-1] + x[n-2]
  };
  for (const Case& c : cases) {
    std::vector<float> x = {1, 2, 4, 7, 11};
    float p1 = 0, p2 = 0;
    for (float& v : x) v = PreEmphasize(c.variant, v, p1, p2);
    EXPECT_EQ(x, c.out) << "variant " << c.variant;
  }
}

}  // namespace
}  // namespace tw
