// What a link does with each received frame, and the collector of
// out-of-sequence I frames.
#include <algorithm>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

std::uint8_t Next(const TAX25Port& r, std::uint8_t n) {
  return static_cast<std::uint8_t>((n + 1) & SeqMask(r));
}

// Our SABME was refused or not understood: connect again with SABM at once.
bool FellBackFromSabme(LinkContext& st, int channel, int link) {
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State != kTryLink || r.Modulo != 128) return false;
  FallBackToVersion20(st, channel, link);
  LinkConnect(st, channel, link, r.RemoteCall + "," + r.LocalCall);
  return true;
}

// I frames with an empty information field count too: once one has been
// taken, the sequence numbers have moved and a restart must start afresh.
bool HasCarriedTraffic(const TAX25Port& r) {
  // Frames held in the collector count as well, since they were numbered against the VR of the
  // running session.
  return r.SentBytes > 0 || r.RcvdBytes > 0 || r.SentPackets > 0 || r.RcvdPackets > 0 ||
         !r.Collector.empty();
}

// The session ends: end time, notice to the owner, log line.
void EndSession(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  TAX25Port& r = LinkRecord(st, channel, link);
  r.SessionEnd = LinkNow(st);
  st.events.Disconnected(owner, channel, path);
  LogSession(st, channel, link);
}

void Release(LinkContext& st, int channel, int link) {
  TAX25Port& r = LinkRecord(st, channel, link);
  LinkReset(st, channel, link);
  r.RemoteCall.clear();
  r.LocalCall.clear();
  r.DigiPath.clear();
  r.State = kNoLink;
}

// Progress from the remote station: back to "Link" and send what is allowed.
void Resume(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t nr) {
  LinkClearTimers(st, channel, link);
  LinkRecord(st, channel, link).State = kLink;
  ContinueSending(st, channel, link, path, nr);
}

// Frames up to this far ahead of VR are held on a modulo-128 link; farther
// ones can only be repeats of frames already taken (a sender's window never
// spans half the sequence space).
constexpr int kHoldAhead128 = 63;

bool Held(const TAX25Port& r, std::uint8_t ns) {
  return std::any_of(r.Collector.begin(), r.Collector.end(),
                     [&](const InfoField& item) { return item.front() == ns; });
}

// Selective reject of each frame missing before `ns` that has not been asked
// for yet (or of every one, `again`); the first missing one (VR) carries F
// when answering a poll.
void RejectMissingBefore(LinkContext& st, int channel, int link, const std::string& path,
                         std::uint8_t ns, bool pf, bool again) {
  TAX25Port& r = LinkRecord(st, channel, link);
  bool answered = false;
  for (std::uint8_t x = r.VR; x != ns; x = Next(r, x)) {
    if (Held(r, x)) continue;
    const bool final = pf && x == r.VR;
    if (r.SrejSent.test(x) && !final && !again) continue;
    QueueSrej(st, channel, link, path, x, final);
    answered = answered || final;
  }
  if (pf && !answered) QueueSFrame(st, channel, link, path, kTypeRR, true, false);
}

// The highest N(S) held, +1: where the gaps end.
std::uint8_t HeldEnd(const TAX25Port& r) {
  std::uint8_t end = r.VR;
  for (const InfoField& item : r.Collector)
    if (((item.front() - r.VR) & SeqMask(r)) >= ((end - r.VR) & SeqMask(r)))
      end = Next(r, item.front());
  return end;
}

// An out-of-sequence I frame on a link with selective reject: held, and the
// frames missing before it asked for one by one. A repeat of a frame already
// taken is acknowledged.
void SelectiveReject(LinkContext& st, int channel, int link, const std::string& path, bool pf,
                     std::uint8_t ns, const InfoField& info) {
  TAX25Port& r = LinkRecord(st, channel, link);
  const int ahead = (ns - r.VR) & SeqMask(r);
  if (ahead > kHoldAhead128 || Held(r, ns)) {
    if (ahead > kHoldAhead128 || pf) QueueSFrame(st, channel, link, path, kTypeRR, pf, false);
    return;
  }
  CollectOutOfSequence(st, channel, link, ns, info);
  r.SrejSent.reset(ns);
  RejectMissingBefore(st, channel, link, path, ns, pf, false);
}

}  // namespace

void OnIFrame(LinkContext& st, int owner, int channel, int link, bool command, bool pf,
              std::uint8_t ns, std::uint8_t nr, const InfoField& info, const std::string& path,
              std::uint8_t pid) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) return;
  ns &= SeqMask(r);
  nr &= SeqMask(r);
  if (r.State == kWaitAck) AcknowledgeTo(st, channel, link, nr);
  if (r.State == kChkLink || InAckRange(r, nr)) Resume(st, channel, link, path, nr);
  if (ns == r.VR) {
    ++r.RcvdPackets;
    r.RcvdBytes += static_cast<std::int32_t>(info.size());
    r.VR = Next(r, r.VR);
    r.LastInfo[ns] = info;
    r.SrejSent.reset(ns);
    InfoField data = info;
    const InfoField more = TakeCollected(st, channel, link);
    data.insert(data.end(), more.begin(), more.end());
    st.events.Data(owner, channel, pid, path, data);
    QueueSFrame(st, channel, link, path, kTypeRR, pf, false);
  } else if (r.Srej) {
    SelectiveReject(st, channel, link, path, pf, ns, info);
  } else {
    if (r.LastInfo[ns] != info) CollectOutOfSequence(st, channel, link, ns, info);
    QueueSFrame(st, channel, link, path, kTypeREJ, pf, false);
  }
  r.IdleTicks = 0;
}

void OnRR(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
          std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) return;
  nr &= SeqMask(r);
  if (!command) {
    // F answers our poll (an RR command or the P on a window's last I frame):
    // whatever it does not acknowledge was lost and goes again.
    const bool answersPoll = pf && r.State == kWaitAck;
    if (r.State == kWaitAck) AcknowledgeTo(st, channel, link, nr);
    if (r.State == kChkLink || answersPoll || InAckRange(r, nr))
      Resume(st, channel, link, path, nr);
  } else if (r.Srej && pf && !r.Collector.empty()) {
    // A poll while frames are missing: ask for them again, the first with F.
    RejectMissingBefore(st, channel, link, path, HeldEnd(r), true, true);
  } else {
    QueueSFrame(st, channel, link, path, kTypeRR, pf, false);
  }
  r.IdleTicks = 0;
}

void OnRNR(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) return;
  if (!command) {
    LinkClearTimers(st, channel, link);
    if (r.State == kWaitAck) AcknowledgeTo(st, channel, link, nr);
    r.State = kChkLink;
  } else {
    QueueSFrame(st, channel, link, path, kTypeRR, true, false);
  }
  r.IdleTicks = 0;
}

void OnREJ(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) return;
  if (!command) {
    Resume(st, channel, link, path, nr & SeqMask(r));
  } else {
    QueueSFrame(st, channel, link, path, kTypeRR, true, false);
  }
  r.IdleTicks = 0;
}

void OnSREJ(LinkContext& st, int channel, int link, const std::string& path, bool command,
            bool pf, std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) return;
  r.IdleTicks = 0;
  if (command) {
    QueueSFrame(st, channel, link, path, kTypeRR, true, false);
    return;
  }
  nr &= SeqMask(r);
  if (r.Modulo != 128) {  // no such thing at version 2.0: take it as REJ
    Resume(st, channel, link, path, nr);
    return;
  }
  if (pf && (r.State == kWaitAck || r.State == kChkLink)) {
    // F answers our poll and acknowledges what precedes N(R).
    AcknowledgeTo(st, channel, link, nr);
    if (r.State == kChkLink) {
      LinkClearTimers(st, channel, link);
      r.State = kWaitAck;
    }
  }
  const std::size_t k = (nr - r.VA) & SeqMask(r);
  if (k >= r.Window.size()) {  // nothing of ours is missing after all
    if (pf) Resume(st, channel, link, path, nr);
    return;
  }
  // With P: the answer comes at once, so a repeat lost again is asked for
  // again without waiting for T1.
  QueueIFrame(st, channel, link, path, nr, r.Window[k], true);
  r.T1Ticks = 0;
}

void OnSABM(LinkContext& st, int owner, int channel, int link, const std::string& path,
            std::uint8_t modulo) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kTryLink) {
    // Both stations calling at once: refuse theirs, ours keeps trying.
    SendDM(st, channel, link, path, true);
    return;
  }
  if (r.State != kNoLink && HasCarriedTraffic(r)) {
    EndSession(st, owner, channel, link, path);
    LinkClearTimers(st, channel, link);
    LinkReset(st, channel, link);
    r.State = kNoLink;
  }
  if (r.State == kNoLink) {
    st.events.Connected(owner, channel, 1, path);
    r.VR = r.VS = r.VsEnd = r.VA = 0;
    r.Collector.clear();
    for (auto& info : r.LastInfo) info.clear();
    LinkClearTimers(st, channel, link);
    r.State = kLink;
    r.SessionStart = LinkNow(st);
    r.Direction = "Incoming";
    r.Owner = owner;
  }
  r.Modulo = modulo == 128 ? 128 : 8;
  r.Srej = r.Modulo == 128 && st.settings.SREJ[channel];
  QueueUFrame(st, channel, link, path, kTypeUA, true, false);
}

void OnDISC(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State != kNoLink) EndSession(st, owner, channel, link, path);
  const bool refuse = r.State == kNoLink || r.State == kTryLink;
  QueueUFrame(st, channel, link, path, refuse ? kTypeDM : kTypeUA, true, false);
  Release(st, channel, link);
}

void OnDM(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  if (FellBackFromSabme(st, channel, link)) return;
  if (LinkRecord(st, channel, link).State != kNoLink) EndSession(st, owner, channel, link, path);
  LinkClearTimers(st, channel, link);
  Release(st, channel, link);
}

void OnUA(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  LinkClearTimers(st, channel, link);
  if (r.State != kTryLink) return;
  r.SessionStart = LinkNow(st);
  r.State = kLink;
  r.Srej = r.Modulo == 128 && st.settings.SREJ[channel];
  st.events.Connected(owner, channel, 0, path);
  // The caller of a version 2.2 link offers its parameters once it is up.
  if (r.Modulo == 128) SendXid(st, channel, link, path);
  // Data the host queued while the link was being set up.
  if (!r.SendQueue.empty()) ContinueSending(st, channel, link, path, r.VS);
}

void OnFRMR(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  if (FellBackFromSabme(st, channel, link)) return;
  if (LinkRecord(st, channel, link).State != kNoLink) EndSession(st, owner, channel, link, path);
  SendDM(st, channel, link, path, false);  // an FRMR is a response: no F
  Release(st, channel, link);
}

void CollectOutOfSequence(LinkContext& st, int channel, int link, std::uint8_t ns,
                          const InfoField& info) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  const int setting = st.settings.FrameCollector[channel];
  // Selective reject needs what it holds; otherwise the setting says how far.
  const int range = r.Srej ? kHoldAhead128
                    : setting <= 0 ? 0
                    : r.Modulo == 128 ? kHoldAhead128
                                      : std::min(setting, 7);
  if (range <= 0) return;
  ns &= SeqMask(r);
  const int ahead = (ns - r.VR) & SeqMask(r);
  if (ahead < 1 || ahead > range) return;
  const bool held = std::any_of(r.Collector.begin(), r.Collector.end(),
                                [&](const InfoField& item) { return item.front() == ns; });
  if (held) return;
  InfoField item;
  item.reserve(info.size() + 1);
  item.push_back(ns);
  item.insert(item.end(), info.begin(), info.end());
  r.Collector.push_back(std::move(item));
}

InfoField TakeCollected(LinkContext& st, int channel, int link) {
  InfoField result;
  if (!IsValidLink(channel, link)) return result;
  TAX25Port& r = LinkRecord(st, channel, link);
  bool delivered = true;
  while (delivered) {
    delivered = false;
    for (auto it = r.Collector.begin(); it != r.Collector.end();) {
      if (it->front() != r.VR) {
        ++it;
        continue;
      }
      const std::uint8_t ns = it->front();
      InfoField info(it->begin() + 1, it->end());
      it = r.Collector.erase(it);
      r.VR = Next(r, r.VR);
      ++r.RcvdPackets;
      ++r.RcvdCollected;
      r.RcvdBytes += static_cast<std::int32_t>(info.size());
      result.insert(result.end(), info.begin(), info.end());
      r.LastInfo[ns] = std::move(info);
      delivered = true;
    }
  }
  return result;
}

namespace {

// What the remote station's XID says, taken as both stations' values: the
// lesser function, the greater timer and retries.
void ApplyXid(const LinkContext& st, int channel, TAX25Port& r, const XidParameters& theirs) {
  if (theirs.hasFunctions) r.Srej = r.Srej && theirs.srej;
  if (theirs.hasWindow && theirs.window > 0) r.PeerWindow = theirs.window;
  if (theirs.hasN1 && theirs.n1Bits >= 8)
    r.PeerN1 = static_cast<std::uint16_t>(std::min<std::uint32_t>(theirs.n1Bits / 8, 0xFFFF));
  if (theirs.hasT1)
    r.T1Ms = std::max<std::uint32_t>(st.settings.FrackTime[channel] * 1000u, theirs.t1Ms);
  if (theirs.hasN2) r.N2 = std::max<std::uint16_t>(st.settings.Retries[channel], theirs.n2);
}

void QueueXid(LinkContext& st, int channel, int link, const std::string& path, bool pf,
              bool command) {
  const TAX25Port& r = LinkRecord(st, channel, link);
  const Bytes info = EncodeXid(OfferedXid(st, channel, r));
  QueueLinkFrame(st, channel, link,
                 BuildFrame(info, path, 0, 0, 0, kClassU, kTypeXID, pf ? 1 : 0, command ? 1 : 0));
}

}  // namespace

XidParameters OfferedXid(const LinkContext& st, int channel, const TAX25Port& r) {
  XidParameters p;
  p.hasFunctions = p.hasN1 = p.hasWindow = p.hasT1 = p.hasN2 = true;
  p.srej = r.Srej;
  p.mod128 = r.Modulo == 128;
  // Any length is taken; offer at least the default.
  p.n1Bits = std::max<std::uint32_t>(256, st.settings.Paclen[channel]) * 8u;
  p.window = r.Modulo == 128 ? static_cast<std::uint8_t>(kHoldAhead128) : 7;
  p.t1Ms = r.T1Ms ? r.T1Ms : st.settings.FrackTime[channel] * 1000u;
  p.n2 = static_cast<std::uint8_t>(std::min<std::uint16_t>(r.N2 ? r.N2 : st.settings.Retries[channel], 255));
  return p;
}

void SendXid(LinkContext& st, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  QueueXid(st, channel, link, path, true, true);
}

void OnXID(LinkContext& st, int channel, int link, const std::string& path, bool command, bool pf,
           const InfoField& info) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  XidParameters theirs;
  const bool parsed = ParseXid(info, theirs);
  if (!command) {
    if (parsed) ApplyXid(st, channel, r, theirs);
    return;
  }
  if (!AllowsVersion22(st, channel)) {
    // A version 2.0 station refuses XID with FRMR, so the caller keeps the defaults.
    const std::uint8_t rejected = static_cast<std::uint8_t>(kTypeXID | (pf ? 0x10 : 0x00));
    const std::uint8_t rest[] = {0x00, 0x01};
    QueueLinkFrame(st, channel, link,
                   BuildFrame(ByteView(rest, sizeof rest), path, rejected, 0, 0, kClassU,
                              kTypeFRMR, pf ? 1 : 0, 0));
    return;
  }
  if (parsed) ApplyXid(st, channel, r, theirs);
  QueueXid(st, channel, link, path, pf, false);
}

}  // namespace tw
