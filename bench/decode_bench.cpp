// Decode speed: audio seconds per CPU second over a 60 s two-channel
// recording made by the modulator, for the default layout, the full layout
// (both channels, 8 pairs, all three variants), the full layout with the
// longest filters, and the full layout on noisy traffic without and with
// bit recovery. `realtime` is the figure to read.
#include <benchmark/benchmark.h>

#include <ctime>
#include <string>
#include <vector>

#include "modem/frame_collector.h"
#include "signal_helpers.h"

namespace tw {
namespace {

// Sets both the length of the recording and the numerator of the realtime figure, so the two
// cannot drift apart.
constexpr double kSeconds = 60.0;
constexpr int kRate = 48000;

// Left and right: frames of 100 bytes with 50 ms gaps, different on each side.
struct Recording {
  std::vector<float> left, right;
};

// An ebn0 of 0 or less means no noise at all, not a noise level of 0 dB.
Recording MakeRecording(double ebn0) {
  Recording r;
  {
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake);
    const std::size_t total = static_cast<std::size_t>(kSeconds * kRate);
    for (int ch = 1; ch <= 2; ++ch) {
      std::vector<float>& side = ch == 1 ? r.left : r.right;
      // Frames are added until the side is long enough; the last one usually runs over and is cut
      // by the resize.
      for (int i = 0; side.size() < total; ++i) {
        const std::string info = "bench frame " + std::to_string(i) + std::string(84, 'a' + i % 26);
        for (std::int16_t v : ModulateTransmission(*st, ch, {test::UiFrame("APTW01,N0CALL", info)}))
          side.push_back(v);
        side.insert(side.end(), kRate / 20, 0.0f);
      }
      // Both sides must end up equally long, as Decode takes its loop limit from the left one and
      // reads the right one at the same positions.
      side.resize(total);
      // The seeds 901 and 902 give the two sides different noise that is the same in every run.
      if (ebn0 > 0.0) AddWhiteNoise(side, NoiseSigma(MeanPower(side), kRate, ebn0), 900 + ch);
    }
  }
  return r;
}

// Built once per benchmark program: clean, and with noise at Eb/N0 9 dB.
const Recording& TheRecording(bool noisy) {
  // Each recording is made at the first call that needs it, so a run of clean benchmarks only
  // never makes the noisy one. Decode calls this before its timed loop, which keeps the making out
  // of the figures.
  static const Recording clean = MakeRecording(0.0);
  if (!noisy) return clean;
  static const Recording rec = MakeRecording(9.0);
  return rec;
}

// CPU time of the whole process, all threads together, so waiting for other programs does not
// lower the speed measured.
double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}

// Runs the receiver over the whole recording once per iteration, with a new station each time. A
// tap count of 0 leaves the filter length the station already has; full switches on the second
// channel, 8 pairs and all variants together.
void Decode(benchmark::State& state, bool full, int bpfTaps, int lpfTaps, bool noisy = false,
            bool recovery = false, bool il2p = true) {
  const Recording& rec = TheRecording(noisy);
  for (auto _ : state) {
    // Building the station is left out of the library's time here, and out of the CPU figure
    // because start is taken only after it.
    state.PauseTiming();
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake, [&](Settings& s) {
      s.DualChan = full;
      for (int ch = 1; ch <= 2; ++ch) {
        s.NRRcvrPairs[ch] = full ? 8 : 0;
        s.PreEmphasisAll[ch] = full;
        if (bpfTaps) s.BPFTap[ch] = static_cast<std::uint16_t>(bpfTaps);
        if (lpfTaps) s.LPFTap[ch] = static_cast<std::uint16_t>(lpfTaps);
        s.BitRecovery[ch] = recovery ? 1 : 0;
      }
    });
    // Set on the finished station before the first sample, so the whole recording is decoded with
    // or without IL2P.
    for (int ch = 1; ch <= 2; ++ch) st->demod.Channel(ch).Collector->Il2p.Receive = il2p;
    std::vector<float> a(2048), b(2048);
    state.ResumeTiming();
    const double start = CpuSeconds();
    // 60 s are 2880000 samples, exactly 5625 blocks of 512, so no rest is left undecoded.
    for (std::size_t pos = 0; pos + 512 <= rec.left.size(); pos += 512) {
      std::copy(rec.left.begin() + pos, rec.left.begin() + pos + 512, a.begin());
      std::copy(rec.right.begin() + pos, rec.right.begin() + pos + 512, b.begin());
      ReceiveBlock(*st, 1, a.data());
      if (full) ReceiveBlock(*st, 2, b.data());
    }
    const double cpu = CpuSeconds() - start;
    // 0.5 s of CPU time for the 60 s would give 120. The counters are assigned, not added up, so
    // with several iterations the last one's values are reported.
    state.counters["realtime"] = kSeconds / cpu;
    // Shown beside the speed to tell a faster receiver from one that merely decodes less.
    state.counters["frames"] = static_cast<double>(st->demod.Channel(1).Collector->FramesDelivered +
                                                   st->demod.Channel(2).Collector->FramesDelivered);
    state.counters["recovered"] =
        static_cast<double>(st->demod.Channel(1).Collector->FramesRecovered +
                            st->demod.Channel(2).Collector->FramesRecovered);
  }
}

void BM_DecodeDefault(benchmark::State& s) { Decode(s, false, 0, 0); }
void BM_DecodeFull(benchmark::State& s) { Decode(s, true, 0, 0); }
void BM_DecodeFullLongFilters(benchmark::State& s) { Decode(s, true, 1024, 512); }
// Noisy traffic at 9 dB, where most of bit recovery's work happens.
void BM_DecodeFullNoisy(benchmark::State& s) { Decode(s, true, 0, 0, true, false); }
// Uses the same noisy recording as the benchmark above, so the difference between the two is the
// cost of bit recovery.
void BM_DecodeFullNoisyRecovery(benchmark::State& s) { Decode(s, true, 0, 0, true, true); }

// AFSK-1200: ten minutes of frames of 100 bytes with 50 ms gaps, on
// channel A, for the default receiver and the best layout (4 pairs, all
// three variants, bit recovery).
constexpr double kAfskSeconds = 600.0;

// Ten minutes are 28.8 million floats, about 115 MB, made once and kept until the program ends.
const std::vector<float>& AfskRecording() {
  static const std::vector<float> rec = [] {
    std::vector<float> x;
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake, [](Settings& s) {
      ApplyModemPreset(s, 1, kModemAfsk1200);
      // Set after the preset so that the preset cannot replace it; DecodeAfsk listens on the same
      // frequency.
      s.RXFreq[1] = 1700;
    });
    const auto total = static_cast<std::size_t>(kAfskSeconds * kRate);
    for (int i = 0; x.size() < total; ++i) {
      const std::string info = "afsk frame " + std::to_string(i) + std::string(80, 'a' + i % 26);
      for (std::int16_t v : ModulateTransmission(*st, 1, {test::UiFrame("APTW01,N0CALL", info)}))
        x.push_back(v);
      x.insert(x.end(), kRate / 20, 0.0f);
    }
    x.resize(total);
    return x;
  }();
  return rec;
}

// The one-channel counterpart of Decode: only channel 1 gets samples, so only its frames are
// counted.
void DecodeAfsk(benchmark::State& state, bool best, bool il2p = true) {
  const std::vector<float>& rec = AfskRecording();
  for (auto _ : state) {
    state.PauseTiming();
    test::FakePlatform fake;
    auto st = test::MakeModemStation(fake, [&](Settings& s) {
      ApplyModemPreset(s, 1, kModemAfsk1200);
      s.RXFreq[1] = 1700;
      // best raises pairs, variants and bit recovery together, so their single costs cannot be
      // told apart here.
      s.NRRcvrPairs[1] = best ? 4 : 0;
      s.PreEmphasisAll[1] = best;
      s.BitRecovery[1] = best ? 1 : 0;
    });
    for (int ch = 1; ch <= 2; ++ch) st->demod.Channel(ch).Collector->Il2p.Receive = il2p;
    std::vector<float> a(2048);
    state.ResumeTiming();
    const double start = CpuSeconds();
    // 28800000 samples make exactly 56250 blocks, so here too nothing is left over.
    for (std::size_t pos = 0; pos + 512 <= rec.size(); pos += 512) {
      std::copy(rec.begin() + pos, rec.begin() + pos + 512, a.begin());
      ReceiveBlock(*st, 1, a.data());
    }
    const double cpu = CpuSeconds() - start;
    state.counters["realtime"] = kAfskSeconds / cpu;
    state.counters["frames"] = static_cast<double>(st->demod.Channel(1).Collector->FramesDelivered);
  }
}

void BM_DecodeAfsk1200Default(benchmark::State& s) { DecodeAfsk(s, false); }
void BM_DecodeAfsk1200Best(benchmark::State& s) { DecodeAfsk(s, true); }
// The same without IL2P receive, to weigh its cost.
void BM_DecodeDefaultNoIl2p(benchmark::State& s) { Decode(s, false, 0, 0, false, false, false); }
// Differs from BM_DecodeFull only in the last argument, so the two realtime figures can be
// compared directly.
void BM_DecodeFullNoIl2p(benchmark::State& s) { Decode(s, true, 0, 0, false, false, false); }
void BM_DecodeAfsk1200DefaultNoIl2p(benchmark::State& s) { DecodeAfsk(s, false, false); }
void BM_DecodeAfsk1200BestNoIl2p(benchmark::State& s) { DecodeAfsk(s, true, false); }

// The iteration counts are fixed because a single pass is long; otherwise the library would choose
// the number itself.
BENCHMARK(BM_DecodeDefault)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_DecodeAfsk1200Default)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_DecodeAfsk1200Best)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFull)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFullLongFilters)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFullNoisy)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFullNoisyRecovery)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeDefaultNoIl2p)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_DecodeAfsk1200DefaultNoIl2p)->Unit(benchmark::kSecond)->Iterations(3);
BENCHMARK(BM_DecodeAfsk1200BestNoIl2p)->Unit(benchmark::kSecond)->Iterations(1);
BENCHMARK(BM_DecodeFullNoIl2p)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
}  // namespace tw

// Supplies main, which runs the benchmarks registered above; --benchmark_filter picks some of them
// by name.
BENCHMARK_MAIN();
