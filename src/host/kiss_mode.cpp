#include "host/kiss_mode.h"

#include "core/station.h"

namespace tw {

void KissInit(Station&) {}
void KissDone(Station&) {}
void KissClientConnect(Station&, int) {}
void KissClientDisconnect(Station&, int) {}
void KissClientRead(Station&, int, const std::uint8_t*, std::size_t) {}
void KissDecodeFrame(Station&, const std::vector<std::uint8_t>&) {}
void KissSendToAll(Station&, int, const Frame&) {}
void KissSendAcks(Station&, int) {}
void KissHandOverAtGrant(Station&, int) {}

}  // namespace tw
