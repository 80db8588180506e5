#include "modem/fsk9600_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace tw {
namespace {

constexpr int K = FskPulseTable::kPerSymbol;
constexpr int kCentre = FskPulseTable::kSpan / 2 * K;

TEST(FskPulseTable, RaisedCosineIsNyquistWithHalfLevelAtTheHalfSymbol) {
  const FskPulseTable t = MakeFskPulseTable(FskPulse::kRaisedCosine, 0.5f);
  EXPECT_FLOAT_EQ(t.p[kCentre], 0.5f);
  for (int m = 1; m <= 2; ++m) {
    EXPECT_NEAR(t.p[kCentre + m * K], 0.0f, 1e-7f) << m;
    EXPECT_NEAR(t.p[kCentre - m * K], 0.0f, 1e-7f) << m;
  }
  EXPECT_NEAR(t.p[kCentre + K / 2], 0.25f, 1e-6f);
  EXPECT_NEAR(t.p[kCentre - K / 2], 0.25f, 1e-6f);
  EXPECT_NEAR(t.p[0], 0.0f, 1e-7f);  // three symbols out, the span's edge
}

TEST(FskPulseTable, ALongRunSettlesAtTheLevelForBothShapes) {
  for (FskPulse shape : {FskPulse::kRaisedCosine, FskPulse::kGaussian}) {
    const FskPulseTable t = MakeFskPulseTable(shape, 0.5f);
    for (int r : {0, K / 4, K / 2}) {
      double sum = 0.0;
      for (int m = 0; m < FskPulseTable::kSpan; ++m) sum += t.p[m * K + r];
      // The run is exact at the symbol centres; between them the truncated
      // tails leave less than 1 % for the Gaussian pulse.
      EXPECT_NEAR(sum, 0.5, r == 0 ? 1e-6 : 5e-3) << static_cast<int>(shape) << " " << r;
    }
  }
}

TEST(ScrambleNrzi, ZeroRegisterAndZeroBitsFlipEverySymbolAndOnesSpreadLater) {
  std::uint32_t reg = 0;
  int sign = 1;
  std::vector<int> signs;
  for (int i = 0; i < 4; ++i) signs.push_back(ScrambleNrzi(reg, sign, 0));
  EXPECT_EQ(signs, (std::vector<int>{-1, 1, -1, 1}));
  EXPECT_EQ(reg, 0u);
  ScrambleNrzi(reg, sign, 1);  // keeps the level, enters the register
  EXPECT_EQ(reg, 1u);
  EXPECT_EQ(sign, 1);
  // Twelve symbols on, the 1 comes back out of the register as a kept level.
  for (int i = 0; i < 11; ++i) ScrambleNrzi(reg, sign, 0);
  const int before = sign;
  EXPECT_EQ(ScrambleNrzi(reg, sign, 0), before);
}

// The receiving side's rule: 1 when the level stays, then the descrambler
// s ^ s[-12] ^ s[-17]. It must give back what was sent.
TEST(ScrambleNrzi, LevelDecisionsDescrambleToTheBitsSent) {
  std::uint32_t reg = 0x1ABCD;
  int sign = -1;
  std::uint32_t seed = 12345;
  std::vector<int> sent, kept;
  int prev = sign;
  for (int i = 0; i < 2000; ++i) {
    seed = seed * 1103515245u + 12345u;
    const int bit = (seed >> 16) & 1;
    sent.push_back(bit);
    const int s = ScrambleNrzi(reg, sign, bit);
    kept.push_back(s == prev ? 1 : 0);
    prev = s;
  }
  for (std::size_t i = 17; i < sent.size(); ++i)
    ASSERT_EQ(kept[i] ^ kept[i - 12] ^ kept[i - 17], sent[i]) << i;
}

// The shaper's output at each symbol centre is the symbol's level (the
// pulse is Nyquist), whatever the sample rate; samples between run smooth.
TEST(FskShaper, HitsTheLevelsAtTheSymbolCentresAt48And44k) {
  for (double fs : {48000.0, 44100.0, 96000.0}) {
    const FskPulseTable t = MakeFskPulseTable(FskPulse::kRaisedCosine, kFskLevel);
    FskShaper sh;
    StartFskShaper(sh, fs);
    std::vector<int> levels;
    std::uint32_t seed = 7;
    auto next = [&] {
      seed = seed * 1103515245u + 12345u;
      levels.push_back((seed >> 16) & 1 ? 1 : -1);
      return levels.back();
    };
    std::vector<float> y;
    double peak = 0.0;
    for (int i = 0; i < static_cast<int>(fs / 10); ++i) {
      y.push_back(NextFskSample(sh, t, next));
      peak = std::max(peak, std::fabs(static_cast<double>(y.back())));
    }
    EXPECT_LE(peak, 1.0 * kFskLevel * 1.2) << fs;
    // Symbol j (the first call fills the span, so symbol 0 is levels[0] held
    // over the first three symbols) has its centre kSpan/2 symbols after it
    // entered: sample index (j + 3) * fs / 9600.
    int checked = 0;
    for (int j = 4; j + 4 < static_cast<int>(levels.size()); ++j) {
      const double at = (j + 3) * fs / kFskBaud;
      const auto i = static_cast<std::size_t>(std::llround(at));
      if (std::fabs(at - i) > 1e-6 || i >= y.size()) continue;
      EXPECT_NEAR(y[i], levels[static_cast<std::size_t>(j)] * kFskLevel, 2e-3) << fs << " " << j;
      ++checked;
    }
    EXPECT_GT(checked, 20) << fs;
  }
}

}  // namespace
}  // namespace tw
