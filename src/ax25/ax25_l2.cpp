#include "ax25/ax25_l2.h"

#include "core/station.h"

namespace tw {

void LinkLayerInit(Station&) {}
void LinkLayerDone(Station&) {}
void DispatchReceivedFrame(Station&, int, const Frame&, const std::string&) {}
void PrepareLinkFrames(Station&, int, int) {}
void LinkTimerTick(Station&) {}

}  // namespace tw
