// MixedFft at the display lengths beside FFTW (single precision) and, for
// 1102, a direct DFT.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "modem/FFTs.h"

#ifdef TW_HAVE_FFTW
#include <fftw3.h>
#endif

namespace {

// Times a complex transform of one fixed-seed random signal by several routes: a reused plan, a
// one-shot call, FFTW when it is built in, and the plain sum. Plans and root tables are made
// outside the timed loops, except in the one-shot case, where that cost is what gets measured. The
// direct sum runs at 1102 only, since its work grows with the square of the length.
std::vector<tw::Complex> Signal(std::size_t n) {
  std::mt19937 gen(5);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  std::vector<tw::Complex> v(n);
  for (auto& c : v) c = {u(gen), u(gen)};
  return v;
}

// A prepared plan, as the waterfall and the response view hold one.
void BM_MixedFftPlan(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  tw::MixedFftPlan plan(n);
  const auto x = Signal(n);
  std::vector<tw::Complex> y(n);
  for (auto _ : state) {
    plan.Transform(x.data(), y.data());
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_MixedFftPlan)->Arg(2048)->Arg(1102);

// The one-shot call, which prepares its tables every time.
void BM_MixedFft(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = Signal(n);
  std::vector<tw::Complex> y(n);
  for (auto _ : state) {
    tw::MixedFft(x.data(), y.data(), n);
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_MixedFft)->Arg(2048)->Arg(1102);

#ifdef TW_HAVE_FFTW
void BM_Fftw(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto* in = fftwf_alloc_complex(n);
  auto* out = fftwf_alloc_complex(n);
  // FFTW_MEASURE overwrites both arrays while it tries out algorithms, so the input has to be
  // filled after planning, not before.
  fftwf_plan plan = fftwf_plan_dft_1d(n, in, out, FFTW_FORWARD, FFTW_MEASURE);
  const auto x = Signal(n);
  for (int i = 0; i < n; ++i) {
    in[i][0] = x[i].re;
    in[i][1] = x[i].im;
  }
  for (auto _ : state) {
    fftwf_execute(plan);
    benchmark::DoNotOptimize(out);
  }
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);
}
BENCHMARK(BM_Fftw)->Arg(2048)->Arg(1102);
#endif

// The definition, with the roots of unity tabled.
void BM_DirectDft(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto x = Signal(n);
  std::vector<tw::Complex> y(n);
  std::vector<double> c(n), s(n);
  for (std::size_t t = 0; t < n; ++t) {
    c[t] = std::cos(2.0 * std::numbers::pi * t / n);
    // The minus sign gives the forward transform, the same direction as FFTW_FORWARD.
    s[t] = -std::sin(2.0 * std::numbers::pi * t / n);
  }
  for (auto _ : state) {
    for (std::size_t k = 0; k < n; ++k) {
      double re = 0, im = 0;
      std::size_t q = 0;
      for (std::size_t t = 0; t < n; ++t) {
        re += x[t].re * c[q] - x[t].im * s[q];
        im += x[t].re * s[q] + x[t].im * c[q];
        // q tracks k * t mod n without a multiplication. Both q and k stay below n, so one
        // subtraction is enough: with n = 1102 and k = 1000, q runs 0, 1000, 898, 796.
        q += k;
        if (q >= n) q -= n;
      }
      y[k] = {static_cast<float>(re), static_cast<float>(im)};
    }
    benchmark::DoNotOptimize(y.data());
  }
}
BENCHMARK(BM_DirectDft)->Arg(1102);

}  // namespace

BENCHMARK_MAIN();
