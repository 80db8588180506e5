// A channel's receiver: the modem type's own filters and detectors over a
// block of samples, which feed their bit decisions with margins, their
// carrier-detect votes and their tags into the channel's frame collector.
//
// How a modem type plugs in: a row in the type table (base/modem_type.h);
// a receiver class behind ModemReceiver with its maker in kReceiverMakers
// (receiver.cpp) and a transmitter class behind Transmitter with its maker
// in kTransmitterOf (transmitter.cpp), each at the row's index. That is
// three files to edit and the new classes' own; nothing above src/modem
// changes: the receive cycle runs whatever receiver the channel's type
// makes, and the frame collector, carrier detect and level meter are the
// same for every type.
#pragma once

#include <memory>

namespace tw {

struct Modem;

class ModemReceiver {
 public:
  virtual ~ModemReceiver() = default;
  // One block (the first kDemodBlock of `samples`, raw PCM values) of the
  // channel; the samples may be overwritten. The decisions go to the
  // channel's collector, which hands the block's frames on afterwards.
  virtual void Receive(Modem& modem, int channel, float* samples) = 0;
};

using ReceiverMaker = std::unique_ptr<ModemReceiver> (*)();

// The maker of the receiver of modem type `modemType` (that of VELTA-9600
// for a type this build does not know).
ReceiverMaker ReceiverMakerFor(int modemType);

}  // namespace tw
