// Float FFT and the overlap-save block filters against a double DFT and the
// direct block FIR of the receive chain.
#include "modem/fft_fir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "modem/ax25_demod_internal.h"
#include "modem/fir_filter.h"

namespace tw {
namespace {

constexpr int kBlock = 512;

std::vector<float> RandomFloats(std::size_t n, unsigned seed, float scale) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> x(n);
  for (float& v : x) v = u(gen);
  return x;
}

bool SameBits(const float* a, const float* b, int n) {
  return std::memcmp(a, b, sizeof(float) * static_cast<std::size_t>(n)) == 0;
}

float MaxAbs(const std::vector<float>& v) {
  float m = 0.0f;
  for (float x : v) m = std::max(m, std::fabs(x));
  return m;
}

float MaxAbsDiff(const std::vector<float>& a, const std::vector<float>& b) {
  float m = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) m = std::max(m, std::fabs(a[i] - b[i]));
  return m;
}

// Plan and scratch live on the heap, as they do in a station.
struct Fixture {
  std::unique_ptr<FftPlan> plan = std::make_unique<FftPlan>();
  std::unique_ptr<FftWork> work = std::make_unique<FftWork>();
};

// ---- the transform ----

// sum over j of x[j] e^(sign 2πi j k / n) in double.
void DirectDft(const std::vector<float>& re, const std::vector<float>& im, int sign,
               std::vector<double>& outRe, std::vector<double>& outIm) {
  const std::size_t n = re.size();
  outRe.assign(n, 0.0);
  outIm.assign(n, 0.0);
  const double twoPi = 6.283185307179586476925286766559;
  for (std::size_t k = 0; k < n; ++k) {
    double sr = 0.0, si = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double a = sign * twoPi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      const double c = std::cos(a), s = std::sin(a);
      sr += re[j] * c - im[j] * s;
      si += re[j] * s + im[j] * c;
    }
    outRe[k] = sr;
    outIm[k] = si;
  }
}

TEST(Fft, ForwardAndInverseMatchADirectDftInDouble) {
  // Every size the plan covers, random complex input of unit scale: each bin
  // within 1e-6 * sqrt(n) * log2(n) of the double DFT (float rounding over
  // log2(n) passes of sums whose size grows like sqrt(n)).
  Fixture f;
  for (int n = kFftMinSize; n <= kFftMaxSize; n *= 2) {
    ASSERT_TRUE(FftSizeSupported(n));
    for (int sign : {-1, +1}) {
      const auto re = RandomFloats(static_cast<std::size_t>(n), 11u + n, 1.0f);
      const auto im = RandomFloats(static_cast<std::size_t>(n), 13u + n, 1.0f);
      std::vector<double> wantRe, wantIm;
      DirectDft(re, im, sign, wantRe, wantIm);
      std::vector<float> gotRe = re, gotIm = im;
      if (sign < 0)
        FftForward(*f.plan, n, gotRe.data(), gotIm.data(), *f.work);
      else
        FftInverse(*f.plan, n, gotRe.data(), gotIm.data(), *f.work);
      double worst = 0.0;
      for (int k = 0; k < n; ++k)
        worst = std::max({worst, std::fabs(gotRe[k] - wantRe[k]), std::fabs(gotIm[k] - wantIm[k])});
      EXPECT_LE(worst, 1e-6 * std::sqrt(n) * std::log2(n)) << "n " << n << " sign " << sign;
    }
  }
}

// The radix-2 Stockham transform one value at a time, with the plan's
// twiddles: what the vector passes of every width must give to the bit.
void PlainStockham(const FftPlan& plan, int N, bool inverse, std::vector<float>& re,
                   std::vector<float>& im) {
  std::vector<float> yr(re.size()), yi(im.size());
  for (int n = N, s = 1; n >= 2; n /= 2, s *= 2) {
    const int m = n / 2;
    for (int p = 0; p < m; ++p) {
      const float wr = plan.BaseRe[m + p], wi = plan.BaseIm[m + p];
      for (int q = 0; q < s; ++q) {
        const float ar = re[q + s * p], ai = im[q + s * p];
        const float br = re[q + s * (p + m)], bi = im[q + s * (p + m)];
        const float dr = ar - br, di = ai - bi;
        yr[q + 2 * s * p] = ar + br;
        yi[q + 2 * s * p] = ai + bi;
        yr[q + 2 * s * p + s] = inverse ? dr * wr + di * wi : dr * wr - di * wi;
        yi[q + 2 * s * p + s] = inverse ? di * wr - dr * wi : dr * wi + di * wr;
      }
    }
    std::swap(re, yr);
    std::swap(im, yi);
  }
}

TEST(Fft, TransformIsThePlainStockhamToTheBit) {
  // The same bits on every machine: the vector passes (eight or four floats
  // wide, with or without shuffles) only run the plain form's operations.
  Fixture f;
  for (int n = kFftMinSize; n <= kFftMaxSize; n *= 2) {
    for (bool inverse : {false, true}) {
      std::vector<float> wantRe = RandomFloats(static_cast<std::size_t>(n), 17u + n, 1.0f);
      std::vector<float> wantIm = RandomFloats(static_cast<std::size_t>(n), 19u + n, 1.0f);
      std::vector<float> gotRe = wantRe, gotIm = wantIm;
      PlainStockham(*f.plan, n, inverse, wantRe, wantIm);
      if (inverse)
        FftInverse(*f.plan, n, gotRe.data(), gotIm.data(), *f.work);
      else
        FftForward(*f.plan, n, gotRe.data(), gotIm.data(), *f.work);
      EXPECT_TRUE(SameBits(gotRe.data(), wantRe.data(), n)) << "n " << n << " inverse " << inverse;
      EXPECT_TRUE(SameBits(gotIm.data(), wantIm.data(), n)) << "n " << n << " inverse " << inverse;
    }
  }
}

TEST(Fft, SizesOutsideThePlanAreRejected) {
  for (int n : {0, 1, 8, 24, 1000, 4096}) EXPECT_FALSE(FftSizeSupported(n)) << n;
}

// ---- the overlap-save filters ----

TEST(FftFir, FilterSizeIsThePowerOfTwoHoldingBlockAndTaps) {
  struct Case {
    int n, taps, size;
  } cases[] = {
      {512, 1, 512},    {512, 2, 1024},   {512, 128, 1024}, {512, 513, 1024},
      {512, 514, 2048}, {512, 1537, 2048}, {512, 1538, 0},  {1, 1, 32},
      {7, 26, 32},      {7, 27, 64},      {512, 0, 0},      {0, 64, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FftFirSize(c.n, c.taps), c.size) << c.n << " " << c.taps;
}

TEST(FftFir, SpectrumRecordsWhatItWasMadeFor) {
  Fixture f;
  auto spec = std::make_unique<FirSpectrum>();
  const auto h = RandomFloats(300, 5u, 0.1f);
  MakeFirSpectrum(*f.plan, h.data(), 300, kBlock, *spec, *f.work);
  EXPECT_EQ(spec->Taps, 300);
  EXPECT_EQ(spec->Size, 1024);
  EXPECT_TRUE(SpectrumFits(*spec, 300, kBlock));
  EXPECT_FALSE(SpectrumFits(*spec, 299, kBlock));
  EXPECT_FALSE(SpectrumFits(*spec, 300, 256));
  // Too long for the largest transform: no spectrum, the direct path stays.
  const auto longer = RandomFloats(1600, 6u, 0.1f);
  MakeFirSpectrum(*f.plan, longer.data(), 1600, kBlock, *spec, *f.work);
  EXPECT_EQ(spec->Taps, 0);
  EXPECT_FALSE(SpectrumFits(*spec, 1600, kBlock));
}

// Designed filters of the receive chain, as the filter bank makes them.
std::vector<float> DesignedTaps(int taps, bool bandPass) {
  std::vector<float> h(static_cast<std::size_t>(taps));
  const auto T = static_cast<std::uint16_t>(taps);
  if (bandPass)
    MakeBandPass(T, h.data(), 200.0, 19400.0, 48000.0);
  else
    MakeLowPass(T, h.data(), 7200.0, 48000.0);
  return h;
}

// Which path filters each block.
enum class Path { kDirect, kFft };

// One filter (real) or two through the same filter (pair) over consecutive
// blocks, each block on the path the schedule gives, against FirBlockFilter
// on every block: the histories the same to the bit, so that a direct block
// after FFT blocks gives exactly the direct bits, and each block's outputs
// within 1e-5 of the stream's largest direct output (the transforms round
// relative to the signal's scale, and the first blocks of a long filter see
// only its faint outer taps).
void ExpectMatchesDirect(int taps, bool pair, const std::vector<Path>& schedule,
                         const std::string& what) {
  Fixture f;
  const auto h = DesignedTaps(taps, !pair);
  auto spec = std::make_unique<FirSpectrum>();
  MakeFirSpectrum(*f.plan, h.data(), taps, kBlock, *spec, *f.work);
  ASSERT_TRUE(SpectrumFits(*spec, taps, kBlock)) << what;
  const std::size_t held = static_cast<std::size_t>(taps + kBlock);
  std::vector<float> histA(held, 0.0f), histB(held, 0.0f), refA(held, 0.0f), refB(held, 0.0f);
  std::vector<float> diffA, diffB;
  float scaleA = 0.0f, scaleB = 0.0f;
  for (std::size_t block = 0; block < schedule.size(); ++block) {
    const std::string where = what + " block " + std::to_string(block);
    // Branch b at a different scale, as the mixer's two branches differ.
    const auto a = RandomFloats(kBlock, 100u * taps + block, 3e4f);
    const auto b = RandomFloats(kBlock, 200u * taps + block, 5e3f);
    std::vector<float> wantA(kBlock), wantB(kBlock), gotA = a, gotB = b;
    FirBlockFilter(a.data(), kBlock, taps, h.data(), wantA.data(), refA.data());
    FirBlockFilter(b.data(), kBlock, taps, h.data(), wantB.data(), refB.data());
    if (schedule[block] == Path::kDirect) {
      FirBlockFilter(gotA.data(), kBlock, taps, h.data(), gotA.data(), histA.data());
      FirBlockFilter(gotB.data(), kBlock, taps, h.data(), gotB.data(), histB.data());
    } else if (pair) {
      // In place, as the mixer branches are filtered.
      FftFirBlockFilterPair(*f.plan, *spec, gotA.data(), gotB.data(), kBlock, gotA.data(),
                            gotB.data(), histA.data(), histB.data(), *f.work);
    } else {
      FftFirBlockFilter(*f.plan, *spec, gotA.data(), kBlock, gotA.data(), histA.data(), *f.work);
      FftFirBlockFilter(*f.plan, *spec, gotB.data(), kBlock, gotB.data(), histB.data(), *f.work);
    }
    ASSERT_TRUE(SameBits(histA.data(), refA.data(), static_cast<int>(held))) << where;
    ASSERT_TRUE(SameBits(histB.data(), refB.data(), static_cast<int>(held))) << where;
    if (schedule[block] == Path::kDirect) {
      EXPECT_TRUE(SameBits(gotA.data(), wantA.data(), kBlock)) << where;
      EXPECT_TRUE(SameBits(gotB.data(), wantB.data(), kBlock)) << where;
    }
    diffA.push_back(MaxAbsDiff(gotA, wantA));
    diffB.push_back(MaxAbsDiff(gotB, wantB));
    scaleA = std::max(scaleA, MaxAbs(wantA));
    scaleB = std::max(scaleB, MaxAbs(wantB));
  }
  for (std::size_t block = 0; block < schedule.size(); ++block) {
    EXPECT_LE(diffA[block], 1e-5f * scaleA) << what << " block " << block << " a";
    EXPECT_LE(diffB[block], 1e-5f * scaleB) << what << " block " << block << " b";
  }
}

const std::vector<Path> kFftOnly(6, Path::kFft);

TEST(FftFir, RealFilterMatchesTheDirectSumsBlockAfterBlock) {
  for (int taps : {kRealFftFirMinTaps / 2, kRealFftFirMinTaps - 1, kRealFftFirMinTaps,
                   kRealFftFirMinTaps + 1, 256, 512, 513, 514, 1024, 1537})
    ExpectMatchesDirect(taps, false, kFftOnly, "real taps " + std::to_string(taps));
}

TEST(FftFir, PairMatchesTheDirectSumsOnBothBranches) {
  for (int taps : {kPairFftFirMinTaps / 2, kPairFftFirMinTaps - 1, kPairFftFirMinTaps,
                   kPairFftFirMinTaps + 1, 256, 512, 513, 1024})
    ExpectMatchesDirect(taps, true, kFftOnly, "pair taps " + std::to_string(taps));
}

TEST(FftFir, SwitchingPathsMidStreamLeavesNoGlitch) {
  using enum Path;
  const std::vector<Path> schedules[] = {
      {kDirect, kDirect, kFft, kFft, kFft, kDirect, kDirect},
      {kFft, kDirect, kFft, kDirect, kFft, kDirect},
  };
  for (int taps : {200, 1024})
    for (bool pair : {false, true})
      for (std::size_t s = 0; s < std::size(schedules); ++s)
        ExpectMatchesDirect(taps, pair, schedules[s],
                            std::string(pair ? "pair" : "real") + " taps " +
                                std::to_string(taps) + " schedule " + std::to_string(s));
}

TEST(FftFir, TapCountChangedBetweenBlocksCarriesTheHistoryOn) {
  // A redesign from 64 direct taps to 768 on the FFT path and back to 64:
  // each block as FirBlockFilter gives it with that block's taps, the
  // history the same to the bit.
  Fixture f;
  struct Step {
    int taps;
    Path path;
  } steps[] = {{64, Path::kDirect}, {64, Path::kDirect}, {768, Path::kFft},
               {768, Path::kFft},   {64, Path::kDirect}, {64, Path::kDirect}};
  const std::size_t cap = 768 + kBlock;
  std::vector<float> hist(cap, 0.0f), ref(cap, 0.0f);
  auto spec = std::make_unique<FirSpectrum>();
  for (std::size_t k = 0; k < std::size(steps); ++k) {
    const Step& s = steps[k];
    const auto h = DesignedTaps(s.taps, true);
    const auto x = RandomFloats(kBlock, 40u + static_cast<unsigned>(k), 1e3f);
    std::vector<float> want(kBlock), got(kBlock);
    FirBlockFilter(x.data(), kBlock, s.taps, h.data(), want.data(), ref.data());
    if (s.path == Path::kFft) {
      MakeFirSpectrum(*f.plan, h.data(), s.taps, kBlock, *spec, *f.work);
      FftFirBlockFilter(*f.plan, *spec, x.data(), kBlock, got.data(), hist.data(), *f.work);
    } else {
      FirBlockFilter(x.data(), kBlock, s.taps, h.data(), got.data(), hist.data());
    }
    ASSERT_TRUE(SameBits(hist.data(), ref.data(), static_cast<int>(cap))) << "block " << k;
    EXPECT_LE(MaxAbsDiff(got, want), 1e-5f * MaxAbs(want)) << "block " << k;
  }
}

TEST(FftFir, PairBranchesAreEachTheRealFilter) {
  // The two halves of the complex signal stay apart: a silent branch stays
  // silent to within rounding of the other's scale, and the loud one is the
  // real filter's output.
  Fixture f;
  const int taps = 512;
  const auto h = DesignedTaps(taps, false);
  auto spec = std::make_unique<FirSpectrum>();
  MakeFirSpectrum(*f.plan, h.data(), taps, kBlock, *spec, *f.work);
  const std::size_t held = static_cast<std::size_t>(taps + kBlock);
  std::vector<float> histA(held, 0.0f), histB(held, 0.0f), histR(held, 0.0f);
  const std::vector<float> zeros(kBlock, 0.0f);
  for (int block = 0; block < 3; ++block) {
    const auto x = RandomFloats(kBlock, 70u + block, 1e4f);
    std::vector<float> ya(kBlock), yb(kBlock), yr(kBlock);
    FftFirBlockFilterPair(*f.plan, *spec, x.data(), zeros.data(), kBlock, ya.data(), yb.data(),
                          histA.data(), histB.data(), *f.work);
    FftFirBlockFilter(*f.plan, *spec, x.data(), kBlock, yr.data(), histR.data(), *f.work);
    EXPECT_LE(MaxAbs(yb), 1e-5f * MaxAbs(ya)) << block;
    EXPECT_LE(MaxAbsDiff(ya, yr), 1e-5f * MaxAbs(yr)) << block;
  }
}

}  // namespace
}  // namespace tw
