/*
 * Cuts the byte streams of KISS hosts into frames, queues them per channel and tells the hosts
 * which ones went out. Data runs from KissClientRead through KissDecodeFrame into KissTxQueue; at
 * a transmit grant KissHandOverAtGrant moves it to the link layer's TxQueue, and KissSendAcks
 * answers once it has left there. An acknowledgement moves in step with its frame, from
 * KissAckPending to KissAckReady, and is matched to it by comparing whole frames. The clients and
 * queues live in HostContext, so these functions keep no state of their own.
 */
#include "host/kiss_mode.h"

#include <algorithm>
#include <string>

#include "host/host_context.h"

namespace tw {

namespace {

// The pointer leads into the KissClients vector, so adding or removing a client can invalidate it;
// look it up again rather than store it.
KissClient* FindClient(HostContext& st, int handle) {
  for (KissClient& c : st.kiss.KissClients) {
    if (c.handle == handle) return &c;
  }
  return nullptr;
}

void AppendFcs(Frame& frame) {
  // The FCS is computed before its own bytes are appended, low byte first: 0x1234 is stored as 34
  // 12.
  const std::uint16_t fcs = ComputeFcs(ByteView(frame), frame.size());
  frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
}

std::string ClientName(int handle) { return "KISS client " + std::to_string(handle); }

void NoticeDrop(HostContext& st, int handle, HostDrop cause, const std::string& text) {
  if (KissClient* c = FindClient(st, handle)) NoticeHostDrop(st, c->noticed, cause, text);
}

// False when the frame is not queued.
bool QueueHostFrame(HostContext& st, int handle, int channel, Frame frame) {
  KissClient* c = FindClient(st, handle);
  HostDropsNoticed none = 0xFF;  // no client entry: nobody to tell
  if (!AdmitHostFrame(st, c ? c->noticed : none, ClientName(handle), channel, frame)) return false;
  auto& queue = st.kiss.KissTxQueue[channel];
  // A refusal here returns false just like one from AdmitHostFrame, so the caller records no
  // acknowledgement for the frame.
  if (st.settings.KISSOptimization[channel] && !KissOptimizeCheck(frame, queue)) return false;
  queue.push_back(std::move(frame));
  return true;
}

bool Contains(const std::deque<Frame>& frames, const Frame& frame) {
  return std::find(frames.begin(), frames.end(), frame) != frames.end();
}

// A command byte can name channels 1 to 16. KissDecodeFrame relies on this check before it indexes
// the per-channel queues.
bool ChannelAvailable(const HostContext& st, int channel) {
  return channel == 1 || (channel == 2 && st.settings.DualChan);
}

void NoticeNoSuchPort(HostContext& st, int handle, int channel) {
  const std::string port = std::to_string(channel - 1);
  NoticeDrop(st, handle, HostDrop::NoSuchPort,
             ClientName(handle) + " sent a frame for port " + port +
                 (channel == 2 ? " (channel B), which is off while DualChan is 0; dropped"
                               : ", which does not exist; dropped"));
}

void SendToEveryClient(HostContext& st, const std::vector<std::uint8_t>& bytes) {
  if (!st.platform.kissServer || bytes.empty()) return;
  // The adapter never calls back into the station from Send, so the table
  // stays as it is while we walk it.
  for (const KissClient& c : st.kiss.KissClients) {
    st.platform.kissServer->Send(c.handle, bytes.data(), bytes.size());
  }
}

}  // namespace

// Only the tables are emptied; connections are not closed here.
void KissInit(HostContext& st) {
  st.kiss.KissClients.clear();
  for (int ch = 1; ch <= kChannels; ++ch) {
    st.kiss.KissTxQueue[ch].clear();
    st.kiss.KissAckPending[ch].clear();
    st.kiss.KissAckReady[ch].clear();
  }
}

void KissDone(HostContext& st) {
  KissInit(st);
  st.kiss.KissClients.shrink_to_fit();
}

void KissClientConnect(HostContext& st, int handle) {
  // A repeated connect for a known handle keeps the bytes already buffered and the notices already
  // given.
  if (FindClient(st, handle)) return;
  st.kiss.KissClients.push_back(KissClient{handle, {}, 0});
}

// Frames this host has queued stay queued; their acknowledgements are skipped in KissSendAcks,
// where the handle is no longer found.
void KissClientDisconnect(HostContext& st, int handle) {
  auto& clients = st.kiss.KissClients;
  clients.erase(std::remove_if(clients.begin(), clients.end(),
                               [handle](const KissClient& c) { return c.handle == handle; }),
                clients.end());
}

void KissClientRead(HostContext& st, int handle, const std::uint8_t* data, std::size_t size) {
  KissClient* client = FindClient(st, handle);
  if (!client || size == 0) return;
  std::vector<std::uint8_t>& buf = client->buffer;
  buf.insert(buf.end(), data, data + size);
  std::size_t start = 0;
  // With C0 00 41 C0 42 in the buffer, the first FEND closes nothing, the second hands over 00 41,
  // and 42 stays for the next read. Empty stretches between FENDs are skipped.
  for (std::size_t i = 0; i < buf.size(); ++i) {
    if (buf[i] != kFend) continue;
    if (i > start) {
      KissDecodeFrame(st, handle, std::vector<std::uint8_t>(buf.begin() + start, buf.begin() + i));
    }
    start = i + 1;
  }
  buf.erase(buf.begin(), buf.begin() + start);
  // What is left holds no FEND, so this measures one unfinished frame: 65535 bytes may wait, one
  // more ends the connection.
  if (buf.size() > kKissBufferLimit) {
    buf.clear();
    buf.shrink_to_fit();
    if (st.platform.kissServer) st.platform.kissServer->Disconnect(handle);
  }
}

void KissDecodeFrame(HostContext& st, int handle, const std::vector<std::uint8_t>& frame) {
  if (frame.size() < 2) return;
  // TFEND pairs first, then TFESC pairs; a FESC before any other byte stays.
  const std::vector<std::uint8_t> body = KissUnescape(frame);
  // Unescaping can shorten the frame below the minimum: DB DC passes the first check but becomes
  // the single byte C0.
  if (body.size() < 2) return;
  const std::uint8_t command = body[0];
  // The high nibble is the port, the low one the code: 0x1C means channel 2, code 0x0C.
  const int channel = (command >> 4) + 1;
  const std::uint8_t code = command & 0x0F;
  if (!ChannelAvailable(st, channel)) {
    // Only commands that carry a frame are reported; parameter commands for such a port are
    // dropped without a notice.
    if (code == kKissCodeData || code == kKissCodeAckData) NoticeNoSuchPort(st, handle, channel);
    return;
  }
  if (code == kKissCodeData) {
    Frame ax25(body.begin() + 1, body.end());
    AppendFcs(ax25);
    QueueHostFrame(st, handle, channel, std::move(ax25));
  } else if (code == kKissCodeAckData) {
    // The two identifier bytes must be present before body[1] and body[2] are read.
    if (body.size() - 1 < 2) return;
    Frame ax25(body.begin() + 3, body.end());
    AppendFcs(ax25);
    // A frame that is not queued is never sent, so it is never acknowledged.
    KissAck ack{handle, KissAckId{body[1], body[2]}, ax25};
    // The ack already holds its own copy of the frame, FCS included, so ax25 can be moved into the
    // queue.
    if (QueueHostFrame(st, handle, channel, std::move(ax25)))
      st.kiss.KissAckPending[channel].push_back(std::move(ack));
  }
  // Parameter commands (TX delay, persistence, slot time, tail, duplex,
  // hardware, return) are accepted and ignored: the settings rule the channel.
}

void KissSendToAll(HostContext& st, int channel, const Frame& frame) {
  if (st.kiss.KissClients.empty()) return;
  SendToEveryClient(st, KissEncodeFrame(channel, frame));
}

void KissSendAcks(HostContext& st, int channel) {
  if (channel < 1 || channel > 4) return;
  auto& ready = st.kiss.KissAckReady[channel];
  if (ready.empty()) return;
  // Frames still waiting in the transmit queue have not gone out (the output
  // could not open); their acknowledgements wait for the next transmission.
  const auto& waiting = st.link.l2.TxQueue[channel];
  std::deque<KissAck> held;
  std::vector<std::pair<int, std::deque<KissAckId>>> byClient;
  for (KissAck& ack : ready) {
    if (Contains(waiting, ack.frame)) {
      held.push_back(std::move(ack));
      continue;
    }
    // A linear search groups the identifiers by host and keeps them in the order they became
    // ready.
    auto it = std::find_if(byClient.begin(), byClient.end(),
                           [&](const auto& entry) { return entry.first == ack.handle; });
    if (it == byClient.end()) it = byClient.insert(byClient.end(), {ack.handle, {}});
    it->second.push_back(ack.id);
  }
  // Stored before the server check, so with no server the entries that are not held are discarded
  // instead of piling up.
  ready = std::move(held);
  if (!st.platform.kissServer) return;
  for (const auto& [handle, ids] : byClient) {
    if (!FindClient(st, handle)) continue;  // the host has gone
    const std::vector<std::uint8_t> message = KissEncodeAcks(channel, ids);
    st.platform.kissServer->Send(handle, message.data(), message.size());
  }
}

void KissFrameNotSent(HostContext& st, int channel, const Frame& frame) {
  if (channel < 1 || channel > 4) return;
  auto& ready = st.kiss.KissAckReady[channel];
  const auto it = std::find_if(ready.begin(), ready.end(),
                               [&](const KissAck& ack) { return ack.frame == frame; });
  // Only the first match goes: if the same frame was handed over twice, the other entry can still
  // be acknowledged.
  if (it != ready.end()) ready.erase(it);
}

void KissHandOverAtGrant(HostContext& st, int channel) {
  if (channel < 1 || channel > 4 || !st.settings.KissServer) return;
  const bool share = st.settings.ShareHostFrames;
  // Runs before the host frames join TxQueue below; otherwise they would be sent back to the KISS
  // hosts as well.
  if (share) {
    for (const Frame& f : st.link.l2.TxQueue[channel]) KissSendToAll(st, channel, f);
  }
  auto& hostFrames = st.kiss.KissTxQueue[channel];
  for (Frame& f : hostFrames) {
    // The raw copy must go out before the move on the next line, which gives the frame's contents
    // away.
    if (share && st.settings.AgwServer) AgwSendRaw(st, channel, f);
    st.link.l2.TxQueue[channel].push_back(std::move(f));
  }
  hostFrames.clear();
  // Only frames handed over now count; one that optimisation removed from the
  // queue after it was queued goes unacknowledged.
  auto& pending = st.kiss.KissAckPending[channel];
  auto& ready = st.kiss.KissAckReady[channel];
  const auto& queued = st.link.l2.TxQueue[channel];
  for (KissAck& ack : pending)
    if (Contains(queued, ack.frame)) ready.push_back(std::move(ack));
  pending.clear();
}

}  // namespace tw
