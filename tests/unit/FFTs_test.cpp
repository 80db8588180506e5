/*
 * Checks the mixed-radix transform against answers known by other means: a long double DFT taken
 * from the definition, and signals whose spectrum can be written down. The parameterized suite
 * feeds a seeded random signal of each length to MixedFft, and RelativeError condenses the
 * comparison with DirectDft into one number. The remaining tests pin the order of the factors, the
 * lengths 0 and 1, the refusal of large primes, plan reuse and the arithmetic of Complex.
 */
#include "modem/FFTs.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <random>
#include <vector>

#include "complex_helpers.h"

namespace tw {
namespace {

// The generator is seeded anew on each call, so the same length and seed give the same signal
// within one build.
std::vector<Complex> RandomSignal(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<Complex> x(n);
  for (auto& c : x) c = {u(gen), u(gen)};
  return x;
}

// The transform by its definition, in long double.
std::vector<std::complex<long double>> DirectDft(const std::vector<Complex>& x) {
  const std::size_t n = x.size();
  std::vector<std::complex<long double>> roots(n), out(n);
  for (std::size_t t = 0; t < n; ++t) {
    const long double angle = -2.0L * std::numbers::pi_v<long double> * t / n;
    roots[t] = {std::cos(angle), std::sin(angle)};
  }
  for (std::size_t k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    std::size_t q = 0;  // t * k mod n
    for (std::size_t t = 0; t < n; ++t) {
      const std::complex<long double> w = roots[q];
      re += x[t].re * w.real() - x[t].im * w.imag();
      im += x[t].re * w.imag() + x[t].im * w.real();
      // Both q and k are below n, so their sum is below 2n and one subtraction brings it back into
      // range. With n = 5 and k = 3, q runs 0, 3, 1, 4, 2.
      q += k;
      if (q >= n) q -= n;
    }
    out[k] = {re, im};
  }
  return out;
}

// Worst error over all bins, relative to the root-mean-square output.
double RelativeError(const std::vector<Complex>& got,
                     const std::vector<std::complex<long double>>& want) {
  // Dividing by the RMS of the whole output, not by each bin's own size, keeps a bin near zero
  // from inflating the result. The RMS is the divisor, so want must not be empty or all zeros.
  long double power = 0, worst = 0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    power += std::norm(want[k]);
    worst = std::max(worst, std::abs(std::complex<long double>(got[k].re, got[k].im) - want[k]));
  }
  return static_cast<double>(worst / std::sqrt(power / want.size()));
}

class MixedFftLength : public ::testing::TestWithParam<std::size_t> {};

TEST_P(MixedFftLength, MatchesDirectTransform) {
  const std::size_t n = GetParam();
  const auto x = RandomSignal(n, static_cast<std::uint32_t>(n));
  std::vector<Complex> y(n);
  MixedFft(x.data(), y.data(), n);
  // Single precision between passes keeps the worst bin within a few float
  // epsilons of the output's RMS (about 2e-7 for the lengths here).
  EXPECT_LT(RelativeError(y, DirectDft(x)), 1e-6) << "length " << n;
}

TEST_P(MixedFftLength, InPlaceEqualsOutOfPlace) {
  const std::size_t n = GetParam();
  const auto x = RandomSignal(n, 7);
  std::vector<Complex> out(n);
  MixedFft(x.data(), out.data(), n);
  // The in-place call overwrites its input, so it gets a copy of x. The comparison is exact: both
  // ways must round alike.
  std::vector<Complex> inPlace = x;
  MixedFft(inPlace.data(), inPlace.data(), n);
  EXPECT_EQ(inPlace, out);
}

INSTANTIATE_TEST_SUITE_P(
    Lengths, MixedFftLength,
    ::testing::Values<std::size_t>(
        // powers of two, including 8 × 2 = 4 × 4 and the waterfall's 2048
        2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048, 4096,
        // each dedicated radix and their mixtures
        3, 5, 6, 9, 10, 12, 15, 20, 25, 30, 40, 48, 60, 80, 100, 120, 1000, 1200, 3000,
        // primes through the generic butterfly, up to the largest allowed
        7, 11, 13, 17, 29, 31, 97, 127, 251, 509, 1019, 1021,
        // the response view's 1102 = 29 · 19 · 2, and composites of large primes
        1102, 2 * 1021, 7 * 7, 11 * 13 * 8, 3 * 1019));

TEST(MixedFft, PassOrder) {
  struct Case {
    std::size_t n;
    std::vector<std::size_t> factors;
  };
  // Order counts, since vectors compare element by element. The last two cases show that
  // FftFactors still reports primes above 1021, although MixedFft refuses them.
  const Case cases[] = {
      {0, {}},
      {1, {1}},
      {2, {2}},
      {16, {4, 4}},
      {32, {4, 8}},
      {128, {4, 4, 8}},
      {2048, {4, 8, 8, 8}},
      {1102, {29, 19, 2}},
      {12, {3, 4}},
      {100, {10, 10}},
      {1021, {1021}},
      {1031, {1031}},
      {1031 * 1031, {1031, 1031}},
  };
  for (const Case& c : cases) EXPECT_EQ(FftFactors(c.n), c.factors) << "length " << c.n;
}

TEST(MixedFft, LengthOneCopiesAndZeroDoesNothing) {
  const Complex in[1] = {{0.25f, -3.5f}};
  Complex out[1] = {{9.0f, 9.0f}};
  MixedFft(in, out, 1);
  EXPECT_EQ(out[0], in[0]);

  Complex untouched[1] = {{9.0f, 9.0f}};
  MixedFft(in, untouched, 0);
  EXPECT_EQ(untouched[0], (Complex{9.0f, 9.0f}));
}

TEST(MixedFft, ImpulseGivesOnesAndConstantGivesN) {
  for (std::size_t n : {16u, 1102u, 2048u}) {
    std::vector<Complex> impulse(n), y(n);
    impulse[0] = {1.0f, 0.0f};
    MixedFft(impulse.data(), y.data(), n);
    for (std::size_t k = 0; k < n; ++k) {
      EXPECT_NEAR(y[k].re, 1.0f, 1e-6f) << n << " bin " << k;
      EXPECT_NEAR(y[k].im, 0.0f, 1e-6f) << n << " bin " << k;
    }
    // Bin 0 adds up n ones, while in the other bins the roots cancel around the circle. The
    // tolerance for bin 0 grows with n, to about 0.002 at 2048.
    std::vector<Complex> ones(n, Complex{1.0f, 0.0f});
    MixedFft(ones.data(), y.data(), n);
    EXPECT_NEAR(y[0].re, static_cast<float>(n), 1e-6 * n);
    EXPECT_NEAR(y[0].im, 0.0f, 1e-6 * n);
    for (std::size_t k = 1; k < n; ++k) EXPECT_LT(test::Magnitude(y[k]), 1e-4f) << n;
  }
}

TEST(MixedFft, ToneLandsInItsBin) {
  const std::size_t n = 1102;
  std::vector<Complex> x(n), y(n);
  for (std::size_t t = 0; t < n; ++t) {
    // Exactly 37 turns fit in the 1102 samples, so nothing leaks into other bins. The tone also
    // fixes the sign of the exponent: with the opposite sign the peak would sit in bin 1102 − 37 =
    // 1065.
    const double a = 2.0 * std::numbers::pi * 37.0 * t / n;
    x[t] = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a))};
  }
  MixedFft(x.data(), y.data(), n);
  EXPECT_NEAR(test::Magnitude(y[37]), static_cast<float>(n), 1e-3f);
  for (std::size_t k = 0; k < n; ++k)
    if (k != 37) {
      EXPECT_LT(test::Magnitude(y[k]), 1e-3f) << "bin " << k;
    }
}

TEST(MixedFft, PrimeFactorAbove1021IsAMathErrorAndWritesNothing) {
  for (std::size_t n : {std::size_t{1031}, std::size_t{2 * 1031}, std::size_t{1031 * 1031},
                        std::size_t{1033 * 8}}) {
    std::vector<Complex> in(n, Complex{1.0f, 1.0f});
    // The 5s must survive the call, so the length has to be refused before the first output is
    // written.
    std::vector<Complex> out(n, Complex{5.0f, 5.0f});
    try {
      MixedFft(in.data(), out.data(), n);
      ADD_FAILURE() << "no error for length " << n;
    } catch (const FftMathError& e) {
      EXPECT_STREQ(e.what(),
                   "Prime factor for FFT length too large. Change value for cMaxPrimeFactor in "
                   "FFTs unit");
    }
    EXPECT_EQ(out, std::vector<Complex>(n, Complex{5.0f, 5.0f})) << "length " << n;
  }
}

TEST(MixedFft, PlanRepeatsExactly) {
  MixedFftPlan plan(2048);
  const auto x = RandomSignal(2048, 3);
  // A plan may not carry anything from one Transform into the next that alters the result, hence
  // the exact comparison.
  std::vector<Complex> first(2048), second(2048);
  plan.Transform(x.data(), first.data());
  plan.Transform(x.data(), second.data());
  EXPECT_EQ(first, second);
  EXPECT_EQ(plan.Length(), 2048u);
}

TEST(Complexs, Operations) {
  const Complex a{3.0f, -2.0f}, b{0.5f, 4.0f};
  EXPECT_EQ(a + b, (Complex{3.5f, 2.0f}));
  EXPECT_EQ(a - b, (Complex{2.5f, -6.0f}));
  // (3·0.5 + 2·4) + i(−2·0.5 + 3·4)
  EXPECT_EQ(a * b, (Complex{9.5f, 11.0f}));
  EXPECT_EQ(a * -0.5f, (Complex{-1.5f, 1.0f}));
  EXPECT_EQ(test::Magnitude(Complex{3.0f, 4.0f}), 5.0f);
  // Formed in double: no overflow for values whose squares exceed float.
  EXPECT_FLOAT_EQ(test::Magnitude(Complex{3e30f, 4e30f}), 5e30f);
}

}  // namespace
}  // namespace tw
