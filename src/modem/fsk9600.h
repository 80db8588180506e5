// FSK-9600: scrambled baseband FSK for an FM radio's data port, the modem
// type behind RunDemodulator and RunModulator for kModemFsk9600.
//
// Receive: the channel's low-pass (LPF, LPFTap), then the main receiver and
// NRRcvrPairs pairs of receivers slicing above and below it, each feeding the
// shared descrambler and deframer; the main one votes carrier detect and, with
// BitRecovery, retries its failed frames. Transmit: the frame sender's bits
// scrambled and NRZI-coded into raised-cosine pulses, opened by TxDelay and
// closed by TxTail milliseconds of flags.
#pragma once

#include <cstdint>

#include "modem/ax25_demod.h"
#include "modem/ax25_mod.h"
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

// `count` transmit samples of the channel from the frames `next` gives.
void ModulateFsk9600(Modem& m, int channel, float* out, int count, TxFrameSource next);

// Bits of `ms` milliseconds of flags at 9600 bit/s, in whole flags (at least one).
std::uint32_t FskFlagBits(std::uint16_t ms);

}  // namespace tw
