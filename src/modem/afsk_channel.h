// The AFSK modem types of a channel ("AFSK-1200", "AFSK-300") behind the
// modem dispatch: the receivers made from the channel's settings and their
// bits through the shared deframer (the transmitter is AfskTransmitter).
#pragma once

#include "modem/afsk_demod.h"
#include "modem/modem.h"
#include "modem/receiver.h"

namespace tw {

// Whether the modem type is one of the AFSK types.
bool IsAfskModemType(int modemType);

// The channel's receivers over one block: the first kDemodBlock of `samples`
// (raw PCM values). Returns the block's new frames and the carrier state.
//
// AFSK-1200: one front end per emphasis variant whose main slicer is
// receiver 0; each pair of additional receivers adds two more ways to
// decide: pair 1 a slicer that weighs both tones alike and a frequency
// discriminator, pair k > 1 slicers for a twist of +-2(k-1) dB.
// AFSK-300: the receivers listen RcvrShift apart around RXFreq, as the
// additional receivers do for VELTA-9600, each with its own front end.
class AfskReceiver final : public ModemReceiver {
 public:
  void Receive(Modem& modem, int channel, float* samples) override;
  // The front ends and slicers, made from the channel's settings when it
  // first runs AFSK, and again when what they are made from changes.
  AfskReceiverSet Set;
};

// AfskReceiver's block, then the block's new frames.
ReceivedBlock DemodulateAfskChannel(Modem& modem, int channel, float* samples);

}  // namespace tw
