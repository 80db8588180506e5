// The one place where a channel's modem type picks its demodulator, and where
// the station reaches the channel's transmitter.
//
// A new modem type plugs in here and nowhere above: its demodulator runs its
// own filters and detectors over the block and feeds its bit decisions (with
// their margins) to the shared deframer (ProcessBits or ProcessBitsRecovering,
// which descramble, deframe, check and collect frames without duplicates),
// then returns TakeNewFrames; add a case to the switch. Its transmitter is a
// class of its own deriving from Transmitter (transmitter.h), which asks the
// shared stage machine (TxStageMachine) for each bit and writes the samples;
// add its row to the transmitter table in transmitter.cpp. Then a row in the
// type table (base/modem_type.h) with the name for the Modem dialog's list
// and a preset; the receive and transmit cycles stay as they are.
#include "modem/modem.h"

#include <cmath>

#include "modem/afsk_channel.h"
#include "modem/ax25_demod.h"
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
  MeasureLevelBlock(modem.demod.InputLevel[ch], samples, kDemodBlock, mark, space,
                    s.EffectiveRxRate, window);
}

}  // namespace

ReceivedBlock RunDemodulator(Modem& modem, int channel, float* samples) {
  MeasureLevel(modem, channel, samples);
  switch (modem.settings.ModemType[static_cast<std::size_t>(channel)]) {
    case kModemAfsk1200:
    case kModemAfsk300:
      return DemodulateAfskChannel(modem, channel, samples);
    case kModemFsk9600:
      return DemodulateFsk9600(modem, channel, samples);
    case kModemVelta9600:
    default:
      return DemodulateChannel(modem, channel, samples);
  }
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
