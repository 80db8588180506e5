// The callsign registry under load: 300 hosts holding 64 callsigns each (the
// most a host may hold), then the look-up the receive path makes for every
// frame and the loss of one host, which must not stall the station.
#include <benchmark/benchmark.h>

#include <string>

#include "station/station.h"
#include "fake_platform.h"

namespace {

constexpr int kHosts = 300;

std::unique_ptr<tw::Station> FullRegistry(tw::test::FakePlatform& fp) {
  auto st = tw::MakeStation(fp.Wire());
  tw::LinkLayerInit(st->link);
  for (int host = 1; host <= kHosts; ++host)
    for (std::size_t i = 0; i < tw::kMaxCallsignsPerHost; ++i)
      tw::RegisterCallsign(st->link, "H" + std::to_string(host) + "C" + std::to_string(i) + "-1", host);
  return st;
}

void BM_RegistryLookUp(benchmark::State& state) {
  tw::test::FakePlatform fp;
  auto st = FullRegistry(fp);
  const std::string call = "H150C33-1";
  for (auto _ : state) benchmark::DoNotOptimize(tw::RegisteredOwner(st->link, call));
}
BENCHMARK(BM_RegistryLookUp);

// One host with 64 callsigns lost among 300 such hosts, links released.
void BM_RegistryLoseHost(benchmark::State& state) {
  tw::test::FakePlatform fp;
  auto st = FullRegistry(fp);
  for (auto _ : state) {
    tw::ReleaseLostHost(st->link, 150);
    state.PauseTiming();
    for (std::size_t i = 0; i < tw::kMaxCallsignsPerHost; ++i)
      tw::RegisterCallsign(st->link, "H150C" + std::to_string(i) + "-1", 150);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RegistryLoseHost)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
