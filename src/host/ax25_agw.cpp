/*
 * Turns the byte stream of each AGWPE host into requests, carries them out, and sends replies,
 * link notices, received data and raw or monitor copies back. Bytes gather in a client's buffer
 * until header and data are complete; AgwDispatch then decodes the request, finds its kind in a
 * table and calls the handler, which answers from station state or passes frames and link actions
 * to the link layer. Hosts are named by connection handle rather than by pointer, because an entry
 * can vanish while a request is being handled. AgwClientConnect must enter a host before its bytes
 * count, and AgwClientLost ends its links and removes it.
 */
#include "host/ax25_agw.h"

#include <algorithm>
#include <initializer_list>

#include "host/host_context.h"

namespace tw {

namespace {

// Data bytes per "D" message, the header not counted: 600 bytes go out as 250, 250 and 100.
constexpr std::size_t kDeliverPiece = 250;

// The pointer leads into the client vector, so it holds only until an entry is added or removed;
// look the handle up again after anything that may end a client. Null for an unknown handle.
AgwClient* FindClient(HostContext& st, int handle) {
  for (AgwClient& c : st.agw.AgwClients) {
    if (c.handle == handle) return &c;
  }
  return nullptr;
}

// Goes by the string's length, not by a terminator, so NUL bytes in the text, such as those ending
// the port list and the notices, are sent too.
std::vector<std::uint8_t> TextBytes(const std::string& text) {
  return std::vector<std::uint8_t>(text.begin(), text.end());
}

// "*** ..." notice text followed by CR and NUL.
std::vector<std::uint8_t> NoticeText(const char* lead, const std::string& call) {
  std::string t = lead + AgwStripSsidZero(call);
  t.push_back('\r');
  t.push_back('\0');
  return TextBytes(t);
}

// One decoded request. It holds copies and the sender's handle, so a handler can finish even when
// the client entry goes meanwhile.
struct Request {
  AgwHeader h;
  std::vector<std::uint8_t> data;
  int handle = -1;
  int channel = 0;  // port + 1; 256 for port 255, which names no channel
};

// Handlers index queues and settings by channel, so this test has to come before them; it also
// keeps out the 256 that port 255 yields.
bool IsRadioChannel(int channel) { return channel == 1 || channel == 2; }

// Port 0 and 255 always; port 1 only with the second channel on.
bool PortAccepted(const HostContext& st, std::uint8_t port) {
  // Port 255 passes so that kinds needing no channel, such as 'R' or 'X', are answered for it; the
  // others are stopped by IsRadioChannel.
  return port == 0 || port == 255 || (port == 1 && st.settings.DualChan);
}

std::string ClientName(int handle) { return "AGWPE client " + std::to_string(handle); }

// The bits for causes already told live in the client entry, so without an entry nothing is shown.
void NoticeDrop(HostContext& st, const Request& r, HostDrop cause, const std::string& text) {
  if (AgwClient* c = FindClient(st, r.handle)) NoticeHostDrop(st, c->noticed, cause, text);
}

void NoticeNoSuchPort(HostContext& st, const Request& r) {
  NoticeDrop(st, r, HostDrop::NoSuchPort,
             ClientName(r.handle) + " sent a frame for port " + std::to_string(r.h.port) +
                 ", which does not exist; dropped");
}

// False, with the notice, when one of the callsigns cannot be put into an
// address as it is: a base longer than six characters would be cut short (and
// name another station), an SSID outside 0 to 15 does not fit.
bool CallsignsFit(HostContext& st, const Request& r, std::initializer_list<std::string> calls) {
  // Ends at the first callsign that does not fit, so one request gives at most one notice.
  for (const std::string& call : calls) {
    if (!CallsignBaseFits(call)) {
      // Without a '-' find returns npos, and substr then keeps the whole callsign.
      NoticeDrop(st, r, HostDrop::CallsignTooLong,
                 ClientName(r.handle) + " sent callsign " + call.substr(0, call.find('-')) +
                     ", longer than the six characters an address holds; dropped");
      return false;
    }
    if (SsidInRange(call)) continue;
    NoticeDrop(st, r, HostDrop::SsidOutOfRange,
               ClientName(r.handle) + " sent callsign " + call +
                   ", whose SSID is outside 0 to 15; dropped");
    return false;
  }
  return true;
}

// Whether a host frame may join the channel's transmit queue; a drop is told once.
bool AdmitFrame(HostContext& st, const Request& r, const Frame& frame) {
  AgwClient* c = FindClient(st, r.handle);
  // With all bits set NoticeHostDrop takes the cause as already told, while the frame is still
  // judged as usual.
  HostDropsNoticed none = 0xFF;  // no client entry: nobody to tell
  return AdmitHostFrame(st, c ? c->noticed : none, ClientName(r.handle), r.channel, frame);
}

// The port is a parameter because the answers to 'X', 'G' and 'R' carry port 0 whatever port was
// asked, while the others echo the request's port.
void Reply(HostContext& st, const Request& r, std::uint8_t port, char kind, const std::string& from,
           const std::string& to, const std::vector<std::uint8_t>& data) {
  AgwSendToClient(st, r.handle, AgwBuildFrame(port, kind, 0, from, to, data));
}

// ---- registry ----

void HandleRegister(HostContext& st, const Request& r) {
  // A callsign no address can carry is refused rather than left unanswered.
  const bool ok = CallsignsFit(st, r, {r.h.from}) && RegisterCallsign(st.link, r.h.from, r.handle);
  // The data byte is 1 for a registration made and 0 for a refusal, whether the callsign did not
  // fit or RegisterCallsign turned it down.
  Reply(st, r, 0, 'X', r.h.from, "", {static_cast<std::uint8_t>(ok ? 1 : 0)});
}

void HandleUnregister(HostContext& st, const Request& r) { UnregisterCallsign(st.link, r.h.from); }

// ---- queries ----

void HandlePortInfo(HostContext& st, const Request& r) {
  // The leading digit must match the number of entries after it. PortAccepted follows the same
  // DualChan setting, so the second port is listed just when it is accepted.
  std::string text = st.settings.DualChan
                         ? "2;Port1 with SoundCard Ch: A;Port2 with SoundCard Ch: B;"
                         : "1;Port1 with SoundCard Ch: A;";
  text.append(21, '\0');
  Reply(st, r, 0, 'G', "", "", TextBytes(text));
}

void HandleVersion(HostContext& st, const Request& r) {
  Reply(st, r, 0, 'R', "", "", {0xD5, 0x07, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00});
}

void HandleCapabilities(HostContext& st, const Request& r) {
  Reply(st, r, r.h.port, 'g', "", "",
        {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00});
}

// Counts queue entries, not bytes: data that HandleLinkData cut into three pieces counts as 3
// while they wait.
std::uint16_t OutstandingOn(const TAX25Port& link) {
  return static_cast<std::uint16_t>(link.SendQueue.size() + link.Window.size());
}

// Four bytes, low byte first; the upper two stay 0 as the count has 16 bits. 300 (0x012C) becomes
// 2C 01 00 00.
std::vector<std::uint8_t> CountBytes(std::uint16_t n) {
  return {static_cast<std::uint8_t>(n & 0xFF), static_cast<std::uint8_t>(n >> 8), 0, 0};
}

void HandlePortOutstanding(HostContext& st, const Request& r) {
  std::uint16_t sum = 0;
  for (int link = 0; link < kLinksPerChannel; ++link) {
    // Adds each link record of the channel without looking at its State; the cast keeps the sum at
    // 16 bits, so it wraps after 65535.
    sum = static_cast<std::uint16_t>(sum + OutstandingOn(LinkRecord(st.link, r.channel, link)));
  }
  Reply(st, r, r.h.port, 'y', "", "", CountBytes(sum));
}

void HandleLinkOutstanding(HostContext& st, const Request& r) {
  const int link = FindLinkByCalls(st.link, r.channel, r.h.from, r.h.to);
  // No link between the two callsigns means no reply at all, whereas 'y' is answered even when the
  // count is 0.
  if (link < 0) return;
  Reply(st, r, r.h.port, 'Y', r.h.from, r.h.to,
        CountBytes(OutstandingOn(LinkRecord(st.link, r.channel, link))));
}

// ---- unconnected frames ----

void QueueUi(HostContext& st, const Request& r, const std::string& path,
             const std::vector<std::uint8_t>& info) {
  Frame frame = BuildFrame(ByteView(info), path, r.h.pid, 0, 0, kClassU, kTypeUI, 0, 1);
  // Indexing by channel needs no check here: the kinds that lead here are marked actsOnChannel, so
  // the dispatcher lets just 1 and 2 through.
  if (AdmitFrame(st, r, frame)) st.link.l2.TxQueue[r.channel].push_back(std::move(frame));
}

void HandleSendUi(HostContext& st, const Request& r) {
  if (!CallsignsFit(st, r, {r.h.to, r.h.from})) return;
  // Paths name the destination first, then the source, then any digipeaters.
  QueueUi(st, r, r.h.to + "," + r.h.from, r.data);
}

// Digipeater fields of a "V" or "v" request: count byte n, then n fields of
// 10 bytes. Returns false when n is not 1..7 or the fields are missing.
bool HasDigipeaterFields(const std::vector<std::uint8_t>& data) {
  if (data.empty()) return false;
  const std::size_t n = data[0];
  // Two digipeaters need 20 bytes after the count byte. More is allowed, since in a "V" request
  // the information follows the fields. The empty case has returned above, so size() - 1 cannot
  // wrap.
  return n >= 1 && n <= 7 && data.size() - 1 >= 10 * n;
}

// A cleaned callsign field, normalised; empty when no callsign is left of it
// (a field of NULs or blanks names no digipeater).
std::string FieldCallsign(const std::uint8_t* field, std::size_t size) {
  const std::string call = NormalizeCallsign(AgwCleanCallsign(field, size));
  // A field with no base left normalises to text starting with '-', which is how an unused field
  // is recognised.
  return call.front() == '-' ? std::string() : call;
}

void HandleSendUiVia(HostContext& st, const Request& r) {
  if (!CallsignsFit(st, r, {r.h.to, r.h.from})) return;
  std::string path = r.h.to + "," + r.h.from;
  // The count byte is skipped even when no usable fields follow it, and everything after it is
  // then information. Empty data keeps 0, so the start does not pass the end.
  std::size_t infoStart = r.data.empty() ? 0 : 1;
  if (HasDigipeaterFields(r.data)) {
    const std::size_t n = r.data[0];
    for (std::size_t i = 0; i < n; ++i) {
      const std::string call = FieldCallsign(r.data.data() + 1 + 10 * i, 10);
      if (call.empty()) continue;
      // One unfit digipeater drops the whole request; the frame is not sent over a shortened path.
      if (!CallsignsFit(st, r, {call})) return;
      path += "," + call;
    }
    // With two digipeaters the information starts at byte 21. Blank fields are left out of the
    // path but still take up their ten bytes.
    infoStart = 1 + 10 * n;
  } else {
    path += ",";  // no digipeaters; the address encoder ignores the empty element
  }
  QueueUi(st, r, path, std::vector<std::uint8_t>(r.data.begin() + infoStart, r.data.end()));
}

void HandleSendRaw(HostContext& st, const Request& r) {
  if (r.data.size() < 2) return;  // no frame bytes after the leading byte
  // The leading data byte is not part of the frame; AgwSendRaw puts a 0 in the same place in the
  // other direction.
  Frame frame(r.data.begin() + 1, r.data.end());
  // The host sends no FCS, so it is added here, low byte first. This must precede AdmitFrame,
  // whose limits count the two bytes.
  const std::uint16_t fcs = ComputeFcs(ByteView(frame), frame.size());
  frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
  if (!AdmitFrame(st, r, frame)) return;
  auto& queue = st.link.l2.TxQueue[r.channel];
  // Runs after admission and before queuing, on the queue as it stands; when the check fails, the
  // frame is left out without a notice.
  if (st.settings.KISSOptimization[r.channel] && !KissOptimizeCheck(frame, queue)) return;
  queue.push_back(std::move(frame));
}

// ---- connected mode ----

std::string LinkPath(const Request& r) { return r.h.to + "," + r.h.from; }

// Opens a link in a free record for this host. All callsigns are checked before a record is
// touched, so a refused request leaves nothing half filled in. `digiPath` comes already reversed.
void StartConnect(HostContext& st, const Request& r, const std::string& digiPath) {
  if (!CallsignsFit(st, r, {r.h.from, r.h.to})) return;
  for (const std::string& digi : SplitFields(digiPath, ',', 8)) {
    if (!CallsignsFit(st, r, {digi})) return;
  }
  // A second record for the same two callsigns would split the link's
  // frames between two records; the host already has (or is making) it.
  if (FindLinkByCalls(st.link, r.channel, r.h.from, r.h.to) >= 0) return;
  const int link = FindFreeLink(st.link, r.channel);
  // With all records of the channel taken, the request ends without a reply.
  if (link < 0) return;
  TAX25Port& rec = LinkRecord(st.link, r.channel, link);
  rec.LocalCall = r.h.from;
  rec.RemoteCall = r.h.to;
  rec.DigiPath = digiPath;
  LinkClearTimers(st.link, r.channel, link);
  rec.Direction = "Outgoing";
  // Ties the record to this host: AgwClientLost closes the open records that still carry its
  // handle.
  rec.Owner = r.handle;
  // The path passed here has just the remote and local callsigns; the digipeaters are in
  // rec.DigiPath, so the fields above must be filled in first.
  LinkConnect(st.link, r.channel, link, LinkPath(r));
}

void HandleConnect(HostContext& st, const Request& r) { StartConnect(st, r, ""); }

void HandleConnectVia(HostContext& st, const Request& r) {
  if (!HasDigipeaterFields(r.data)) return;
  std::string list;
  // The walk follows the length of the data, starting behind the count byte; a last field shorter
  // than ten bytes is read as far as it goes.
  for (std::size_t at = 1; at < r.data.size(); at += 10) {
    const std::size_t size = std::min<std::size_t>(10, r.data.size() - at);
    const std::string call = FieldCallsign(r.data.data() + at, size);
    if (call.empty()) continue;
    if (!list.empty()) list += ",";
    list += call;
  }
  // The record keeps the digipeaters reversed; HandleLinkData reverses them again when it builds a
  // sending path.
  StartConnect(st, r, ReversePath(list));
}

void HandleLinkData(HostContext& st, const Request& r) {
  const int link = FindLinkByCalls(st.link, r.channel, r.h.from, r.h.to);
  if (link < 0) return;
  TAX25Port& rec = LinkRecord(st.link, r.channel, link);
  if (r.data.empty()) {
    // Empty data still queues one empty piece, which the loop below would not do.
    rec.SendQueue.emplace_back();
  } else {
    // The step of the loop, so it must not be 0. With a piece length of 256, 600 bytes are queued
    // as 256, 256 and 88.
    const std::size_t piece = LinkInfoLength(st.link, r.channel, rec);
    for (std::size_t at = 0; at < r.data.size(); at += piece) {
      const std::size_t size = std::min(piece, r.data.size() - at);
      rec.SendQueue.emplace_back(r.data.begin() + at, r.data.begin() + at + size);
    }
  }
  std::string path = LinkPath(r);
  // Appended only when there are digipeaters, so a direct link gets no trailing comma.
  if (!rec.DigiPath.empty()) path += "," + ReversePath(rec.DigiPath);
  ContinueSending(st.link, r.channel, link, path, rec.VS);
}

void HandleDisconnect(HostContext& st, const Request& r) {
  const int link = FindLinkByCalls(st.link, r.channel, r.h.from, r.h.to);
  if (link < 0) {
    // Ending a link that does not exist is still answered with a 'd' message, so the host is not
    // left waiting for one.
    Reply(st, r, r.h.port, 'd', r.h.from, r.h.to,
          NoticeText("*** DISCONNECTED From Station ", r.h.from));
    return;
  }
  LinkClearTimers(st.link, r.channel, link);
  HostDisconnect(st.link, r.handle, r.channel, link, LinkPath(r));
}

// The request carries no wanted state: each one flips the flag, so a host sends the same kind
// again to stop the messages.
void ToggleMonitor(HostContext& st, const Request& r) {
  if (AgwClient* c = FindClient(st, r.handle)) c->monitor = !c->monitor;
}

void ToggleRaw(HostContext& st, const Request& r) {
  if (AgwClient* c = FindClient(st, r.handle)) c->raw = !c->raw;
}

using Handler = void (*)(HostContext&, const Request&);

// `sendsFrame`: the kind puts a frame on the air, so a host that sends it to a
// port without a channel believes it transmits and is told of the drop.
struct RequestKind {
  char kind;
  // Needed for each handler that uses Request::channel, since AgwDispatch checks the channel for
  // these kinds alone.
  bool actsOnChannel;
  bool sendsFrame;
  Handler handler;
};

// Kinds are case-sensitive, so 'X' registers and 'x' unregisters. The first match is used, hence
// one entry per kind; a kind not listed is ignored without a reply.
constexpr RequestKind kRequestKinds[] = {
    {'X', false, false, HandleRegister},       {'x', false, false, HandleUnregister},
    {'G', false, false, HandlePortInfo},       {'R', false, false, HandleVersion},
    {'g', false, false, HandleCapabilities},   {'y', true, false, HandlePortOutstanding},
    {'Y', true, false, HandleLinkOutstanding}, {'m', false, false, ToggleMonitor},
    {'k', false, false, ToggleRaw},            {'M', true, true, HandleSendUi},
    {'V', true, true, HandleSendUiVia},        {'K', true, true, HandleSendRaw},
    {'C', true, false, HandleConnect},         {'v', true, false, HandleConnectVia},
    {'D', true, false, HandleLinkData},        {'d', true, false, HandleDisconnect},
};

template <typename Each>
void ForClients(HostContext& st, bool AgwClient::*flag, Each each) {
  for (const AgwClient& c : st.agw.AgwClients) {
    if (c.*flag) each(c.handle);
  }
}

// Holds copies taken before the release, because the owner and callsigns are needed for the notice
// after the link has ended.
struct OtherHostLink {
  int channel;
  int link;
  int owner;
  std::string path;  // remote, local
};

// Open links owned by other connected hosts whose local callsign `handle`
// has registered: releasing the registration releases them too.
std::vector<OtherHostLink> OtherHostsLinksUnder(HostContext& st, int handle) {
  std::vector<OtherHostLink> out;
  for (const std::string& callsign : CallsignsOf(st.link, handle)) {
    for (int ch = 1; ch <= kChannels; ++ch) {
      for (int link = 0; link < kLinksPerChannel; ++link) {
        const TAX25Port& rec = LinkRecord(st.link, ch, link);
        if (rec.State == kNoLink || rec.Owner == handle || rec.LocalCall != callsign) continue;
        // An owner without an entry in the AGWPE client table cannot be sent a notice, so its link
        // is not listed.
        if (!FindClient(st, rec.Owner)) continue;
        out.push_back({ch, link, rec.Owner, rec.RemoteCall + "," + rec.LocalCall});
      }
    }
  }
  return out;
}

}  // namespace

void AgwInit(HostContext& st) { st.agw.AgwClients.clear(); }

void AgwDone(HostContext& st) {
  st.agw.AgwClients.clear();
  st.agw.AgwClients.shrink_to_fit();
}

void AgwClientConnect(HostContext& st, int handle) {
  // A second connect for a known handle keeps the entry with its buffer, flags and told causes.
  if (FindClient(st, handle)) return;
  // Filled in by position: a new host starts with an empty buffer, monitor and raw copies off and
  // no cause told. A field inserted in the middle of AgwClient would shift these values.
  st.agw.AgwClients.push_back(AgwClient{handle, {}, false, false, 0});
}

// A read may hold several requests or stop inside one. With requests of 40 bytes (36 and 4 of
// data), a read of 100 handles two and keeps 20 bytes for the next call.
void AgwClientRead(HostContext& st, int handle, const std::uint8_t* data, std::size_t size) {
  AgwClient* client = FindClient(st, handle);
  if (!client || size == 0) return;
  client->buffer.insert(client->buffer.end(), data, data + size);
  std::size_t at = 0;
  while (true) {
    // The handler of one request may end this client (a send that overflows
    // its connection), so look it up again before each request.
    client = FindClient(st, handle);
    if (!client) return;
    std::vector<std::uint8_t>& buf = client->buffer;
    if (buf.size() - at < kAgwHeaderSize) break;
    // The length comes from two bytes, so a request is at most 36 + 65535 bytes and the wait for
    // its end is bounded.
    const std::size_t total = kAgwHeaderSize + AgwRequestDataLength(buf.data() + at);
    if (buf.size() - at < total) break;
    // Copied out because the handler may remove the client, and the buffer with it.
    const std::vector<std::uint8_t> request(buf.begin() + at, buf.begin() + at + total);
    at += total;
    AgwDispatch(st, handle, request.data(), request.size());
  }
  client = FindClient(st, handle);
  // Handled bytes are removed once, after the loop, which saves moving the rest down for each
  // request; `at` marks the start of the unhandled part until then.
  if (client && at > 0) client->buffer.erase(client->buffer.begin(), client->buffer.begin() + at);
}

void AgwDispatch(HostContext& st, int handle, const std::uint8_t* request, std::size_t size) {
  if (size < kAgwHeaderSize) return;
  Request r;
  r.h = AgwParseHeader(request);
  r.handle = handle;
  // The header may announce more data than was passed in; the smaller number keeps the copy inside
  // `request`.
  const std::size_t length = std::min<std::size_t>(r.h.dataLength, size - kAgwHeaderSize);
  r.data.assign(request + kAgwHeaderSize, request + kAgwHeaderSize + length);
  // 0xF0 is the AX.25 PID for no layer 3 protocol; a host that leaves the field 0 gets it.
  if (r.h.pid == 0) r.h.pid = 0xF0;
  // Computed as int, so port 255 gives 256 and does not wrap to 0.
  r.channel = r.h.port + 1;
  const bool portAccepted = PortAccepted(st, r.h.port);
  for (const RequestKind& k : kRequestKinds) {
    if (k.kind != r.h.kind) continue;
    // An unusable port ends the request here. Just the kinds marked sendsFrame cause a notice; a
    // connect or query on such a port is dropped quietly.
    if (!portAccepted || (k.actsOnChannel && !IsRadioChannel(r.channel))) {
      if (k.sendsFrame) NoticeNoSuchPort(st, r);
      return;
    }
    k.handler(st, r);
    return;
  }
}

void AgwSendToClient(HostContext& st, int handle, const std::vector<std::uint8_t>& bytes) {
  // Covers a missing server as well as a host already gone, so callers need not check whether a
  // link's owner is still connected.
  if (!st.platform.agwServer || !FindClient(st, handle)) return;
  st.platform.agwServer->Send(handle, bytes.data(), bytes.size());
}

void AgwClientLost(HostContext& st, int handle) {
  // Must be collected before ReleaseLostHost, since the search goes by the registrations that the
  // release takes away.
  const std::vector<OtherHostLink> others = OtherHostsLinksUnder(st, handle);
  ReleaseLostHost(st.link, handle);
  // Another host still connected loses a link with the registration it ran
  // under; it hears of it as of any ended link instead of sending into nothing.
  for (const OtherHostLink& o : others) {
    // Only links that the release really closed are reported; one still open keeps running for its
    // owner.
    if (LinkRecord(st.link, o.channel, o.link).State == kNoLink) {
      AgwNotifyDisconnected(st, o.owner, o.channel, o.path);
    }
  }
  // Links the host opened without a registration would otherwise stay open
  // for nobody and hold their records; they go the same silent way.
  for (int ch = 1; ch <= kChannels; ++ch) {
    for (int link = 0; link < kLinksPerChannel; ++link) {
      TAX25Port& rec = LinkRecord(st.link, ch, link);
      if (rec.State == kNoLink || rec.Owner != handle) continue;
      LinkClearTimers(st.link, ch, link);
      LinkReset(st.link, ch, link);
      // Set after LinkReset, so the record ends up free for FindFreeLink.
      rec.State = kNoLink;
    }
  }
  auto& clients = st.agw.AgwClients;
  // The remaining clients keep their order of connection.
  clients.erase(std::remove_if(clients.begin(), clients.end(),
                               [handle](const AgwClient& c) { return c.handle == handle; }),
                clients.end());
}

void AgwNotifyConnected(HostContext& st, int owner, int channel, int kind, const std::string& path) {
  // The path begins with the remote station and ends with the local callsign, so the message reads
  // as coming from the remote station.
  const auto [first, second] = PathEnds(path);
  const char* lead = kind == 0 ? "*** CONNECTED With Station " : "*** CONNECTED To Station ";
  AgwSendToClient(st, owner,
                  AgwBuildFrame(static_cast<std::uint8_t>(channel - 1), 'C', 0,
                                NormalizeCallsign(first), NormalizeCallsign(second),
                                NoticeText(lead, first)));
}

void AgwNotifyDisconnected(HostContext& st, int owner, int channel, const std::string& path) {
  const auto [first, second] = PathEnds(path);
  AgwSendToClient(st, owner,
                  AgwBuildFrame(static_cast<std::uint8_t>(channel - 1), 'd', 0,
                                NormalizeCallsign(first), NormalizeCallsign(second),
                                NoticeText("*** DISCONNECTED From Station ", first)));
}

void AgwDeliverData(HostContext& st, int owner, int channel, std::uint8_t pid, const std::string& path,
                    const std::vector<std::uint8_t>& data) {
  const auto [first, second] = PathEnds(path);
  const std::string from = NormalizeCallsign(first);
  const std::string to = NormalizeCallsign(second);
  const auto port = static_cast<std::uint8_t>(channel - 1);
  std::size_t at = 0;
  // The test comes last so that empty data still yields one "D" message without data.
  do {
    const std::size_t size = std::min(kDeliverPiece, data.size() - at);
    const std::vector<std::uint8_t> piece(data.begin() + at, data.begin() + at + size);
    AgwSendToClient(st, owner, AgwBuildFrame(port, 'D', pid, from, to, piece));
    at += size;
  } while (at < data.size());
}

void AgwSendRaw(HostContext& st, int channel, const Frame& frame) {
  // Shorter frames have no two FCS bytes to leave off, and end() - 2 would point before the start.
  if (st.agw.AgwClients.empty() || frame.size() < 2) return;
  std::vector<std::uint8_t> data;
  data.reserve(frame.size() - 1);
  // The leading byte that HandleSendRaw skips when a host sends a raw frame back.
  data.push_back(0);
  data.insert(data.end(), frame.begin(), frame.end() - 2);
  const auto message = AgwBuildFrame(static_cast<std::uint8_t>(channel - 1), 'K', 0, "", "", data);
  ForClients(st, &AgwClient::raw, [&](int handle) { AgwSendToClient(st, handle, message); });
}

void AgwSendMonitor(HostContext& st, int channel, int direction, const Frame& frame,
                    bool extended) {
  const auto& clients = st.agw.AgwClients;
  // Checked first, so no text is formatted for each frame when nobody monitors.
  if (std::none_of(clients.begin(), clients.end(), [](const AgwClient& c) { return c.monitor; })) {
    return;
  }
  DateTime now;
  if (st.platform.clock) {
    now = st.settings.UTCTime ? st.platform.clock->UtcNow() : st.platform.clock->LocalNow();
  }
  // Despite its name, UtcTimeText is also given local time here, when UTCTime is off; without a
  // clock it gets a default DateTime.
  const AgwMonitorText m = AgwFormatMonitor(channel, direction, frame, UtcTimeText(now), extended);
  if (m.kind == 0) return;
  const auto message = AgwBuildFrame(static_cast<std::uint8_t>(channel - 1), m.kind, 0, m.from,
                                     m.to, TextBytes(m.text));
  ForClients(st, &AgwClient::monitor, [&](int handle) { AgwSendToClient(st, handle, message); });
}

}  // namespace tw
