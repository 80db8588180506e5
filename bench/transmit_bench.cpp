// Transmit speed: air seconds made per CPU second by each modem type's
// transmitter, over one transmission of ten 100-byte frames (plain, and
// with FX.25 and IL2P), through ModulateTransmission as the gen tool runs
// it. `realtime` is the figure to read.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/modem_type.h"
#include "signal_helpers.h"

namespace tw {
namespace {

// Each BM_ function passes a modem type and its FX.25 and IL2P settings to Transmit, which
// prepares channel 1 of one station outside the timed loop and modulates the same frames in every
// iteration. The sample total becomes seconds of audio through kRate, so the result means air time
// only while the station's output runs at 48000 samples per second.
constexpr double kRate = 48000.0;

// The index stays a single digit, so all ten texts have equal length: frame 3 is "bench frame 3"
// and 84 times 'd', 12 + 1 + 84 = 97 characters.
std::vector<Frame> TenFrames() {
  std::vector<Frame> frames;
  for (int i = 0; i < 10; ++i)
    frames.push_back(test::UiFrame("APTW01,N0CALL", "bench frame " + std::to_string(i) +
                                                        std::string(84, 'a' + i % 26)));
  return frames;
}

void Transmit(benchmark::State& state, std::int32_t modemType, int fx25, int il2p) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, [&](Settings& s) {
    ApplyModemPreset(s, 1, modemType);
    s.RXFreq[1] = ModemTypeOf(modemType)->defaultFreq;
    s.FX25Check[1] = static_cast<std::uint8_t>(fx25);
    s.IL2P[1] = static_cast<std::uint8_t>(il2p);
  });
  const std::vector<Frame> frames = TenFrames();
  double samples = 0.0;
  for (auto _ : state) {
    // The returned vector is built and freed inside the timed loop, so its allocation is part of
    // the measured cost.
    const std::vector<std::int16_t> out = ModulateTransmission(*st, 1, frames);
    samples += static_cast<double>(out.size());
    benchmark::DoNotOptimize(out.data());
  }
  // kIsRate divides the value by the CPU time of the whole run: 480000 samples are 10 s of audio,
  // and made in 0.05 s they read as 200.
  state.counters["realtime"] =
      benchmark::Counter(samples / kRate, benchmark::Counter::kIsRate);
}

void BM_TransmitVelta(benchmark::State& s) { Transmit(s, kModemVelta9600, 0, 0); }
void BM_TransmitVeltaFx25(benchmark::State& s) { Transmit(s, kModemVelta9600, 32, 0); }
void BM_TransmitVeltaIl2p(benchmark::State& s) { Transmit(s, kModemVelta9600, 0, 2); }
void BM_TransmitAfsk1200(benchmark::State& s) { Transmit(s, kModemAfsk1200, 0, 0); }
void BM_TransmitAfsk1200Fx25(benchmark::State& s) { Transmit(s, kModemAfsk1200, 32, 0); }
void BM_TransmitAfsk300(benchmark::State& s) { Transmit(s, kModemAfsk300, 0, 0); }
void BM_TransmitFsk9600(benchmark::State& s) { Transmit(s, kModemFsk9600, 0, 0); }
void BM_TransmitFsk9600Il2p(benchmark::State& s) { Transmit(s, kModemFsk9600, 0, 2); }

BENCHMARK(BM_TransmitVelta)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransmitVeltaFx25)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransmitVeltaIl2p)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransmitAfsk1200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransmitAfsk1200Fx25)->Unit(benchmark::kMillisecond);
// A fixed count replaces the library's own search for a suitable number of iterations.
BENCHMARK(BM_TransmitAfsk300)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_TransmitFsk9600)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransmitFsk9600Il2p)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tw

BENCHMARK_MAIN();
