// The local oscillators run side by side: each must give exactly the phases,
// sines and cosines of the oscillator advanced alone, sample by sample.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "modem/ax25_demod_internal.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::FakePlatform;
using test::MakeModemStation;

constexpr double kTwoPi = 6.283185307179586476925286766559;

// The oscillator alone: the phase advanced in float from `start`, wrapped
// once it passes 2π.
std::vector<float> PhasesAlone(float start, double inc) {
  std::vector<float> out(kDemodBlock);
  float phase = start;
  for (int i = 0; i < kDemodBlock; ++i) {
    phase = static_cast<float>(phase + inc);
    if (phase > kTwoPi) phase = static_cast<float>(phase - kTwoPi);
    out[static_cast<std::size_t>(i)] = phase;
  }
  return out;
}

std::uint32_t Bits(float x) { return std::bit_cast<std::uint32_t>(x); }

void ExpectSameBits(const float* a, const float* b, int n, const char* what, int lane) {
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(Bits(a[i]), Bits(b[i])) << what << " of lane " << lane << " at " << i;
}

struct Oscillator {
  float start;
  double freq;  // Hz at 48000 samples/s
};

// Starts at, just below and just above 2π, beyond it, at and near zero;
// frequencies from standing still to past the sample rate and below zero.
// All but the slow and backward ones wrap inside the block (the one standing
// still above 2π at its first sample).
const Oscillator kOscillators[] = {
    {0.0f, 9600.0},           {0.0f, 0.0},          {6.283185005f, 1200.0},
    {6.2831855f, 300.5},      {7.0f, 9600.0},       {3e-8f, 23999.0},
    {1.0f, 47999.9},          {5.5f, 61234.5},      {2.0f, -1200.0},
    {0.25f, 10.0},            {4.71238898f, 12000.0}, {6.0f, 8801.25},
    {3.14159274f, 10400.0},   {0.1f, 9999.0},       {1.5f, 4800.0},
    {2.5f, 17.0},             {6.1f, 38400.0},      {0.7f, 0.001},
    {6.283f, 24000.0},        {6.2831855f, 0.0},
};
constexpr int kOscillatorCount = static_cast<int>(std::size(kOscillators));
static_assert(kOscillatorCount >= kOscillatorLanes);

double Increment(const Oscillator& o) { return OscillatorIncrement(o.freq, 48000.0); }

TEST(LocalOscillator, PhasesSideBySideAreThoseOfEachOscillatorAlone) {
  // One to four lanes take the narrow pass, more the wide one; a lane's
  // neighbours must not matter.
  for (int n : {1, 2, 4, 5, 8, 13, 17, 20}) {
    for (int first = 0; first + n <= kOscillatorCount; first += n) {
      float start[kOscillatorLanes];
      double inc[kOscillatorLanes];
      std::vector<std::vector<float>> rows(static_cast<std::size_t>(n),
                                           std::vector<float>(kDemodBlock, -1.0f));
      float* out[kOscillatorLanes];
      for (int k = 0; k < n; ++k) {
        start[k] = kOscillators[first + k].start;
        inc[k] = Increment(kOscillators[first + k]);
        out[k] = rows[static_cast<std::size_t>(k)].data();
      }
      OscillatorPhases(start, inc, n, out);
      for (int k = 0; k < n; ++k) {
        SCOPED_TRACE(testing::Message() << n << " lanes from " << first);
        const std::vector<float> alone = PhasesAlone(start[k], inc[k]);
        ExpectSameBits(out[k], alone.data(), kDemodBlock, "phase", first + k);
      }
    }
  }
}

TEST(LocalOscillator, RandomOscillatorsSideBySideAreThoseAlone) {
  std::mt19937 rng(2026);
  std::uniform_real_distribution<float> starts(-1.0f, 7.0f);
  std::uniform_real_distribution<double> freqs(-3000.0, 50000.0);
  std::vector<std::vector<float>> rows(kOscillatorLanes, std::vector<float>(kDemodBlock));
  float* out[kOscillatorLanes];
  for (int k = 0; k < kOscillatorLanes; ++k) out[k] = rows[static_cast<std::size_t>(k)].data();
  for (int round = 0; round < 200; ++round) {
    const int n = round % 2 == 0 ? kDemodReceivers : 3;
    float start[kOscillatorLanes];
    double inc[kOscillatorLanes];
    for (int k = 0; k < n; ++k) {
      start[k] = starts(rng);
      inc[k] = OscillatorIncrement(freqs(rng), 48000.0);
    }
    OscillatorPhases(start, inc, n, out);
    for (int k = 0; k < n; ++k) {
      SCOPED_TRACE(testing::Message() << "round " << round << " start " << start[k] << " inc "
                                      << inc[k]);
      const std::vector<float> alone = PhasesAlone(start[k], inc[k]);
      ExpectSameBits(out[k], alone.data(), kDemodBlock, "phase", k);
    }
  }
}

TEST(LocalOscillator, CachesFilledSideBySideHoldEachOscillatorsBlock) {
  std::vector<float> buffers(2 * kDemodBlock * kOscillatorLanes);
  LocalOscillatorCache caches[kOscillatorLanes];
  LocalOscillatorCache* lo[kOscillatorLanes];
  float start[kOscillatorLanes];
  double inc[kOscillatorLanes];
  for (int k = 0; k < kOscillatorLanes; ++k) {
    caches[k].Sin = buffers.data() + 2 * kDemodBlock * k;
    caches[k].Cos = caches[k].Sin + kDemodBlock;
    lo[k] = &caches[k];
    start[k] = kOscillators[k].start;
    inc[k] = Increment(kOscillators[k]);
  }
  FillLocalOscillators(lo, start, inc, kDemodReceivers);
  for (int k = 0; k < kOscillatorLanes; ++k) {
    const LocalOscillatorCache& c = caches[k];
    if (k >= kDemodReceivers) {
      EXPECT_FALSE(c.Valid) << k;
      continue;
    }
    const std::vector<float> phases = PhasesAlone(start[k], inc[k]);
    std::vector<float> s(kDemodBlock), co(kDemodBlock);
    SinCosBlock(phases.data(), kDemodBlock, s.data(), co.data());
    EXPECT_TRUE(c.Valid) << k;
    EXPECT_EQ(Bits(c.StartPhase), Bits(start[k])) << k;
    EXPECT_EQ(c.Increment, inc[k]) << k;
    EXPECT_EQ(Bits(c.EndPhase), Bits(phases.back())) << k;
    ExpectSameBits(c.Sin, s.data(), kDemodBlock, "sine", k);
    ExpectSameBits(c.Cos, co.data(), kDemodBlock, "cosine", k);
  }
}

TEST(LocalOscillator, RunComputesOnlyWhenTheCacheIsForAnotherStart) {
  std::vector<float> buffer(2 * kDemodBlock);
  LocalOscillatorCache lo;
  lo.Sin = buffer.data();
  lo.Cos = buffer.data() + kDemodBlock;
  const double inc = OscillatorIncrement(9600.0, 48000.0);
  const std::vector<float> phases = PhasesAlone(0.5f, inc);
  std::vector<float> s(kDemodBlock), c(kDemodBlock);
  SinCosBlock(phases.data(), kDemodBlock, s.data(), c.data());

  float phase = 0.5f;
  RunLocalOscillator(lo, phase, inc);
  EXPECT_EQ(Bits(phase), Bits(phases.back()));
  ExpectSameBits(lo.Sin, s.data(), kDemodBlock, "sine", 0);
  ExpectSameBits(lo.Cos, c.data(), kDemodBlock, "cosine", 0);

  // A second variant from the same phase takes the block as it is.
  lo.Sin[0] = 42.0f;
  float other = 0.5f;
  RunLocalOscillator(lo, other, inc);
  EXPECT_EQ(Bits(other), Bits(phases.back()));
  EXPECT_EQ(lo.Sin[0], 42.0f);

  // Another phase or another increment computes the block again.
  struct Case {
    float start;
    double inc;
  };
  for (const Case& k : {Case{0.25f, inc}, Case{0.5f, OscillatorIncrement(9601.0, 48000.0)}}) {
    lo.Sin[0] = 42.0f;
    const std::vector<float> again = PhasesAlone(k.start, k.inc);
    float p = k.start;
    RunLocalOscillator(lo, p, k.inc);
    EXPECT_EQ(Bits(p), Bits(again.back()));
    float s0, c0;
    SinCosBlock(again.data(), 1, &s0, &c0);
    EXPECT_EQ(Bits(lo.Sin[0]), Bits(s0));
    EXPECT_EQ(Bits(lo.Cos[0]), Bits(c0));
  }
}

// The full layout through DemodulateChannel, against each mixer run alone
// with its oscillator computed from its own phase. Some receivers' variants
// start from phases of their own, as after a change of the pre-emphasis.
// With the short low-pass the mixer writes the whole block into the
// histories; the default one's FFT path keeps its last inputs there.
class ChannelOscillators : public testing::TestWithParam<int> {};

TEST_P(ChannelOscillators, MixersSeeTheOscillatorOfEachVariantAlone) {
  FakePlatform fakeA, fakeB;
  const int lowPassTaps = GetParam();
  auto layout = [lowPassTaps](Settings& s) {
    s.NRRcvrPairs[1] = 8;
    s.PreEmphasisAll[1] = true;
    if (lowPassTaps > 0) s.LPFTap[1] = static_cast<std::uint16_t>(lowPassTaps);
  };
  auto a = MakeModemStation(fakeA, layout);
  auto b = MakeModemStation(fakeB, layout);
  struct Disagreement {
    int receiver;
    int variant;
    float phase;
  };
  const Disagreement kOwnPhases[] = {
      {0, 2, 1.25f}, {3, 0, 6.2831855f}, {3, 1, 0.0f}, {16, 1, 3.0f}, {9, 2, 6.283185005f}};
  for (Station* st : {a.get(), b.get()})
    for (const Disagreement& d : kOwnPhases)
      VeltaOf(st->modem, 1).Detector(d.variant, d.receiver).LoPhase = d.phase;

  const Settings& s = a->settings;
  const double f0 = s.RXFreq[1];
  std::vector<int> receivers;
  std::vector<double> freqs;
  for (int k = 1; k <= 16; ++k) {
    receivers.push_back(k);
    freqs.push_back(ReceiverCentre(k, 8, s.RcvrShift[1], f0));
  }
  receivers.push_back(0);
  freqs.push_back(f0);

  const std::vector<float> noise = test::UniformNoise(3 * kDemodBlock, 11);
  for (int block = 0; block < 3; ++block) {
    std::vector<float> samples(noise.begin() + block * kDemodBlock,
                               noise.begin() + (block + 1) * kDemodBlock);
    for (float& x : samples) x *= 12000.0f;
    std::vector<float> copy = samples;
    ReceiveBlock(*a, 1, samples.data());

    for (std::size_t k = 0; k < receivers.size(); ++k) {
      BandPassReceiver(b->modem, 1, receivers[k], copy.data());
      for (int v : {1, 2, 0}) {
        VeltaOf(b->modem, 1).LoCache[receivers[k]].Valid = false;
        MixAndLowPass(b->modem, 1, receivers[k], v, freqs[k]);
      }
    }

    for (int rcv : receivers) {
      for (int v = 0; v < kEmphasisVariants; ++v) {
        SCOPED_TRACE(testing::Message() << "block " << block << " receiver " << rcv
                                        << " variant " << v);
        const TDetector& da = VeltaOf(a->modem, 1).Detector(v, rcv);
        const TDetector& db = VeltaOf(b->modem, 1).Detector(v, rcv);
        EXPECT_EQ(Bits(da.LoPhase), Bits(db.LoPhase));
        ExpectSameBits(da.MixSinHist, db.MixSinHist, static_cast<int>(kMixHistCap), "sine mix", v);
        ExpectSameBits(da.MixCosHist, db.MixCosHist, static_cast<int>(kMixHistCap), "cosine mix",
                       v);
      }
    }
  }
  // The disagreeing variants kept their own phases.
  for (const Disagreement& d : kOwnPhases)
    EXPECT_NE(Bits(VeltaOf(a->modem, 1).Detector(d.variant, d.receiver).LoPhase),
              Bits(VeltaOf(a->modem, 1).Detector(d.variant == 0 ? 1 : 0, d.receiver).LoPhase))
        << d.receiver << " " << d.variant;
}

// 0: the default low-pass.
INSTANTIATE_TEST_SUITE_P(LowPass, ChannelOscillators, testing::Values(0, 64));

}  // namespace
}  // namespace tw
