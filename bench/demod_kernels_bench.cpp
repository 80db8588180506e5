// Receive-chain kernels one at a time: the lane kernel in nanoseconds per
// interpolated sample of one detector (`ns_per_sample`), the block FIR in
// multiply-adds per second.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "modem/ax25_demod_internal.h"
#include "modem/filter_design.h"

namespace tw {
namespace {

// Times two receive kernels by themselves on fixed-seed Gaussian noise, so that every run feeds
// them the same input. Each benchmark allocates its buffers and designs or draws its coefficients
// before the loop, leaving only the kernel call and a memory clobber in the timed part. Gain state
// and filter history are not reset, so they carry over from one iteration to the next.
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
  // One call turns nq input steps into kLaneStretch samples for every lane, eight per step; the
  // inputs are sized for two steps more than nq.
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
  // Rate divides the sample total by the elapsed time and invert flips it into seconds per sample:
  // 1e9 samples in 1 s give 1e-9, shown as 1n.
  state.counters["ns_per_sample"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * kLanes * kLaneStretch,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_InterpolateAgcLanes);

// The receive filters' block FIR over one 512-sample block.
void BM_FirBlockFilter(benchmark::State& state) {
  const int taps = static_cast<int>(state.range(0));
  const auto h = Noise(static_cast<std::size_t>(taps), 3, 0.05f);
  const auto x = Noise(kDemodBlock, 4, 3000.0f);
  // The history needs room for taps plus one block.
  std::vector<float> y(kDemodBlock), hist(static_cast<std::size_t>(taps) + kDemodBlock);
  for (auto _ : state) {
    FirBlockFilter(x.data(), kDemodBlock, taps, h.data(), y.data(), hist.data());
    benchmark::ClobberMemory();
  }
  state.counters["MAC/s"] = benchmark::Counter(
      static_cast<double>(taps) * kDemodBlock * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_FirBlockFilter)->Arg(64)->Arg(128)->Arg(512)->Arg(1024);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
