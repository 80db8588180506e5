#include "ax25/monitor.h"

#include "core/station.h"

namespace tw {

void AddMonitorLine(Station&, int, const Frame&, bool, int, const std::string&) {}

}  // namespace tw
