// The sending side of a link: window, acknowledgement, polls, connect and
// disconnect, and the pruning of pending frames before they go on the air.
#include <algorithm>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

std::uint8_t Next(const TAX25Port& r, std::uint8_t n) {
  return static_cast<std::uint8_t>((n + 1) & SeqMask(r));
}

std::uint8_t Add(const TAX25Port& r, std::uint8_t n, std::size_t k) {
  return static_cast<std::uint8_t>((n + k) & SeqMask(r));
}

bool IsIFrame(const DecodedFrame& d) { return d.FrameClass == kClassI && d.FrameType == kTypeI; }

bool IsS(const DecodedFrame& d, std::uint8_t type, int command) {
  return d.FrameClass == kClassS && d.FrameType == type && d.Command == command;
}

// The whole window as I commands, P on the last item only.
void QueueWindow(LinkContext& st, int channel, int link, const std::string& path) {
  TAX25Port& r = LinkRecord(st, channel, link);
  const std::size_t n = r.Window.size();
  for (std::size_t k = 0; k < n; ++k)
    QueueIFrame(st, channel, link, path, Add(r, r.VA, k), r.Window[k], k + 1 == n);
}

}  // namespace

bool InAckRange(const TAX25Port& r, std::uint8_t nr) {
  const std::uint8_t m = SeqMask(r);
  return ((nr - r.VS) & m) <= ((r.VsEnd - r.VS) & m);
}

Frame BuildLinkFrame(const TAX25Port& r, ByteView info, const std::string& path, std::uint8_t nr,
                     std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, bool pf,
                     bool command) {
  if (r.Modulo == 128)
    return BuildExtendedFrame(info, path, LinkPid, nr, ns, frameClass, frameType, pf ? 1 : 0,
                              command ? 1 : 0);
  return BuildFrame(info, path, LinkPid, nr, ns, frameClass, frameType, pf ? 1 : 0,
                    command ? 1 : 0);
}

DecodedFrame DecodeLinkFrame(const TAX25Port& r, const Frame& frame) {
  return r.Modulo == 128 ? DecodeExtendedFrame(frame) : DecodeFrame(frame);
}

bool AllowsVersion22(const LinkContext& st, int channel) {
  return st.settings.MaxVersion[channel] != "2.0";
}

std::size_t LinkInfoLength(const LinkContext& st, int channel, const TAX25Port& r) {
  const std::size_t own = std::clamp<int>(st.settings.Paclen[channel], 1, 2048);
  return r.PeerN1 > 0 ? std::min<std::size_t>(own, r.PeerN1) : own;
}

std::size_t LinkWindowLimit(const LinkContext& st, int channel, const TAX25Port& r) {
  const std::size_t own = r.Modulo == 128 ? std::clamp<int>(st.settings.Maxframe128[channel], 1, 127)
                                          : std::clamp<int>(st.settings.Maxframe[channel], 1, 7);
  return r.PeerWindow > 0 ? std::min<std::size_t>(own, r.PeerWindow) : own;
}

std::string PathWithDigis(const TAX25Port& r, const std::string& path) {
  return r.DigiPath.empty() ? path : path + "," + ReversePath(r.DigiPath);
}

void QueueIFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t ns,
                 const InfoField& info, bool poll) {
  const TAX25Port& r = LinkRecord(st, channel, link);
  QueueLinkFrame(st, channel, link, BuildLinkFrame(r, info, path, r.VR, ns, kClassI, kTypeI, poll, true));
}

void QueueSFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t type,
                 bool pf, bool command) {
  const TAX25Port& r = LinkRecord(st, channel, link);
  QueueLinkFrame(st, channel, link,
                 BuildLinkFrame(r, ByteView{}, path, r.VR, 0, kClassS, type, pf, command));
}

void QueueSrej(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t nr,
               bool final) {
  TAX25Port& r = LinkRecord(st, channel, link);
  r.SrejSent.set(nr & 127);
  QueueLinkFrame(st, channel, link,
                 BuildLinkFrame(r, ByteView{}, path, nr, 0, kClassS, kTypeSREJ, final, false));
}

void QueueUFrame(LinkContext& st, int channel, int link, const std::string& path, std::uint8_t type,
                 bool pf, bool command) {
  QueueLinkFrame(st, channel, link,
                 BuildFrame(ByteView{}, path, LinkPid, 0, 0, kClassU, type, pf ? 1 : 0,
                            command ? 1 : 0));
}

void QueueLinkFrame(LinkContext& st, int channel, int link, const Frame& frame) {
  if (!IsValidLink(channel, link)) return;
  auto& pending = LinkRecord(st, channel, link).PendingFrames;
  if (std::find(pending.begin(), pending.end(), frame) == pending.end()) pending.push_back(frame);
}

void SendDM(LinkContext& st, int channel, int link, const std::string& path, bool final) {
  if (!IsValidLink(channel, link)) return;
  QueueUFrame(st, channel, link, path, kTypeDM, final, false);
}

void SendFrmrForSabme(LinkContext& st, int channel, int link, const std::string& path, bool pf) {
  if (!IsValidLink(channel, link)) return;
  // Information: the rejected control field; V(R), C/R (0: it was a command) and
  // V(S), all 0 as there is no link; then W, "control field not implemented".
  // The frame codec carries an FRMR's first information byte as its PID.
  const std::uint8_t rejected = static_cast<std::uint8_t>(kTypeSABME | (pf ? 0x10 : 0x00));
  const std::uint8_t rest[] = {0x00, 0x01};
  QueueLinkFrame(st, channel, link,
                 BuildFrame(ByteView(rest, sizeof rest), path, rejected, 0, 0, kClassU, kTypeFRMR,
                            pf ? 1 : 0, 0));
}

void LinkClearTimers(LinkContext& st, int channel, int link) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  r.T1Ticks = 0;
  r.IdleTicks = 0;
  r.RetryCount = 0;
}

void LinkReset(LinkContext& st, int channel, int link) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  r.IPollCount = 0;
  r.VsEnd = r.VS = r.VR = 0;
  // VA too, so a reused record starts with an empty outstanding range.
  r.VA = 0;
  r.Window.clear();
  r.SendQueue.clear();
  r.Collector.clear();
  r.SrejSent.reset();
  r.PeerWindow = 0;
  r.PeerN1 = 0;
  r.T1Ms = 0;
  r.N2 = 0;
  for (auto& info : r.LastInfo) info.clear();
  r.SentPackets = r.SentBytes = r.RcvdPackets = r.RcvdBytes = r.RcvdCollected = 0;
  r.RcvdBytesMark = r.SentBytesMark = 0;
  r.SessionStart = r.SessionEnd = 0;
}

void AcknowledgeTo(LinkContext& st, int channel, int link, std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  nr &= SeqMask(r);
  for (std::uint8_t x = r.VA & SeqMask(r); x != nr; x = Next(r, x)) {
    if (r.Window.empty()) continue;
    ++r.SentPackets;
    r.SentBytes += static_cast<std::int32_t>(r.Window.front().size());
    r.Window.pop_front();
  }
  r.VA = nr;
}

void FillWindow(LinkContext& st, int channel, int link) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  const std::size_t maxframe = LinkWindowLimit(st, channel, r);
  r.VA = r.VS;
  while (!r.SendQueue.empty() && r.Window.size() < maxframe) {
    r.Window.push_back(std::move(r.SendQueue.front()));
    r.SendQueue.pop_front();
  }
  r.VS = Add(r, r.VS, r.Window.size());
  r.VsEnd = r.VS;
}

void ContinueSending(LinkContext& st, int channel, int link, const std::string& path,
                     std::uint8_t nr) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State != kLink) return;
  r.IPollCount = 0;
  r.VS = nr & SeqMask(r);
  AcknowledgeTo(st, channel, link, nr);
  std::erase_if(r.PendingFrames, [&](const Frame& f) { return IsIFrame(DecodeLinkFrame(r, f)); });

  if (st.settings.TXFrmMode[channel] == 1) {
    bool whole = false;
    if (r.Window.size() < 2) {
      FillWindow(st, channel, link);
      r.State = kLink;
      whole = true;
    }
    if (r.Window.empty()) return;
    QueueWindow(st, channel, link, path);
    if (!whole) {
      // Frames were still outstanding (a REJ, or an answer to our poll): they
      // all go again at once, the poll on the last; new ones wait for the
      // acknowledgement.
      r.VS = Add(r, r.VA, r.Window.size());
      r.VsEnd = r.VS;
    }
  } else {
    FillWindow(st, channel, link);
    r.State = kLink;
    if (r.Window.empty()) return;
    QueueWindow(st, channel, link, path);
  }
  r.State = kWaitAck;
  LinkClearTimers(st, channel, link);
}

void LinkPoll(LinkContext& st, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  r.State = kChkLink;
  const std::string fullPath = PathWithDigis(r, path);
  const std::size_t first = r.Window.empty() ? 0 : r.Window.front().size();
  if (!r.Window.empty() && r.IPollCount < 2 && first >= 1 && first <= st.settings.IPOLL[channel]) {
    ++r.IPollCount;
    QueueIFrame(st, channel, link, fullPath, r.VA, r.Window.front(), true);
  } else {
    QueueSFrame(st, channel, link, fullPath, kTypeRR, true, true);
  }
  ++r.RetryCount;
}

void LinkConnect(LinkContext& st, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kLink) return;
  // A first attempt offers version 2.2 when the channel allows it; a station
  // that ignores SABME gets SABM once the SABME attempts are used up.
  if (r.State != kTryLink) {
    r.Modulo = AllowsVersion22(st, channel) ? 128 : 8;
  } else if (r.Modulo == 128 && r.RetryCount >= st.settings.SabmeRetries[channel]) {
    FallBackToVersion20(st, channel, link);
  }
  // Data a host queued while the link is being set up survives the repeated
  // SABM and goes out once the link is up.
  std::deque<InfoField> queued = std::move(r.SendQueue);
  LinkReset(st, channel, link);
  r.SendQueue = std::move(queued);
  r.State = kTryLink;
  QueueUFrame(st, channel, link, PathWithDigis(r, path), r.Modulo == 128 ? kTypeSABME : kTypeSABM,
              true, true);
  ++r.RetryCount;
}

void FallBackToVersion20(LinkContext& st, int channel, int link) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  r.Modulo = 8;
  r.RetryCount = 0;
  std::erase_if(r.PendingFrames, [](const Frame& f) {
    const DecodedFrame d = DecodeFrame(f);
    return d.FrameClass == kClassU && d.FrameType == kTypeSABME;
  });
}

void LinkDisconnect(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kNoLink) return;
  st.events.Disconnected(owner, channel, path);
  const std::string fullPath = PathWithDigis(r, path);
  r.SessionEnd = LinkNow(st);
  LogSession(st, channel, link);
  LinkReset(st, channel, link);
  r.State = kNoLink;
  r.RemoteCall.clear();
  r.LocalCall.clear();
  r.DigiPath.clear();
  QueueUFrame(st, channel, link, fullPath, kTypeDISC, true, true);
}

void HostDisconnect(LinkContext& st, int owner, int channel, int link, const std::string& path) {
  if (!IsValidLink(channel, link)) return;
  const TAX25Port& r = LinkRecord(st, channel, link);
  if (r.State == kNoLink) return;
  // A connect never answered needs no answer to its end either.
  const bool connected = r.State != kTryLink;
  PendingRelease release{r.RemoteCall, r.LocalCall, PathWithDigis(r, path), link,
                         CountDigipeaters(r.DigiPath)};
  LinkDisconnect(st, owner, channel, link, path);
  ForgetRelease(st, channel, release.remoteCall, release.localCall);
  if (!connected) return;
  auto& releases = st.l2.Releases[channel];
  if (releases.size() >= static_cast<std::size_t>(kLinksPerChannel)) releases.erase(releases.begin());
  releases.push_back(std::move(release));
}

void ForgetRelease(LinkContext& st, int channel, const std::string& remoteCall,
                   const std::string& localCall) {
  if (!IsChannel(channel)) return;
  std::erase_if(st.l2.Releases[channel], [&](const PendingRelease& p) {
    return p.remoteCall == remoteCall && p.localCall == localCall;
  });
}

namespace {

// Which final acknowledgements are on their way: a REJ response with F = 1
// (the scan stops after the first), and before it an RR response with F = 1
// and N(R) = VR.
struct FinalAcks {
  bool rej = false;
  bool rr = false;
};

FinalAcks ScanFinalAcks(const std::vector<DecodedFrame>& decoded, std::uint8_t vr) {
  FinalAcks acks;
  for (const DecodedFrame& d : decoded) {
    if (IsS(d, kTypeREJ, 0) && d.PF == 1) {
      acks.rej = true;
      break;
    }
    if (IsS(d, kTypeRR, 0) && d.PF == 1 && d.NR == vr) acks.rr = true;
  }
  return acks;
}

// REJ pass: drops every REJ response that a final REJ overtakes (F = 0) or
// whose N(R) is not VR. Returns whether one with N(R) = VR was met, dropped
// or not.
bool PruneRejects(const std::vector<DecodedFrame>& decoded, std::uint8_t vr, bool rejFinal,
                  std::vector<bool>& keep) {
  bool rejCurrent = false;
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    const DecodedFrame& d = decoded[i];
    if (!IsS(d, kTypeREJ, 0)) continue;
    if (d.NR == vr) rejCurrent = true;
    if ((d.PF == 0 && rejFinal) || d.NR != vr) keep[i] = false;
  }
  return rejCurrent;
}

// Last pass: drops stale RR responses, RR commands of a link that is up,
// I frames outside VA .. VS - 1 and SABMs of a link not trying to connect;
// rebuilds the I frames left with the current N(R).
void PruneAndRefresh(const TAX25Port& r, const std::vector<DecodedFrame>& decoded, FinalAcks acks,
                     bool rejCurrent, std::vector<Frame>& frames, std::vector<bool>& keep) {
  const std::uint8_t m = SeqMask(r);
  const std::size_t outstanding = (r.VS - r.VA) & m;
  auto inWindow = [&](std::uint8_t ns) { return ((ns - r.VA) & m) < outstanding; };
  for (std::size_t i = 0; i < decoded.size(); ++i) {
    if (!keep[i]) continue;
    const DecodedFrame& d = decoded[i];
    if (IsS(d, kTypeRR, 0)) {
      if (d.NR != r.VR || (d.PF == 0 && acks.rr) || rejCurrent) keep[i] = false;
    } else if (IsS(d, kTypeRR, 1)) {
      if (r.State == kLink || r.State == kWaitAck) keep[i] = false;
    } else if (IsIFrame(d)) {
      if (!inWindow(d.NS)) {
        keep[i] = false;
      } else if (d.NR != r.VR) {
        const std::string path = AddressPath(d.AddressText);
        frames[i] = r.Modulo == 128 ? BuildExtendedFrame(d.Info, path, d.Pid, r.VR, d.NS, kClassI,
                                                         kTypeI, d.PF, d.Command)
                                    : BuildFrame(d.Info, path, d.Pid, r.VR, d.NS, kClassI, kTypeI,
                                                 d.PF, d.Command);
      }
    } else if (IsS(d, kTypeSREJ, 0)) {
      if (!r.SrejSent.test(d.NR & 127)) keep[i] = false;  // the frame has come meanwhile
    } else if (d.FrameClass == kClassU && (d.FrameType == kTypeSABM || d.FrameType == kTypeSABME)) {
      if (r.State != kTryLink) keep[i] = false;
    }
  }
}

// Removes the frames not kept; the others keep their order.
void RemoveDropped(std::vector<Frame>& frames, const std::vector<bool>& keep) {
  std::size_t out = 0;
  for (std::size_t i = 0; i < frames.size(); ++i)
    if (keep[i]) {
      if (out != i) frames[out] = std::move(frames[i]);
      ++out;
    }
  frames.resize(out);
}

}  // namespace

void PrepareLinkFrames(LinkContext& st, int channel, int link) {
  if (!IsValidLink(channel, link)) return;
  TAX25Port& r = LinkRecord(st, channel, link);
  auto& frames = r.PendingFrames;
  std::vector<DecodedFrame> decoded;
  decoded.reserve(frames.size());
  for (const Frame& f : frames) decoded.push_back(DecodeLinkFrame(r, f));
  const FinalAcks acks = ScanFinalAcks(decoded, r.VR);
  std::vector<bool> keep(frames.size(), true);
  const bool rejCurrent = PruneRejects(decoded, r.VR, acks.rej, keep);
  PruneAndRefresh(r, decoded, acks, rejCurrent, frames, keep);
  RemoveDropped(frames, keep);
}

}  // namespace tw
