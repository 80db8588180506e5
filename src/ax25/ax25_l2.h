// AX.25 connected mode (modulo 8, and modulo 128 with version 2.2 stations): link records, sending, receive path and
// frame handlers, link timers, session log.
//
// Channels are 1 to 4 (1 = A, 2 = B); links are 0 to 31. Every operation that
// takes a channel and a link does nothing (or answers "none") when either is
// out of range, so a host request naming a channel that does not exist never
// touches link data.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/channels.h"
#include "ax25/ax25.h"
#include "base/platform.h"

namespace tw {

struct LinkContext;

// An information field, or a collector item (one N(S) byte, then the field).
using InfoField = Bytes;

inline constexpr int kLinksPerChannel = 32;  // links 0 to 31

// Link states, with the names the status table shows (LinkStateName).
enum : std::uint8_t {
  kNoLink = 0,     // "No link": record free
  kLink = 1,       // "Link": connected, nothing outstanding
  kChkLink = 2,    // "Chk link": connected, a poll is outstanding
  kWaitAck = 3,    // "Wait ack": I frames sent, waiting for acknowledgement
  kTryLink = 4,    // "Try link": SABM or SABME sent, waiting for UA
  kTryUnlink = 5,  // "Try unlink": named only; nothing enters it
};

// One connected-mode link record.
struct TAX25Port {
  std::uint8_t VsEnd = 0;              // VS when the last full window was handed over
  std::uint8_t VS = 0;                 // N(S) of the next new I frame
  std::uint8_t VR = 0;                 // N(S) expected next
  std::deque<InfoField> SendQueue;     // host data not yet sent
  std::deque<InfoField> Collector;     // out-of-sequence frames: N(S) byte + info
  std::array<InfoField, 128> LastInfo; // per N(S), the info last accepted in sequence
  std::uint16_t T1Ticks = 0;           // acknowledgement timer, 100 ms ticks
  std::uint16_t IdleTicks = 0;         // idle timer, 100 ms ticks
  std::uint8_t VA = 0;                 // N(S) of the oldest unacknowledged I frame
  std::uint16_t IPollCount = 0;        // polls by repeating an I frame since progress
  std::vector<Frame> PendingFrames;    // built, not yet moved to the transmit queue
  std::deque<InfoField> Window;        // sent, unacknowledged; item k has N(S) VA + k
  std::uint8_t State = kNoLink;
  std::uint16_t RetryCount = 0;        // polls and connect attempts since progress
  std::string RemoteCall;              // callsign text of the other station
  std::string LocalCall;               // our callsign text on this link
  std::string DigiPath;                // digipeaters as heard from the remote station
  std::int32_t Owner = -1;             // AGWPE host handle, -1 for none
  std::string Direction;               // "Incoming" or "Outgoing"
  std::int32_t SentPackets = 0;        // I frames acknowledged by the remote station
  std::int32_t SentBytes = 0;
  std::int32_t RcvdPackets = 0;        // I frames accepted in sequence (collector included)
  std::int32_t RcvdBytes = 0;
  std::int32_t RcvdCollected = 0;      // I frames delivered from the collector
  double SessionStart = 0;             // date-time in days (see DateTimeToDays)
  double SessionEnd = 0;
  std::int32_t RcvdBytesMark = 0;      // for the status table's rate
  std::int32_t SentBytesMark = 0;
  // 8, or 128 on a version 2.2 link (and while our SABME waits for its UA).
  std::uint8_t Modulo = 8;
  // Selective reject on this link (modulo 128 only): asked for with SREJ, and
  // the N(S) values asked for and not yet received.
  bool Srej = false;
  std::bitset<128> SrejSent;
  // What an XID exchange settled (0: nothing, the settings stand): the remote
  // station's receive window and information length, T1 and retries.
  std::uint8_t PeerWindow = 0;
  std::uint16_t PeerN1 = 0;
  std::uint32_t T1Ms = 0;
  std::uint16_t N2 = 0;
};

// Sequence numbers of the record run modulo 8 or 128.
inline std::uint8_t SeqMask(const TAX25Port& r) { return r.Modulo == 128 ? 127 : 7; }
// "2.2" for a modulo-128 link, else "2.0".
inline const char* LinkVersionText(const TAX25Port& r) { return r.Modulo == 128 ? "2.2" : "2.0"; }

// Callsigns registered by AGWPE hosts. Look-ups go by callsign, a host's own
// registrations are kept per host, so neither a look-up nor the loss of a host
// costs more the more callsigns other hosts hold.
struct CallsignRegistryTable {
  // Normalised callsign text -> owning host handle.
  std::unordered_map<std::string, int> owners;
  // Host handle -> its callsigns, in order of registration.
  std::unordered_map<int, std::vector<std::string>> byOwner;
};

// Callsigns one host may hold: far more than any host program registers (one
// per application or SSID), and small enough that a host that registers in a
// loop costs the station nothing.
inline constexpr std::size_t kMaxCallsignsPerHost = 64;

// A DISC a host asked for, on a record already released: it goes again at
// the link's acknowledgement time until the remote station answers (UA or
// DM), a new link between the two stations begins, or the retries are used
// up, so that one lost DISC does not leave the other station connected.
struct PendingRelease {
  std::string remoteCall;
  std::string localCall;
  std::string path;       // as the DISC goes out, digipeaters included
  int link = 0;           // the record the DISC goes out through
  int digipeaters = 0;
  std::uint16_t ticks = 0;
  std::uint16_t sent = 1;
};

struct LinkLayer {
  // Per-channel transmit queues, channels 1 to 4.
  PerChannel<std::deque<Frame>> TxQueue;
  // Link records [channel][link], channels 1 to 4.
  PerChannel<std::array<TAX25Port, kLinksPerChannel>> Links;
  // At most kLinksPerChannel per channel, the oldest dropped first.
  PerChannel<std::vector<PendingRelease>> Releases;
  CallsignRegistryTable CallsignRegistry;
  // Directory of "log.txt"; empty means the current directory.
  std::string LogDirectory;
};

// What the link layer tells the layers above, wired once at start-up (the
// station wires them to the AGWPE and KISS servers and the transmit cycle).
// Every member is set before the link layer runs.
struct LinkEvents {
  // A link of host `owner` came up: kind 0 our connect was answered, 1 a
  // remote station's connect was accepted.
  std::function<void(int owner, int channel, int kind, const std::string& path)> Connected;
  std::function<void(int owner, int channel, const std::string& path)> Disconnected;
  // Information received in sequence on a link of host `owner`.
  std::function<void(int owner, int channel, std::uint8_t pid, const std::string& path,
                     const std::vector<std::uint8_t>& data)>
      Data;
  // A received frame (with its FCS) for the AGWPE hosts that asked for raw
  // frames, and for the KISS hosts.
  std::function<void(int channel, const Frame& frame)> RawCopy;
  std::function<void(int channel, const Frame& frame)> KissCopy;
  // A received frame for the AGWPE hosts that asked for monitor text;
  // `extended` when it belongs to one of our modulo-128 links.
  std::function<void(int channel, const Frame& frame, bool extended)> MonitorCopy;
  // The channel's KISS acknowledgements may go out (its transmitter is idle).
  std::function<void(int channel)> KissAcks;
  // The channel has the transmit grant: the KISS server hands its frames over.
  std::function<void(int channel)> Granted;
  // Frames wait in the channel's TxQueue and its transmitter is idle.
  std::function<void(int channel)> StartTransmit;
};

// ---- Life cycle ----
// Empties the transmit queues and the registry and puts every link record in
// its initial form.
void LinkLayerInit(LinkContext& st);
// Frees the same (the records stay in their initial form).
void LinkLayerDone(LinkContext& st);

// True for channel 1..4 and link 0..31.
bool IsValidLink(int channel, int link);
// The record, for code that has checked IsValidLink.
TAX25Port& LinkRecord(LinkContext& st, int channel, int link);
const TAX25Port& LinkRecord(const LinkContext& st, int channel, int link);
// "No link", "Link", "Chk link", "Wait ack", "Try link", "Try unlink"; "" otherwise.
const char* LinkStateName(std::uint8_t state);

// Date-time as days since 30 Dec 1899 (fraction = time of day), and back.
double DateTimeToDays(const DateTime& t);
DateTime DaysToDateTime(double days);
// Local time now in days; 0 without a clock.
double LinkNow(const LinkContext& st);

// ---- Callsign registry (used by the AGWPE server) ----
// Adds (callsign, owner); false, and nothing changes, when the callsign is
// already registered by anyone or the owner holds kMaxCallsignsPerHost.
bool RegisterCallsign(LinkContext& st, const std::string& callsign, int owner);
// The owner's callsigns in order of registration.
const std::vector<std::string>& CallsignsOf(const LinkContext& st, int owner);
// Removes every entry of the callsign, whoever registered it.
void UnregisterCallsign(LinkContext& st, const std::string& callsign);
bool IsCallsignRegistered(const LinkContext& st, const std::string& callsign);
// Handle of the first entry with the callsign, -1 when none.
int RegisteredOwner(const LinkContext& st, const std::string& callsign);
// A host's connection is lost: each of its registrations is removed and every
// link whose LocalCall is that callsign or whose Owner is the host is released
// silently (timers cleared, reset, "No link"). Links the host opened without a
// registration go the same way, or they would stay open for nobody. Nothing is
// sent: frames still waiting for the remote stations of those links are dropped.
void ReleaseLostHost(LinkContext& st, int owner);

// ---- Look-ups (lowest-numbered matching record wins; -1 when none) ----
int FindFreeLink(const LinkContext& st, int channel);
// Open record whose RemoteCall/LocalCall/DigiPath are the frame's source,
// destination and digipeater list.
int FindLinkByFrame(const LinkContext& st, int channel, const std::string& addressText);
// Some open record links the frame's two callsigns through another path.
bool OtherPathLinkExists(const LinkContext& st, int channel, const std::string& addressText);
int FindLinkByCalls(const LinkContext& st, int channel, const std::string& localCall,
                    const std::string& remoteCall);
// The record's Owner when `found`, else -1.
int LinkOwner(const LinkContext& st, int channel, int link, bool found);

// ---- Sending (used by the AGWPE server and the timers) ----
// `path` is "remote,local" (the AGWPE server adds the reversed DigiPath for
// ContinueSending; LinkConnect, LinkPoll and LinkDisconnect add it themselves).

// Sends SABM (P = 1) and enters "Try link"; nothing in "Link".
void LinkConnect(LinkContext& st, int channel, int link, const std::string& path);
// Takes `nr` as acknowledgement and sends what the window allows; only in
// "Link". After appending host data to SendQueue, call it with nr = VS.
void ContinueSending(LinkContext& st, int channel, int link, const std::string& path,
                     std::uint8_t nr);
// Our SABME was refused (DM, FRMR) or never answered: the next connect request
// is a SABM, with the full retries; a SABME still waiting is dropped.
void FallBackToVersion20(LinkContext& st, int channel, int link);
// Ends the link at once: disconnect notice to `owner`, session logged, record
// released, DISC (P = 1) queued on the freed record. Nothing in "No link".
void LinkDisconnect(LinkContext& st, int owner, int channel, int link, const std::string& path);
// A host's disconnect request: LinkDisconnect, and the DISC sent again until
// it is answered (PendingRelease).
void HostDisconnect(LinkContext& st, int owner, int channel, int link, const std::string& path);
// The remote station answered our DISC, or a DM told it the link is gone.
void ForgetRelease(LinkContext& st, int channel, const std::string& remoteCall,
                   const std::string& localCall);
// Polls the remote station (I frame repeated or RR command, P = 1) and enters
// "Chk link".
void LinkPoll(LinkContext& st, int channel, int link, const std::string& path);
// T1Ticks, IdleTicks, RetryCount := 0.
void LinkClearTimers(LinkContext& st, int channel, int link);
// Sequence numbers, queues, collector, LastInfo, statistics and session
// times := initial; PendingFrames, State, callsigns, Owner, Direction kept.
void LinkReset(LinkContext& st, int channel, int link);
// Appends the frame to PendingFrames unless an identical one is there.
void QueueLinkFrame(LinkContext& st, int channel, int link, const Frame& frame);
// Queues a DM response for `path` on the record; F = 1 only when it answers a
// command with P = 1.
void SendDM(LinkContext& st, int channel, int link, const std::string& path, bool final);
// Rejects a connect request this modulo-8 station cannot take (SABME): FRMR
// with the rejected control field and W set, F as the request's P, so that the
// caller falls back to SABM.
void SendFrmrForSabme(LinkContext& st, int channel, int link, const std::string& path, bool pf);
// Removes VA .. nr from the window, counting them as sent; VA := nr.
void AcknowledgeTo(LinkContext& st, int channel, int link, std::uint8_t nr);
// Moves SendQueue items into the window up to Maxframe; VA := old VS,
// VS = VsEnd = VA + window size.
void FillWindow(LinkContext& st, int channel, int link);

// Channel access, just before the link's frames go to the transmit queue:
// keeps only the newest acknowledgement, drops acknowledged I frames, stale
// polls and SABMs, and rebuilds queued I frames with the current N(R).
void PrepareLinkFrames(LinkContext& st, int channel, int link);

// ---- Receive path ----
// Entry for every received frame with a good FCS; `tag` is shown beside it on
// the monitor.
void DispatchReceivedFrame(LinkContext& st, int channel, const Frame& frame, const std::string& tag);

// Frame handlers, run by DispatchReceivedFrame on a found (or, for SABM, just
// taken) record; `path` is the reply path of the frame.
void OnIFrame(LinkContext& st, int owner, int channel, int link, bool command, bool pf,
              std::uint8_t ns, std::uint8_t nr, const InfoField& info, const std::string& path,
              std::uint8_t pid);
void OnRR(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
          std::uint8_t nr);
void OnRNR(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           std::uint8_t nr);
void OnREJ(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           std::uint8_t nr);
// A selective reject: the one I frame N(R) goes again; with F, N(R) - 1 and
// below are acknowledged.
void OnSREJ(LinkContext& st, int channel, int link, const std::string& path, bool command,
            bool pf, std::uint8_t nr);
// `modulo` 128 for a SABME (the caller has checked that version 2.2 is allowed).
void OnSABM(LinkContext& st, int owner, int channel, int link, const std::string& path,
            std::uint8_t modulo = 8);
void OnDISC(LinkContext& st, int owner, int channel, int link, const std::string& path);
void OnDM(LinkContext& st, int owner, int channel, int link, const std::string& path);
void OnUA(LinkContext& st, int owner, int channel, int link, const std::string& path);
void OnFRMR(LinkContext& st, int owner, int channel, int link, const std::string& path);
// Parameter negotiation: an XID command is answered with the values both
// stations can use (the lesser function, the greater timer and retries), an
// XID response settles them; neither changes the link's state.
void OnXID(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           const InfoField& info);
// Our XID command (P = 1) with what this station offers on the link; `path`
// is the full path (a reply path).
void SendXid(LinkContext& st, int channel, int link, const std::string& path);
// The XID field this station offers on the record (after what an exchange settled).
XidParameters OfferedXid(const LinkContext& st, int channel, const TAX25Port& r);
// Keeps an out-of-sequence I frame within FrameCollector of VR, once per N(S).
void CollectOutOfSequence(LinkContext& st, int channel, int link, std::uint8_t ns,
                          const InfoField& info);
// Removes from the collector what has become in sequence, advancing VR and the
// counters; returns the information fields joined in order.
InfoField TakeCollected(LinkContext& st, int channel, int link);

// ---- Helpers shared by the link layer's own files ----
// True when nr lies in VS .. VsEnd, counting upward modulo 8 (or 128).
bool InAckRange(const TAX25Port& r, std::uint8_t nr);
// The record's frames in its modulo's control-field form.
Frame BuildLinkFrame(const TAX25Port& r, ByteView info, const std::string& path, std::uint8_t nr,
                     std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, bool pf,
                     bool command);
DecodedFrame DecodeLinkFrame(const TAX25Port& r, const Frame& frame);
// Whether the channel offers and accepts version 2.2.
bool AllowsVersion22(const LinkContext& st, int channel);
// Longest information field of host data on the record: Paclen, or less when
// the remote station's XID said it takes less.
std::size_t LinkInfoLength(const LinkContext& st, int channel, const TAX25Port& r);
// The window of the record: Maxframe, or Maxframe128 on a modulo-128 link.
std::size_t LinkWindowLimit(const LinkContext& st, int channel, const TAX25Port& r);
// `path` followed by the reversed DigiPath when the link has digipeaters.
std::string PathWithDigis(const TAX25Port& r, const std::string& path);
// Build a frame for `path` with LinkPid and queue it on the record.
void QueueIFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t ns,
                 const InfoField& info, bool poll);
void QueueSFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t type,
                 bool pf, bool command);
// A selective reject response asking for N(S) = nr.
void QueueSrej(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t nr,
               bool final);
void QueueUFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t type,
                 bool pf, bool command);

// ---- Timers ----
// The 100 ms link-timer tick: acknowledgement and idle timers, retries, polls,
// KISS acknowledgements.
void LinkTimerTick(LinkContext& st);

// ---- Session log ----
// Writes the ended session to log.txt when StatLog is on (after SessionEnd is
// set, before the record is reset). A file that cannot be written is skipped.
void LogSession(LinkContext& st, int channel, int link);
// Writes lines of the station's own to log.txt, whatever StatLog says, each
// after the local date and time as a session's begin is written; a new file
// gets the header lines first. Skipped like AppendToLog.
void LogLines(LinkContext& st, const std::vector<std::string>& lines);
// Appends one line of the station's own (a frame that was not sent) to
// log.txt, whatever StatLog says: a loss is worth keeping. A new file gets the
// header lines first. A file that cannot be written is skipped, and so is
// the line when LogDirectory is empty (no settings folder).
void AppendToLog(LinkContext& st, const std::string& line);
// The session line (without CR LF) and the two header lines; pure.
std::string FormatSessionLine(const TAX25Port& link);
inline constexpr const char* kSessionLogHeader1 =
    "Mycall    CorrCall  TXPkt  TXByte    RXPkt  RXByte    FCPkt  RXCPS TXCPS T.CPS Begin session"
    "     SesTime";
inline constexpr const char* kSessionLogHeader2 =
    "--------  --------- ------ --------- ------ --------- ------ ----- ----- ----- -----------------"
    " --------";

}  // namespace tw
