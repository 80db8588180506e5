// KISS host server.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"

namespace tw {

struct Station;

struct KissState {};

void KissInit(Station& st);
void KissDone(Station& st);
void KissClientConnect(Station& st, int handle);
void KissClientDisconnect(Station& st, int handle);
void KissClientRead(Station& st, int handle, const std::uint8_t* data, std::size_t size);
// Sends one frame (with FCS) to every connected KISS host.
void KissSendToAll(Station& st, int channel, const Frame& frame);
void KissSendAcks(Station& st, int channel);

}  // namespace tw
