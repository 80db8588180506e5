#include "modem/fsk9600_demod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "modem/ax25_mod.h"
#include "modem/fir_filter.h"
#include "modem/fsk9600_mod.h"

namespace tw {
namespace {

constexpr int kTaps = 32;
constexpr int kBlock = 512;

// A transmission of `symbols` pseudo-random scrambled symbols: the samples
// (PCM scale) and, per symbol, the bit the receiver should decide (1 when
// the level stayed).
struct Sent {
  std::vector<float> x;
  std::vector<std::uint8_t> kept;
};

Sent Transmit(double fs, int symbols, std::uint32_t seed) {
  Sent s;
  const FskPulseTable table = MakeFskPulseTable(FskPulse::kRaisedCosine, kFskLevel);
  FskShaper sh;
  StartFskShaper(sh, fs);
  std::uint32_t reg = 0;
  int sign = 1;
  int prev = 1;
  auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    const int level = ScrambleNrzi(reg, sign, (seed >> 16) & 1);
    s.kept.push_back(level == prev ? 1 : 0);
    prev = level;
    return level;
  };
  while (static_cast<int>(s.kept.size()) < symbols) s.x.push_back(22000.0f * NextFskSample(sh, table, next));
  return s;
}

struct Decided {
  std::vector<std::uint8_t> bits;
  std::vector<float> margins;
  int noCarrierVotes = 0;
};

// The receive chain over x in blocks: low-pass, then one slicer.
Decided Receive(const std::vector<float>& x, double fs, FskSlicer sl = {}) {
  std::vector<float> h(kTaps), hist(kTaps + kBlock, 0.0f), y(kBlock);
  MakeLowPass(kTaps, h.data(), 6500.0, fs);
  sl.step = static_cast<float>(kFskBaud / fs);
  FskReceiver rx;
  Decided d;
  std::vector<std::uint8_t> bits(kBlock);
  std::vector<float> margins(kBlock);
  for (std::size_t pos = 0; pos + kBlock <= x.size(); pos += kBlock) {
    FskLowPass(x.data() + pos, kBlock, kTaps, h.data(), y.data(), hist.data());
    const FskRun run = SliceFsk(sl, rx, y.data(), kBlock, bits.data(), margins.data());
    d.bits.insert(d.bits.end(), bits.begin(), bits.begin() + run.bits);
    d.margins.insert(d.margins.end(), margins.begin(), margins.begin() + run.bits);
    d.noCarrierVotes += run.noCarrierVotes;
  }
  return d;
}

// Decided bits after `settle` that differ from the sent ones, at the
// alignment that fits best.
int BitErrors(const Sent& s, const Decided& d, int settle) {
  int best = 1 << 30;
  for (int lag = -20; lag <= 20; ++lag) {
    int errors = 0;
    for (int i = settle; i < static_cast<int>(d.bits.size()) - 40; ++i) {
      const int j = i + lag;
      if (j < 0 || j >= static_cast<int>(s.kept.size())) continue;
      errors += d.bits[static_cast<std::size_t>(i)] != s.kept[static_cast<std::size_t>(j)];
    }
    best = std::min(best, errors);
  }
  return best;
}

std::vector<float> HighPass(const std::vector<float>& x, double fc, double fs) {
  // One pole and one zero at DC: an AC-coupled output stage.
  const double a = std::exp(-6.283185307179586 * fc / fs);
  std::vector<float> y(x.size());
  double prevIn = 0.0, prevOut = 0.0;
  for (std::size_t i = 0; i < x.size(); ++i) {
    prevOut = a * (prevOut + x[i] - prevIn);
    prevIn = x[i];
    y[i] = static_cast<float>(prevOut);
  }
  return y;
}

struct Impairment {
  std::string name;
  std::function<std::vector<float>(const std::vector<float>&, double fs)> apply;
};

// What real discriminator outputs and sound cards do to the signal; each
// must leave every decision right once the slicer has settled.
TEST(SliceFsk, DecidesEveryBitThroughWhatRadiosAndCardsDo) {
  const std::vector<Impairment> cases = {
      {"clean", [](const std::vector<float>& x, double) { return x; }},
      {"inverted",
       [](const std::vector<float>& x, double) {
         std::vector<float> y(x);
         for (float& v : y) v = -v;
         return y;
       }},
      {"offset and drift",
       [](const std::vector<float>& x, double fs) {
         std::vector<float> y(x);
         for (std::size_t i = 0; i < y.size(); ++i)
           y[i] += 4000.0f + 3000.0f * static_cast<float>(std::sin(6.283185307 * 2.0 * i / fs));
         return y;
       }},
      {"roll-off at 20 Hz", [](const std::vector<float>& x, double fs) { return HighPass(x, 20.0, fs); }},
      {"roll-off at 60 Hz", [](const std::vector<float>& x, double fs) { return HighPass(x, 60.0, fs); }},
      {"quiet", [](const std::vector<float>& x, double) {
         std::vector<float> y(x);
         for (float& v : y) v *= 0.002f;
         return y;
       }},
      {"card 200 ppm slow", [](const std::vector<float>& x, double) { return ResampleByPpm(x, 200.0); }},
      {"card 200 ppm fast", [](const std::vector<float>& x, double) { return ResampleByPpm(x, -200.0); }},
  };
  for (double fs : {48000.0, 44100.0, 96000.0}) {
    const Sent s = Transmit(fs, 6000, 99);
    for (const Impairment& c : cases) {
      const Decided d = Receive(c.apply(s.x, fs), fs);
      ASSERT_GT(d.bits.size(), 5800u) << c.name << " " << fs;
      EXPECT_EQ(BitErrors(s, d, 200), 0) << c.name << " at " << fs;
    }
  }
}

TEST(SliceFsk, SymbolCountFollowsTheSampleRateAcrossBlocks) {
  for (double fs : {48000.0, 44100.0}) {
    const Sent s = Transmit(fs, 9600, 5);
    const Decided d = Receive(s.x, fs);
    const double expected = (s.x.size() / kBlock) * kBlock * kFskBaud / fs;
    EXPECT_NEAR(static_cast<double>(d.bits.size()), expected, 2.0) << fs;
  }
}

TEST(SliceFsk, OffsetSlicersAndLateSamplingStillDecideACleanSignal) {
  const Sent s = Transmit(48000.0, 4000, 3);
  for (float offset : {-0.3f, 0.3f}) {
    FskSlicer sl;
    sl.offset = offset;
    EXPECT_EQ(BitErrors(s, Receive(s.x, 48000.0, sl), 200), 0) << offset;
  }
  FskSlicer late;
  late.phase = 0.2f;
  EXPECT_EQ(BitErrors(s, Receive(s.x, 48000.0, late), 200), 0);
}

TEST(SliceFsk, MarginIsTheWeakerOfTheTwoLevelsOfAClearBit) {
  const Sent s = Transmit(48000.0, 3000, 8);
  const Decided d = Receive(s.x, 48000.0);
  // A settled clean signal: each level sits near the tracked one (margin
  // near 1), never near the slicing level.
  for (std::size_t i = 500; i < d.margins.size(); ++i) {
    ASSERT_GT(d.margins[i], 0.6f) << i;
    ASSERT_LT(d.margins[i], 1.4f) << i;
  }
  // Noise near the slicing level gives weaker margins than the clean signal.
  std::vector<float> noisy = s.x;
  noisy.resize(s.x.size());
  std::uint32_t seed = 1;
  for (float& v : noisy) {
    seed = seed * 1103515245u + 12345u;
    v += 16000.0f * ((static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f) - 0.5f);
  }
  const Decided n = Receive(noisy, 48000.0);
  float least = 10.0f;
  for (std::size_t i = 500; i < n.margins.size(); ++i) least = std::min(least, n.margins[i]);
  EXPECT_LT(least, 0.4f);
}

TEST(SliceFsk, CarrierVotesTellASignalFromNoiseAndSilence) {
  const Sent s = Transmit(48000.0, 9600, 11);
  const Decided signal = Receive(s.x, 48000.0);
  EXPECT_LT(signal.noCarrierVotes, -8000);  // nearly every symbol finds a carrier
  std::vector<float> noise(48000);
  std::uint32_t seed = 3;
  for (float& v : noise) {
    seed = seed * 1103515245u + 12345u;
    v = 8000.0f * ((static_cast<float>((seed >> 8) & 0xFFFF) / 65536.0f) - 0.5f);
  }
  const Decided hiss = Receive(noise, 48000.0);
  EXPECT_GT(hiss.noCarrierVotes, 8000);
  const Decided silence = Receive(std::vector<float>(48000, 0.0f), 48000.0);
  EXPECT_EQ(silence.noCarrierVotes, static_cast<int>(silence.bits.size()));
  // Silence after a signal: no carrier once the level has stood still for a
  // run no scrambled signal makes (and the low-pass has let the last symbols
  // out: 40 symbols in all).
  std::vector<float> then = s.x;
  then.resize(s.x.size() / kBlock * kBlock);  // the blocks `signal` decided
  then.resize(then.size() + 48000, 0.0f);
  const Decided after = Receive(then, 48000.0);
  const int silent = static_cast<int>(after.bits.size() - signal.bits.size());
  EXPECT_GE(after.noCarrierVotes - signal.noCarrierVotes, silent - 2 * 40);
}

TEST(FskLowPass, ImpulseGivesTheTapsOneSampleLateAcrossBlocks) {
  std::vector<float> h(kTaps);
  for (int j = 0; j < kTaps; ++j) h[static_cast<std::size_t>(j)] = 0.01f * (j + 1);
  std::vector<float> hist(kTaps + 16, 0.0f), x(16, 0.0f), y(16);
  x[0] = 1.0f;
  std::vector<float> out;
  for (int b = 0; b < 3; ++b) {
    FskLowPass(x.data(), 16, kTaps, h.data(), y.data(), hist.data());
    out.insert(out.end(), y.begin(), y.end());
    x[0] = 0.0f;
  }
  EXPECT_EQ(out[0], 0.0f);
  for (int i = 1; i <= kTaps; ++i) EXPECT_EQ(out[static_cast<std::size_t>(i)], h[static_cast<std::size_t>(kTaps - i)]) << i;
  for (std::size_t i = kTaps + 1; i < out.size(); ++i) EXPECT_EQ(out[i], 0.0f) << i;
}

}  // namespace
}  // namespace tw
