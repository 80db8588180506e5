// FX.25 block decoding: the Reed-Solomon decoder on a full block with no
// errors and with as many as it corrects, and the whole decode of a block
// (errors alone, then the erasure tries) that fails every try, the most a
// block can cost.
#include <benchmark/benchmark.h>

#include <random>

#include "modem/fx25.h"

namespace {

using tw::Bytes;
using tw::Fx25Codecs;

// A received RS(255, 223) block (code 4) with `errors` bytes changed.
tw::Fx25Receiver Block(const Fx25Codecs& codecs, int errors) {
  std::mt19937 rng(3);
  tw::Frame frame = {0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0, 0x9C, 0x60,
                     0x86, 0x82, 0x98, 0x98, 0xE1, 0x03, 0xF0};
  while (frame.size() < 180) frame.push_back(static_cast<std::uint8_t>(rng()));
  const std::uint16_t fcs = tw::ComputeFcs(frame, frame.size());
  frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
  Bytes tx;
  tw::BuildFx25Transmission(codecs, frame, 32, tx);
  tw::Fx25Receiver rx;
  for (std::size_t i = 0; i < 8 * tx.size(); ++i)
    tw::Fx25ReceiveBit(rx, (tx[i / 8] >> (i % 8)) & 1, 1.0f + static_cast<float>(rng() % 100));
  for (int i = 0; i < errors; ++i) rx.Block[static_cast<std::size_t>(7 * i)] ^= 0x3C;
  return rx;
}

void BM_ReedSolomonDecode(benchmark::State& state) {
  Fx25Codecs codecs;
  if (!codecs.Available()) {
    state.SkipWithError("built without libfec");
    return;
  }
  const tw::Fx25Receiver rx = Block(codecs, static_cast<int>(state.range(0)));
  std::array<std::uint8_t, 255> word{};
  std::array<int, 64> positions{};
  for (auto _ : state) {
    std::copy(rx.Block.begin(), rx.Block.begin() + 223, word.begin());
    std::copy(rx.Block.begin() + 223, rx.Block.begin() + 255, word.begin() + 223);
    benchmark::DoNotOptimize(codecs.Decode(32, word.data(), positions.data(), 0));
  }
}
BENCHMARK(BM_ReedSolomonDecode)->Arg(0)->Arg(16);

// The whole decode of a block, errors alone and then erasures as needed.
void BM_DecodeFx25Block(benchmark::State& state) {
  Fx25Codecs codecs;
  if (!codecs.Available()) {
    state.SkipWithError("built without libfec");
    return;
  }
  const tw::Fx25Receiver rx = Block(codecs, static_cast<int>(state.range(0)));
  tw::Fx25DecodeWork work;
  tw::Fx25Decoded out;
  for (auto _ : state) benchmark::DoNotOptimize(tw::DecodeFx25Block(codecs, rx, {}, work, out));
}
// Clean, at the errors-alone limit, and beyond every try.
BENCHMARK(BM_DecodeFx25Block)->Arg(0)->Arg(16)->Arg(36);

}  // namespace

BENCHMARK_MAIN();
