// FirFilter beside a plain nested loop, at the modem's tap counts and block
// sizes; the counter is multiply-adds per second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "modem/fir_filter.h"
#include "signal_helpers.h"

namespace {


// The same filter written the obvious way: shift the history, then one
// double sum per output.
void NaiveFir(const float* x, std::uint16_t n, std::uint16_t T, const float* h, float* y,
              float* H) {
  for (std::uint16_t j = 0; j < T; ++j) H[j] = H[n + j];
  for (std::uint16_t i = 0; i < n; ++i) H[T + i] = x[i];
  for (std::uint16_t i = 0; i < n; ++i) {
    double acc = 0.0;
    for (std::uint16_t j = 0; j < T; ++j) acc += static_cast<double>(H[i + j]) * h[j];
    y[i] = static_cast<float>(acc);
  }
}

template <void (*Filter)(const float*, std::uint16_t, std::uint16_t, const float*, float*, float*)>
void BM_Fir(benchmark::State& state) {
  const auto T = static_cast<std::uint16_t>(state.range(0));
  const auto n = static_cast<std::uint16_t>(state.range(1));
  std::vector<float> h(T);
  tw::MakeLowPass(T, h.data(), 3000, 48000);
  const auto x = tw::test::UniformNoise(n, 1);
  std::vector<float> y(n), H(tw::FirHistoryLength(T, n), 0.0f);
  for (auto _ : state) {
    Filter(x.data(), n, T, h.data(), y.data(), H.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(T) * n * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int taps : {16, 64, 128, 512, 1024})
    for (int n : {512, 4096}) b->Args({taps, n});
  b->ArgNames({"taps", "n"});
}

BENCHMARK(BM_Fir<tw::FirFilter>)->Name("FirFilter")->Apply(Shapes);
BENCHMARK(BM_Fir<NaiveFir>)->Name("NaiveLoop")->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
