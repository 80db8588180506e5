// The modems as the station sees them: one demodulator and one modulator per
// modem type behind two calls, and the record they work on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/modem_type.h"
#include "base/settings.h"
#include "modem/ax25_demod.h"
#include "modem/ax25_mod.h"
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

// The channel's modulator: `count` transmit samples (within about -1..1),
// taking the frames of the transmission from `next`.
void RunModulator(Modem& modem, int channel, float* out, int count, TxFrameSource next);

}  // namespace tw
