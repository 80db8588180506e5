// The one place where a channel's modem type picks its demodulator and
// modulator.
//
// A new modem type plugs in here and nowhere above: its demodulator runs its
// own filters and detectors over the block and feeds its bit decisions (with
// their margins) to the shared deframer (ProcessBits or ProcessBitsRecovering,
// which descramble, deframe, check and collect frames without duplicates),
// then returns TakeNewFrames; its modulator writes a block of samples from the
// frames `next` gives. Add a case to each switch, a name to the Modem
// dialog's list and a preset; the receive and transmit cycles stay as they are.
#include "modem/modem.h"

#include "modem/afsk_channel.h"
#include "modem/fsk9600.h"

namespace tw {

ReceivedBlock RunDemodulator(Modem& modem, int channel, float* samples) {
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

void RunModulator(Modem& modem, int channel, float* out, int count, TxFrameSource next) {
  switch (modem.settings.ModemType[static_cast<std::size_t>(channel)]) {
    case kModemAfsk1200:
    case kModemAfsk300:
      ModulateAfskBlock(modem, channel, out, count, next);
      return;
    case kModemFsk9600:
      ModulateFsk9600(modem, channel, out, count, next);
      return;
    case kModemVelta9600:
    default:
      ModulateBlock(modem, channel, out, count, next);
      return;
  }
}

}  // namespace tw
