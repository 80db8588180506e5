// FSK-9600: scrambled baseband FSK for an FM radio's data port, the modem
// type's receive side behind RunDemodulator for kModemFsk9600 (its
// transmitter is Fsk9600Transmitter).
//
// Receive: the channel's low-pass (LPF, LPFTap), then the main receiver and
// NRRcvrPairs pairs of receivers slicing above and below it, each feeding the
// shared descrambler and deframer; the main one votes carrier detect and, with
// BitRecovery, retries its failed frames.
#pragma once

#include <cstdint>

#include "modem/ax25_demod.h"
#include "modem/fsk9600_demod.h"
#include "modem/receiver.h"

namespace tw {

struct Modem;

// How receiver `receiver` of a channel slices at `rate` samples per second
// with `pairs` pairs of additional receivers and the DCD threshold setting.
FskSlicer FskSlicerFor(int receiver, int pairs, double rate, std::uint16_t dcdThreshold);

class Fsk9600Receiver final : public ModemReceiver {
 public:
  void Receive(Modem& modem, int channel, float* samples) override;
  // The low-pass history and the slicers of the receivers.
  FskChannelRx Rx{};
};

// The channel's receive chain over one block (the first kDemodBlock of
// `samples`, raw PCM values): Fsk9600Receiver's, then returns the block's
// new frames.
ReceivedBlock DemodulateFsk9600(Modem& m, int channel, float* samples);

}  // namespace tw
