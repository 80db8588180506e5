// AFSK tone generator: NRZI keying, continuous phase, flag counts.
#include "modem/afsk_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace tw {
namespace {

// The tone of each bit period, from the zero crossings of its samples.
std::vector<int> TonesOf(const std::vector<float>& x, const AfskTones& t) {
  const int spb = static_cast<int>(std::lround(t.rate / t.baud));
  std::vector<int> tones;
  for (std::size_t start = 0; start + static_cast<std::size_t>(spb) <= x.size();
       start += static_cast<std::size_t>(spb)) {
    int crossings = 0;
    for (int i = 1; i < spb; ++i)
      crossings += (x[start + static_cast<std::size_t>(i)] >= 0) !=
                   (x[start + static_cast<std::size_t>(i) - 1] >= 0);
    // A bit of mark has 2 crossings, one of space close to 4.
    tones.push_back(crossings <= 2 ? 1 : 0);
  }
  return tones;
}

TEST(AfskTones, ZeroChangesTheToneOneKeepsIt) {
  AfskTones t;  // 1200 / 2200 at 48 kHz: 40 samples per bit
  AfskTxState s;
  const std::vector<int> bits = {1, 0, 1, 1, 0, 0, 1, 0};
  std::size_t next = 0;
  std::vector<float> x;
  for (int i = 0; i < 40 * 8; ++i)
    x.push_back(AfskSample(s, t, [&] { return bits[next++]; }));
  EXPECT_EQ(next, bits.size());
  EXPECT_EQ(TonesOf(x, t), (std::vector<int>{1, 0, 0, 0, 1, 0, 0, 1}));
}

TEST(AfskTones, PhaseRunsOnAcrossToneChanges) {
  AfskTones t;
  t.rate = 44100;  // bit boundaries between samples
  AfskTxState s;
  int k = 0;
  float prev = 0.0f;
  float largest = 0.0f;
  for (int i = 0; i < 44100 / 10; ++i) {
    const float y = AfskSample(s, t, [&] { return (k++ * 7) % 3 == 0 ? 0 : 1; });
    largest = std::max(largest, std::fabs(y - prev));
    prev = y;
  }
  // The steepest step of a 2200 Hz sine at 44.1 kHz: 2 sin(pi 2200 / 44100).
  EXPECT_LE(largest, 2.0f * std::sin(3.14159265f * 2200.0f / 44100.0f) + 1e-5f);
  EXPECT_LT(s.phase, 6.2831854);
  EXPECT_GE(s.phase, 0.0);
}

TEST(AfskTones, TwistSetsEachToneItsAmplitude) {
  AfskTones t;
  t.markAmp = 0.25f;
  t.spaceAmp = 0.5f;
  AfskTxState s;
  float markPeak = 0.0f, spacePeak = 0.0f;
  int bit = 0;
  for (int i = 0; i < 40 * 20; ++i) {
    const float y = AfskSample(s, t, [&] { return bit++ < 10 ? 1 : 0; });
    (i < 40 * 10 ? markPeak : spacePeak) = std::max(i < 40 * 10 ? markPeak : spacePeak, std::fabs(y));
  }
  EXPECT_NEAR(markPeak, 0.25f, 0.002f);
  EXPECT_NEAR(spacePeak, 0.5f, 0.002f);
}

TEST(AfskTones, FlagBitsRoundUpToWholeFlags) {
  EXPECT_EQ(AfskFlagBits(1200, 250), 304u);  // 300 bits: 37.5 flags become 38
  EXPECT_EQ(AfskFlagBits(1200, 50), 64u);    // 60 bits: 8 flags
  EXPECT_EQ(AfskFlagBits(300, 250), 80u);    // 75 bits: 10 flags
  EXPECT_EQ(AfskFlagBits(1200, 1), 8u);      // never less than one flag
  EXPECT_EQ(AfskFlagBits(1200, 0), 8u);
}

}  // namespace
}  // namespace tw
