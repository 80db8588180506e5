// AGWPE host server, with its monitor and raw copies.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

struct Station;

struct AgwState {};

void AgwInit(Station& st);
void AgwDone(Station& st);
void AgwClientConnect(Station& st, int handle);
void AgwClientRead(Station& st, int handle, const std::uint8_t* data, std::size_t size);
void AgwClientLost(Station& st, int handle);

// Notices to the host that owns a link. kind 0: our connect was answered;
// 1: a remote station's connect was accepted.
void AgwNotifyConnected(Station& st, int owner, int channel, int kind, const std::string& path);
void AgwNotifyDisconnected(Station& st, int owner, int channel, const std::string& path);
void AgwDeliverData(Station& st, int owner, int channel, std::uint8_t pid, const std::string& path,
                    const std::vector<std::uint8_t>& data);

// Copies for the hosts that asked for raw frames or monitor text; direction 0
// received, 1 transmitted.
void AgwSendRaw(Station& st, int channel, const Frame& frame);
void AgwSendMonitor(Station& st, int channel, int direction, const Frame& frame);

}  // namespace tw
