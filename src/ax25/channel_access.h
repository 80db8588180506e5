// Channel access: carrier sense, persistence and the transmit grant.
#pragma once

#include <deque>

#include "ax25/ax25.h"

namespace tw {

struct Station;

struct ChannelAccessState {};

// Per-block entry: `samples` samples of time have passed on the channel.
void ChannelAccess(Station& st, int channel, int samples);
// KISS optimisation: false when `frame` is to be dropped; may remove frames from `queue`.
bool KissOptimizeCheck(const Frame& frame, std::deque<Frame>& queue);

}  // namespace tw
