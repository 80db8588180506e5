// The AFSK transmitter ("AFSK-1200", "AFSK-300"): the stage machine's bits,
// TxDelay and TxTail of flags, NRZI-coded into a continuous-phase tone
// switching between mark and space, through the transmit band-pass.
#pragma once

#include <cstdint>

#include "modem/afsk_mod.h"
#include "modem/transmitter.h"

namespace tw {

class AfskTransmitter : public Transmitter {
 public:
  AfskTransmitter(std::int32_t modemType, int channel) : Transmitter(channel), type_(modemType) {}

  void Modulate(const TxContext& cx, float* out, int count, TxFrameSource next) override;

  const AfskTxState& State() const { return tone_; }

 private:
  float NextSample(const AfskTones& tones, const TxPlan& plan, TxFrameSource next);

  std::int32_t type_;
  AfskTxState tone_;
  TxBandPass bandPass_;
};

}  // namespace tw
