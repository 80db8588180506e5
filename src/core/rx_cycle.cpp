/*
 * HandleInputBuffer returns at once and leaves the station untouched.
 */
#include "core/rx_cycle.h"

#include "core/station.h"

namespace tw {

void HandleInputBuffer(Station&, int) {}

}  // namespace tw
