// Transmit buffer cycle: PTT, output buffers filled by the modulator, end of transmission.
#pragma once

namespace tw {

struct Station;

void StartTransmit(Station& st, int channel);
void HandleOutputDone(Station& st, int handle);
void StopTransmit(Station& st, int channel);

}  // namespace tw
