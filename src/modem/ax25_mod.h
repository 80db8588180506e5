// HDLC framing and the VELTA-9600 modulator.
#pragma once

namespace tw {

struct Station;

struct ModState {};

// Writes `count` transmit samples (within about -1..1) of the channel.
void ModulateBlock(Station& st, int channel, float* out, int count);

}  // namespace tw
