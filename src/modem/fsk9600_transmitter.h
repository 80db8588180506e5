// The FSK-9600 transmitter: the stage machine's bits, TxDelay and TxTail of
// flags, scrambled (1 + x^12 + x^17) and NRZI-coded into raised-cosine
// pulses for an FM radio's data port. It runs no band-pass: the pulse is
// the shaping, and the flush lets the shaper's span empty.
#pragma once

#include <cstdint>

#include "modem/fsk9600_mod.h"
#include "modem/transmitter.h"

namespace tw {

class Fsk9600Transmitter : public Transmitter {
 public:
  Fsk9600Transmitter(std::int32_t modemType, int channel);

  void Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) override;

 private:
  FskPulseTable pulses_;
  FskShaper shaper_;
  std::uint32_t scrambler_ = 0;
  int sign_ = 1;
};

// Bits of `ms` milliseconds of flags at 9600 bit/s, in whole flags (at least one).
std::uint32_t FskFlagBits(std::uint16_t ms);

}  // namespace tw
