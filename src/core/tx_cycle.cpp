/*
 * The three transmit functions return at once, leaving the station untouched.
 */
#include "core/tx_cycle.h"

#include "core/station.h"

namespace tw {

void StartTransmit(Station&, int) {}
void HandleOutputDone(Station&, int) {}
void StopTransmit(Station&, int) {}

}  // namespace tw
