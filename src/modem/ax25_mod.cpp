/*
 * Produces the transmit waveform block by block, each block using a plan built from the channel's
 * current settings. The band-pass pulls raw samples one at a time; each advances a carrier and a
 * symbol phase, and when the symbol phase passes π one bit is drawn from the stage machine.
 * Phases, scrambler and amplitude persist between calls, so consecutive blocks join without a
 * break.
 */
#include "modem/ax25_mod.h"

#include <cmath>

namespace tw {

namespace {

constexpr double kTwoPi = 6.283185307179586476925286766559;
constexpr double kPi = 3.1415926535897932384626433832795;

}  // namespace

std::uint32_t ModemBits(std::uint16_t modemRate, std::uint16_t ms) {
  return static_cast<std::uint32_t>(std::nearbyint(modemRate * static_cast<double>(ms) / 1000.0));
}

TxPlan VeltaTransmitter::PlanOf(const TxContext& cx) const {
  const Settings& s = cx.settings;
  const auto ch = static_cast<std::size_t>(channel_);
  TxPlan plan;
  // TXDelay and TXTail count bits at ModemRate, a quarter of the symbol rate.
  plan.delayBits = ModemBits(s.TxModemRate[ch], s.TxDelay[ch]);
  plan.tailBits = ModemBits(s.TxModemRate[ch], s.TxTail[ch]);
  plan.fill = TxFill::kZeros;
  plan.flushUnit = TxFlushUnit::kSamples;
  plan.flushLength = kTxBandPassTaps;
  plan.framing = cx.FramingOf(channel_);
  return plan;
}

void VeltaTransmitter::Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) {
  const TxPlan plan = PlanOf(cx);
  bandPass_.Run(
      cx.filters.TxBandPassCoef[static_cast<std::size_t>(channel_)].data(), out, count,
      [this] { return stages_.Starting(); }, [&] { return NextSample(cx, plan, next); });
}

float VeltaTransmitter::NextSample(const TxContext& cx, const TxPlan& plan, TxFrameSource next) {
  const Settings& s = cx.settings;
  const double rate = s.EffectiveTxRate;
  const double dPhi = kTwoPi * s.TxFreq[static_cast<std::size_t>(channel_)] / rate;
  // A symbol spans π, so symbols run at four times TxModemRate: 2400 at 48000 samples/s gives π/5,
  // five samples per symbol.
  const double dTheta = 4.0 * s.TxModemRate[static_cast<std::size_t>(channel_)] * kPi / rate;
  VeltaTxState& v = state_;

  // Uses the phase before it advances. With sign +1 amp swings from +1 towards -1; the next
  // reversal flips sign, so -cos starts near -1 and carries on from there. Without a reversal amp
  // holds.
  if (v.reversing == 1)
    v.amp = static_cast<float>(std::cos(static_cast<double>(v.symPhase)) * v.sign);
  v.carrierPhase = static_cast<float>(v.carrierPhase + dPhi);
  if (v.carrierPhase > kTwoPi) v.carrierPhase = static_cast<float>(v.carrierPhase - kTwoPi);
  v.symPhase = static_cast<float>(v.symPhase + dTheta);
  // Subtracting π rather than zeroing keeps the overshoot, so fractional symbol lengths do not
  // drift.
  if (v.symPhase > kPi) {
    v.symPhase = static_cast<float>(v.symPhase - kPi);
    const TxBit given = stages_.NextBit(plan, next);
    auto bit = static_cast<std::uint32_t>(given.bit);
    v.bit = static_cast<std::uint8_t>(bit);
    std::uint32_t& reg = v.scrambler;
    // A line bit goes out as BPSK sends IL2P, a 0 reversing the phase: the
    // scrambler's input is the one that makes its output the bit.
    if (given.line) bit = (bit ^ (reg >> 16) ^ (reg >> 11)) & 1u;
    // Before the shift, bits 16 and 11 are the outputs of 17 and 12 symbols ago.
    const std::uint32_t scrambled = (bit ^ (reg >> 16) ^ (reg >> 11)) & 1u;
    reg = (reg << 1) | scrambled;
    if (scrambled == 0) {
      v.sign = static_cast<std::int8_t>(-v.sign);
      v.reversing = 1;
    } else {
      v.reversing = 0;
    }
  }
  stages_.CountSample(plan);
  return static_cast<float>(std::sin(static_cast<double>(v.carrierPhase)) * v.amp);
}

}  // namespace tw
