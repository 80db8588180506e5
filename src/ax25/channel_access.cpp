#include "ax25/channel_access.h"

#include "core/station.h"

namespace tw {

void ChannelAccess(Station&, int, int) {}
bool KissOptimizeCheck(const Frame&, std::deque<Frame>&) { return true; }

}  // namespace tw
