// The modems as the station sees them: one demodulator and one transmitter
// per modem type behind a few calls, and the record they work on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/carrier_sense.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/transmitter.h"
#include "modem/filter_design.h"
#include "modem/fx25.h"
#include "modem/il2p.h"

namespace tw {

// The receivers' state (ax25_demod.h) and what they give for a block: only
// the modems and the receive cycle look inside.
struct DemodState;
struct ReceivedBlock;

// Owns the receivers' state without showing it to the layers above.
struct DemodStateDelete {
  void operator()(DemodState* demod) const;
};
using DemodStateHolder = std::unique_ptr<DemodState, DemodStateDelete>;
DemodStateHolder MakeDemodState();

// What the modems work on: the settings they read, the channels' filters and
// the demodulator and modulator state. The station holds one over its own
// records.
struct Modem {
  const Settings& settings;
  FilterBank& filters;
  DemodState& demod;
  ModState& mod;
  // The Reed-Solomon codes of FX.25, for sending and receiving.
  const Fx25Codecs& fx25;
  // And those of IL2P.
  const Il2pCodecs& il2p;
};

// The channel's demodulator over one block (the first kDemodBlock samples,
// raw PCM values).
ReceivedBlock RunDemodulator(Modem& modem, int channel, float* samples);

// Carrier detect of the channels' receivers, as channel access asks it.
CarrierSense CarrierSenseOf(const DemodState& demod);

// What the channel's transmitters read.
inline TxContext TxContextOf(const Modem& modem) {
  return {modem.settings, modem.filters, modem.fx25, modem.il2p};
}

// Starts a transmission on the channel's transmitter of its modem type.
void StartModulator(Modem& modem, int channel);
// The channel's transmitter: `count` transmit samples (within about -1..1),
// taking the frames of the transmission from `next`.
void RunModulator(Modem& modem, int channel, float* out, int count, TxFrameSource next);
// Whether the channel's transmission has written its last sample.
bool ModulatorDone(const Modem& modem, int channel);

}  // namespace tw
