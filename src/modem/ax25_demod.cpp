#include "modem/ax25_demod.h"

#include "core/station.h"

namespace tw {

void Demodulate(Station&, int, int, float*, bool) {}

}  // namespace tw
