// The one place where a channel's modem type picks its receiver, and where
// the station reaches the channel's transmitter. How a new type plugs in is
// said in receiver.h.
#include "modem/modem.h"

#include <cmath>

#include "modem/afsk_channel.h"
#include "modem/ax25_demod.h"
#include "modem/frame_collector.h"
#include "modem/fsk9600.h"
#include "modem/transmitter.h"

namespace tw {

namespace {

// Bits of one tone a tone's window spans.
constexpr double kToneWindowBits = 4.0;

// The level of every block, with the two tones of an AFSK type.
void MeasureLevel(Modem& modem, int channel, const float* samples) {
  const Settings& s = modem.settings;
  const auto ch = static_cast<std::size_t>(channel);
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  const bool twoTones = type && type->markOffset != type->spaceOffset;
  const double mark = twoTones ? s.RXFreq[ch] + type->markOffset : 0.0;
  const double space = twoTones ? s.RXFreq[ch] + type->spaceOffset : 0.0;
  const int window =
      twoTones ? static_cast<int>(std::lround(kToneWindowBits * s.EffectiveRxRate / type->bitRate))
               : kDemodBlock;
  MeasureLevelBlock(CollectorOf(modem, channel).InputLevel, samples, kDemodBlock, mark, space,
                    s.EffectiveRxRate, window);
}

}  // namespace

ReceivedBlock RunDemodulator(Modem& modem, int channel, float* samples) {
  if (!IsChannel(channel)) return {};
  MeasureLevel(modem, channel, samples);
  const int type = modem.settings.ModemType[static_cast<std::size_t>(channel)];
  ReceiverFor(modem.demod, channel, type).Receive(modem, channel, samples);
  return TakeNewFrames(modem, channel);
}

namespace {

bool ChannelBusy(const void* demod, int channel) {
  return CarrierBusy(*static_cast<const DemodState*>(demod), channel);
}

}  // namespace

void DemodStateDelete::operator()(DemodState* demod) const { delete demod; }

DemodStateHolder MakeDemodState() { return DemodStateHolder(new DemodState()); }

CarrierSense CarrierSenseOf(const DemodState& demod) { return {ChannelBusy, &demod}; }

void StartModulator(Modem& modem, int channel) {
  modem.mod.Start(channel, modem.settings.ModemType[static_cast<std::size_t>(channel)]);
}

void RunModulator(Modem& modem, int channel, float* out, int count, TxFrameSource next) {
  modem.mod.Modulate(TxContextOf(modem), channel,
                     modem.settings.ModemType[static_cast<std::size_t>(channel)], out, count, next);
}

bool ModulatorDone(const Modem& modem, int channel) { return modem.mod.Done(channel); }

}  // namespace tw
