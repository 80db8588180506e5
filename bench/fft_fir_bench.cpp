// Nanoseconds per 512-sample block for the receive filters on the direct
// path (FirBlockFilter) and the FFT path, one real signal (band-pass) and two
// signals through one filter (the mixer branches' low-pass): where the FFT
// path starts to win sets kRealFftFirMinTaps and kPairFftFirMinTaps.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "modem/ax25_demod_internal.h"
#include "modem/fft_fir.h"
#include "modem/fir_filter.h"
#include "signal_helpers.h"

namespace {

// Measures the same low-pass filter on the direct and the FFT path, for one signal and for two,
// over a shared list of tap counts, so that rows with equal taps can be compared to find the
// crossover. Each benchmark builds its own Filter, which holds coefficients, spectrum, inputs,
// outputs and histories, and then filters the same block repeatedly. The forward transform is
// timed separately.
constexpr int kBlock = 512;


// Everything one filter benchmark needs, for either path. The two signals share coefficients,
// plan, spectrum and work space, but each has its own history, because a history carries the past
// samples of one signal only.
struct Filter {
  explicit Filter(int taps)
      : h(static_cast<std::size_t>(taps)),
        x(tw::test::UniformNoise(kBlock, 1)),
        x2(tw::test::UniformNoise(kBlock, 2)),
        y(kBlock),
        y2(kBlock),
        hist(static_cast<std::size_t>(taps + kBlock), 0.0f),
        hist2(static_cast<std::size_t>(taps + kBlock), 0.0f) {
    tw::MakeLowPass(static_cast<std::uint16_t>(taps), h.data(), 3000, 48000);
    // The coefficients must be designed first, as the spectrum is computed from them. The plan,
    // work and spectrum objects already exist here, since member initializers run before the
    // constructor body.
    tw::MakeFirSpectrum(*plan, h.data(), taps, kBlock, *spec, *work);
  }
  std::vector<float> h, x, x2, y, y2, hist, hist2;
  std::unique_ptr<tw::FftPlan> plan = std::make_unique<tw::FftPlan>();
  std::unique_ptr<tw::FftWork> work = std::make_unique<tw::FftWork>();
  std::unique_ptr<tw::FirSpectrum> spec = std::make_unique<tw::FirSpectrum>();
};

// One item is one iteration, so items per second means blocks for the filters, signal pairs for
// the pair benchmarks and transforms for BM_FftForward.
void Finish(benchmark::State& state) {
  benchmark::ClobberMemory();
  state.SetItemsProcessed(state.iterations());
}

void BM_RealDirect(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  Filter f(taps);
  for (auto _ : state) {
    tw::FirBlockFilter(f.x.data(), kBlock, taps, f.h.data(), f.y.data(), f.hist.data());
    benchmark::DoNotOptimize(f.y.data());
  }
  Finish(state);
}

void BM_RealFft(benchmark::State& state) {
  Filter f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    tw::FftFirBlockFilter(*f.plan, *f.spec, f.x.data(), kBlock, f.y.data(), f.hist.data(),
                          *f.work);
    benchmark::DoNotOptimize(f.y.data());
  }
  Finish(state);
}

// An iteration covers both signals, so its time compares with BM_PairFft and not with the
// single-signal rows: at 128 taps the direct form needs 2 * 128 * 512 = 131072 multiply-adds.
void BM_PairDirect(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  Filter f(taps);
  for (auto _ : state) {
    tw::FirBlockFilter(f.x.data(), kBlock, taps, f.h.data(), f.y.data(), f.hist.data());
    tw::FirBlockFilter(f.x2.data(), kBlock, taps, f.h.data(), f.y2.data(), f.hist2.data());
    benchmark::DoNotOptimize(f.y.data());
    benchmark::DoNotOptimize(f.y2.data());
  }
  Finish(state);
}

void BM_PairFft(benchmark::State& state) {
  Filter f(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    // A single call filters both signals, where the direct path needs two.
    tw::FftFirBlockFilterPair(*f.plan, *f.spec, f.x.data(), f.x2.data(), kBlock, f.y.data(),
                              f.y2.data(), f.hist.data(), f.hist2.data(), *f.work);
    benchmark::DoNotOptimize(f.y.data());
    benchmark::DoNotOptimize(f.y2.data());
  }
  Finish(state);
}

// The transform alone, for the sizes the filters use.
void BM_FftForward(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  auto plan = std::make_unique<tw::FftPlan>();
  auto work = std::make_unique<tw::FftWork>();
  const auto size = static_cast<std::size_t>(n);
  std::vector<float> re = tw::test::UniformNoise(size, 3), im = tw::test::UniformNoise(size, 4);
  for (auto _ : state) {
    // The arrays are not refilled between iterations, so anything a transform writes into them
    // becomes the next input.
    tw::FftForward(*plan, n, re.data(), im.data(), *work);
    benchmark::DoNotOptimize(re.data());
  }
  Finish(state);
}

void Taps(benchmark::internal::Benchmark* b) {
  for (int taps : {32, 64, 96, 128, 160, 192, 256, 512, 1024}) b->Arg(taps);
  b->ArgName("taps");
}

BENCHMARK(BM_RealDirect)->Apply(Taps);
BENCHMARK(BM_RealFft)->Apply(Taps);
BENCHMARK(BM_PairDirect)->Apply(Taps);
BENCHMARK(BM_PairFft)->Apply(Taps);
BENCHMARK(BM_FftForward)->Arg(512)->Arg(1024)->Arg(2048)->ArgName("n");

}  // namespace

BENCHMARK_MAIN();
