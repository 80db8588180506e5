// The modems as the station sees them: one demodulator and one transmitter
// per modem type behind a few calls, and the record they work on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/ax25_demod.h"
#include "modem/transmitter.h"
#include "modem/filter_design.h"
#include "modem/fx25.h"
#include "modem/il2p.h"

namespace tw {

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
