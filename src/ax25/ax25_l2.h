// AX.25 connected mode: link records, sending, receive path, timers, session log.
#pragma once

#include <array>
#include <deque>
#include <string>

#include "ax25/ax25.h"

namespace tw {

struct Station;

struct LinkLayer {
  // Per-channel transmit queues, channels 1 to 4 (index 0 unused).
  std::array<std::deque<Frame>, 5> TxQueue;
};

void LinkLayerInit(Station& st);
void LinkLayerDone(Station& st);
// Entry of the receive path for every frame with a good FCS.
void DispatchReceivedFrame(Station& st, int channel, const Frame& frame, const std::string& tag);
// Moves a link's pending frames into the channel's transmit queue.
void PrepareLinkFrames(Station& st, int channel, int link);
// The 100 ms link-timer tick.
void LinkTimerTick(Station& st);

}  // namespace tw
