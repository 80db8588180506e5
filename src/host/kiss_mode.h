// KISS host server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "base/channels.h"
#include "ax25/ax25.h"
#include "host/host_notice.h"
#include "host/kiss_frame.h"

namespace tw {

struct HostContext;

// One connected KISS host.
struct KissClient {
  int handle = -1;
  // Bytes received and not yet closed by a FEND.
  std::vector<std::uint8_t> buffer;
  HostDropsNoticed noticed = 0;  // drop causes this host has been told of
};

// Receive buffer limit: more than this after all frames are taken out ends
// the connection.
inline constexpr std::size_t kKissBufferLimit = 65535;

// A frame sent with the acknowledgement command: its identifier goes back to
// the host that sent it once the frame has gone out.
struct KissAck {
  int handle = -1;
  KissAckId id{};
  Frame frame;  // with its FCS, as queued
};

struct KissState {
  // In order of connection.
  std::vector<KissClient> KissClients;
  // Per channel 1..4. Host frames with their FCS, waiting for
  // the next transmit grant of the channel.
  PerChannel<std::deque<Frame>> KissTxQueue;
  // Command-12 frames queued and not yet handed to the transmitter.
  PerChannel<std::deque<KissAck>> KissAckPending;
  // Handed over: acknowledged once the transmitter has sent them and is idle.
  PerChannel<std::deque<KissAck>> KissAckReady;
};

void KissInit(HostContext& st);
void KissDone(HostContext& st);
void KissClientConnect(HostContext& st, int handle);
// Disconnect or socket error.
void KissClientDisconnect(HostContext& st, int handle);
void KissClientRead(HostContext& st, int handle, const std::uint8_t* data, std::size_t size);
// Decodes and queues one frame taken from between FENDs, sent by `handle`
// (which is told once per cause when its frames are dropped).
void KissDecodeFrame(HostContext& st, int handle, const std::vector<std::uint8_t>& frame);
// Sends one frame (with FCS) to every connected KISS host.
void KissSendToAll(HostContext& st, int channel, const Frame& frame);
// Called when the channel's transmitter is idle: every handed-over frame that
// has left it (it no longer waits in TxQueue) is acknowledged to the host that
// sent it, several in one message; hosts gone meanwhile are skipped.
void KissSendAcks(HostContext& st, int channel);
// A handed-over frame was cut off before it had gone out: it is never
// acknowledged (one acknowledgement per such frame is dropped).
void KissFrameNotSent(HostContext& st, int channel, const Frame& frame);
// Hand-over at a transmit grant of `channel` (when the KISS server is on):
// KissTxQueue frames go into TxQueue, pending identifiers become ready. With
// ShareHostFrames, TxQueue frames also go to the KISS hosts and KissTxQueue
// frames as raw copies to AGWPE hosts (when that server is on) first; without
// it no host hears another host's transmission as if it had been received.
void KissHandOverAtGrant(HostContext& st, int channel);

}  // namespace tw
