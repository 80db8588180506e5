#include "modem/afsk_transmitter.h"

namespace tw {

namespace {

AfskTones TonesOf(const TxContext& cx, std::int32_t modemType, int channel) {
  const Settings& s = cx.settings;
  const ModemTypeInfo* type = ModemTypeOf(modemType);
  const double centre = s.TxFreq[static_cast<std::size_t>(channel)];
  AfskTones t;
  t.mark = centre + type->markOffset;
  t.space = centre + type->spaceOffset;
  t.baud = type->bitRate;
  t.rate = s.EffectiveTxRate;
  // Headroom for the band-pass's ripple.
  t.markAmp = t.spaceAmp = 0.9f;
  return t;
}

TxPlan PlanOf(const TxContext& cx, const AfskTones& tones, int channel) {
  const Settings& s = cx.settings;
  const auto ch = static_cast<std::size_t>(channel);
  TxPlan plan;
  plan.delayBits = AfskFlagBits(tones.baud, s.TxDelay[ch]);
  plan.tailBits = AfskFlagBits(tones.baud, s.TxTail[ch]);
  // Flags go on while the band-pass empties.
  plan.fill = TxFill::kFlags;
  plan.flushUnit = TxFlushUnit::kSamples;
  plan.flushLength = kTxBandPassTaps;
  plan.framing = cx.FramingOf(channel);
  return plan;
}

}  // namespace

float AfskTransmitter::NextSample(const AfskTones& tones, const TxPlan& plan, TxFrameSource next) {
  if (stages_.Starting()) tone_.bitClock = 1.0;  // the first bit starts now
  const float y = AfskSample(tone_, tones, [&] {
    const TxBit given = stages_.NextBit(plan, next);
    // A line bit is the tone itself (1 mark): keep the tone when it is already that one.
    if (given.line) return given.bit == tone_.tone ? 1 : 0;
    return given.bit;
  });
  stages_.CountSample(plan);
  return y;
}

void AfskTransmitter::Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) {
  const AfskTones tones = TonesOf(cx, type_, channel_);
  const TxPlan plan = PlanOf(cx, tones, channel_);
  bandPass_.Run(
      cx.filters.TxBandPassCoef[static_cast<std::size_t>(channel_)].data(), out, count,
      [this] { return stages_.Starting(); }, [&] { return NextSample(tones, plan, next); });
}

}  // namespace tw
