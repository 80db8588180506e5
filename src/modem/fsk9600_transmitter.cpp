#include "modem/fsk9600_transmitter.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

// Symbols a transmission goes on after its tail so that the last tail
// symbol leaves the pulse shaper whole.
constexpr std::uint16_t kFlushSymbols = FskPulseTable::kSpan / 2 + 1;

// A line bit (IL2P) is the level itself: the scrambler's input is the one
// that gives it, so the scrambler stays in step.
int SendLevel(std::uint32_t& scrambler, int& sign, int want) {
  std::uint32_t trial = scrambler;
  int trialSign = sign;
  if (ScrambleNrzi(trial, trialSign, 1) == want) {
    scrambler = trial;
    sign = trialSign;
    return want;
  }
  return ScrambleNrzi(scrambler, sign, 0);
}

}  // namespace

std::uint32_t FskFlagBits(std::uint16_t ms) {
  const double bits = kFskBaud * static_cast<double>(ms) / 1000.0;
  const auto flags = static_cast<std::uint32_t>(std::ceil(bits / 8.0));
  return 8 * std::max<std::uint32_t>(flags, 1);
}

Fsk9600Transmitter::Fsk9600Transmitter(std::int32_t modemType, int channel)
    : Transmitter(channel), pulses_(MakeFskPulseTable(FskPulse::kRaisedCosine, kFskLevel)) {}

void Fsk9600Transmitter::Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) {
  const Settings& s = cx.settings;
  const auto ch = static_cast<std::size_t>(channel_);
  TxPlan plan;
  plan.delayBits = FskFlagBits(s.TxDelay[ch]);
  plan.tailBits = FskFlagBits(s.TxTail[ch]);
  plan.fill = TxFill::kFlags;
  plan.flushUnit = TxFlushUnit::kSymbols;
  plan.flushLength = kFlushSymbols;
  plan.framing = cx.FramingOf(channel_);
  if (stages_.Starting()) StartFskShaper(shaper_, s.EffectiveTxRate);
  auto level = [&] {
    const TxBit given = stages_.NextBit(plan, next);
    if (given.line) return SendLevel(scrambler_, sign_, given.bit ? 1 : -1);
    return ScrambleNrzi(scrambler_, sign_, given.bit);
  };
  for (int i = 0; i < count; ++i) out[i] = NextFskSample(shaper_, pulses_, level);
}

}  // namespace tw
