// Decode speed: audio seconds per CPU second over a 60 s two-channel
// recording made by the modulator, for the default layout, the full layout
// (both channels, 8 pairs, all three variants) and the full layout with the
// longest filters. `realtime` is the figure to read.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "signal_helpers.h"

namespace tw {
namespace {

constexpr double kSeconds = 60.0;
constexpr int kRate = 48000;

// Left and right: frames of 100 bytes with 50 ms gaps, different on each side.
struct Recording {
  std::vector<float> left, right;
};

const Recording& TheRecording() {
  static const Recording rec = [] {  // built once per benchmark program
    Recording r;
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake);
    const std::size_t total = static_cast<std::size_t>(kSeconds * kRate);
    for (int ch = 1; ch <= 2; ++ch) {
      std::vector<float>& side = ch == 1 ? r.left : r.right;
      for (int i = 0; side.size() < total; ++i) {
        const std::string info = "bench frame " + std::to_string(i) + std::string(84, 'a' + i % 26);
        for (std::int16_t v : ModulateTransmission(*st, ch, {test::UiFrame("APTW01,N0CALL", info)}))
          side.push_back(v);
        side.insert(side.end(), kRate / 20, 0.0f);
      }
      side.resize(total);
    }
    return r;
  }();
  return rec;
}

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

void Decode(benchmark::State& state, bool full, int bpfTaps, int lpfTaps) {
  const Recording& rec = TheRecording();
  for (auto _ : state) {
    state.PauseTiming();
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake, [&](Settings& s) {
      s.DualChan = full;
      for (int ch = 1; ch <= 2; ++ch) {
        s.NRRcvrPairs[ch] = full ? 8 : 0;
        s.PreEmphasisAll[ch] = full;
        if (bpfTaps) s.BPFTap[ch] = static_cast<std::uint16_t>(bpfTaps);
        if (lpfTaps) s.LPFTap[ch] = static_cast<std::uint16_t>(lpfTaps);
      }
    });
    std::vector<float> a(2048), b(2048);
    state.ResumeTiming();
    const double start = CpuSeconds();
    for (std::size_t pos = 0; pos + 512 <= rec.left.size(); pos += 512) {
      std::copy(rec.left.begin() + pos, rec.left.begin() + pos + 512, a.begin());
      std::copy(rec.right.begin() + pos, rec.right.begin() + pos + 512, b.begin());
      DemodulateChannel(*st, 1, a.data());
      if (full) DemodulateChannel(*st, 2, b.data());
    }
    const double cpu = CpuSeconds() - start;
    state.counters["realtime"] = kSeconds / cpu;
    state.counters["frames"] =
        static_cast<double>(st->demod.FramesDelivered[1] + st->demod.FramesDelivered[2]);
  }
}

void BM_DecodeDefault(benchmark::State& s) { Decode(s, false, 0, 0); }
void BM_DecodeFull(benchmark::State& s) { Decode(s, true, 0, 0); }
void BM_DecodeFullLongFilters(benchmark::State& s) { Decode(s, true, 1024, 512); }

BENCHMARK(BM_DecodeDefault)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFullLongFilters)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
