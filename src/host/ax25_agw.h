// AGWPE host server, with its monitor and raw copies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "host/agw_frame.h"
#include "host/host_notice.h"

namespace tw {

struct HostContext;

// One connected AGWPE host.
struct AgwClient {
  int handle = -1;
  // Bytes received that do not yet form a whole request.
  std::vector<std::uint8_t> buffer;
  bool monitor = false;  // receives monitor messages ("m")
  bool raw = false;      // receives raw copies of frames ("k")
  HostDropsNoticed noticed = 0;  // drop causes this host has been told of
};

struct AgwState {
  // In order of connection.
  std::vector<AgwClient> AgwClients;
};

void AgwInit(HostContext& st);
void AgwDone(HostContext& st);
void AgwClientConnect(HostContext& st, int handle);
void AgwClientRead(HostContext& st, int handle, const std::uint8_t* data, std::size_t size);
// Disconnect or socket error: drops the host's registrations and the links
// they cover, then its client entry.
void AgwClientLost(HostContext& st, int handle);

// Handles one complete request (header plus data) from `handle`.
void AgwDispatch(HostContext& st, int handle, const std::uint8_t* request, std::size_t size);
// Sends bytes to one host; nothing happens when there is no such connection.
void AgwSendToClient(HostContext& st, int handle, const std::vector<std::uint8_t>& bytes);

// Notices to the host that owns a link. kind 0: our connect was answered;
// 1: a remote station's connect was accepted.
void AgwNotifyConnected(HostContext& st, int owner, int channel, int kind, const std::string& path);
void AgwNotifyDisconnected(HostContext& st, int owner, int channel, const std::string& path);
// Cut into "D" messages of at most 250 bytes.
void AgwDeliverData(HostContext& st, int owner, int channel, std::uint8_t pid, const std::string& path,
                    const std::vector<std::uint8_t>& data);

// Copies for the hosts that asked for raw frames or monitor text; direction 0
// received, 1 transmitted. `frame` carries its two FCS bytes.
void AgwSendRaw(HostContext& st, int channel, const Frame& frame);
void AgwSendMonitor(HostContext& st, int channel, int direction, const Frame& frame,
                    bool extended = false);

}  // namespace tw
