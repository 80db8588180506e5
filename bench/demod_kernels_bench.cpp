// Receive-chain kernels one at a time: nanoseconds per interpolated sample
// of one detector (`ns_per_sample`).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "modem/ax25_demod.h"
#include "modem/filter_design.h"

namespace tw {
namespace {

std::vector<float> Noise(std::size_t n, unsigned seed, float scale) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> d(0.0f, scale);
  std::vector<float> v(n);
  for (float& x : v) x = d(gen);
  return v;
}

void BM_InterpolateAgcLanes(benchmark::State& state) {
  std::vector<float> h(16);
  MakeLowPass(16, h.data(), 3000.0, 384000.0);
  const Polyphase8 w = PolyphaseWeights(h.data());
  constexpr int nq = kLaneStretch / 8;
  const auto xs = Noise(kLanes * (nq + 2), 1, 3000.0f);
  const auto xc = Noise(kLanes * (nq + 2), 2, 3000.0f);
  std::vector<float> level(kLanes * kLaneStretch);
  std::vector<std::vector<float>> mag(kLanes, std::vector<float>(kLaneStretch));
  float* mp[kLanes];
  for (int l = 0; l < kLanes; ++l) mp[l] = mag[l].data();
  float agc[kLanes] = {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000};
  for (auto _ : state) {
    InterpolateAgcLanes(xs.data(), xc.data(), nq, w, agc, level.data(), mp);
    benchmark::ClobberMemory();
  }
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLanes * kLaneStretch,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InterpolateAgcLanes);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
