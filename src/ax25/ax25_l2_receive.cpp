// The receive path: every frame with a good FCS enters the link layer here.
#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

// Anything shorter is not decoded or monitored; at most it goes out as a raw copy.
constexpr std::size_t kShortestAx25Frame = 17;

void ShowReceiving(LinkContext& st) {
  if (!st.platform.ui) return;
  bool transmitting = false;
  for (auto s : st.txState) transmitting = transmitting || s != 0;
  st.platform.ui->SetTrayState(true, transmitting);
}

void SendRawCopies(LinkContext& st, int channel, const Frame& frame) {
  if (st.settings.AgwServer) st.events.RawCopy(channel, frame);
  if (st.settings.KissServer) st.events.KissCopy(channel, frame);
}

// A frame with digipeaters is taken only once one of them has repeated it.
bool HeardBeforeAnyRepeat(const std::string& addressText) {
  // Addresses take seven bytes each: destination, source, then digipeaters. With one digipeater
  // there are three groups, and the byte tested below is number 20. One repeated mark among
  // several digipeaters is enough.
  const std::size_t groups = addressText.size() / 7;
  if (groups <= 2) return false;
  for (std::size_t g = 2; g < groups; ++g)
    if (static_cast<unsigned char>(addressText[g * 7 + 6]) & 0x40) return false;
  return true;
}

bool AnswersWithDM(const DecodedFrame& d) {
  // Responses are never answered, so two stations without a link cannot keep replying to each
  // other.
  if (d.Command != 1) return false;
  if (d.FrameClass == kClassI) return true;
  if (d.FrameClass == kClassS)
    return d.FrameType == kTypeRR || d.FrameType == kTypeRNR || d.FrameType == kTypeREJ;
  return d.FrameType == kTypeDISC;
}

// Our DISC to the frame's sender still waits to go out: it answers whatever the
// sender says of the link meanwhile, and a DM before its UA would only confuse.
bool DiscPendingTo(const LinkContext& st, int channel, const DecodedFrame& d) {
  const std::string remote = AddressCallsign(d.AddressText, 1);
  const std::string local = AddressCallsign(d.AddressText, 0);
  for (const TAX25Port& r : st.l2.Links[channel])
    for (const Frame& f : r.PendingFrames) {
      const DecodedFrame p = DecodeFrame(f);
      if (p.FrameClass == kClassU && p.FrameType == kTypeDISC && p.Command == 1 &&
          AddressCallsign(p.AddressText, 0) == remote && AddressCallsign(p.AddressText, 1) == local)
        return true;
    }
  return false;
}

// An XID before any link: answered with what a new link of the channel would
// offer, on record 0 (which must not keep what the exchange says).
void AnswerXidWithoutLink(LinkContext& st, int channel, const DecodedFrame& d) {
  TAX25Port probe;
  probe.Modulo = AllowsVersion22(st, channel) ? 128 : 8;
  probe.Srej = probe.Modulo == 128 && st.settings.SREJ[channel];
  XidParameters theirs;
  if (ParseXid(d.Info, theirs) && theirs.hasFunctions) probe.Srej = probe.Srej && theirs.srej;
  if (!AllowsVersion22(st, channel)) {
    OnXID(st, channel, 0, ReplyPath(d.AddressText), true, d.PF == 1, d.Info);  // FRMR
    return;
  }
  QueueLinkFrame(st, channel, 0,
                 BuildFrame(EncodeXid(OfferedXid(st, channel, probe)), ReplyPath(d.AddressText), 0,
                            0, 0, kClassU, kTypeXID, d.PF, 0));
}

void RunHandler(LinkContext& st, int owner, int channel, int link, bool registered,
                const DecodedFrame& d) {
  const std::string path = ReplyPath(d.AddressText);
  const bool command = d.Command == 1;
  const bool pf = d.PF == 1;
  if (d.FrameClass == kClassI) {
    OnIFrame(st, owner, channel, link, command, pf, d.NS, d.NR, d.Info, path, d.Pid);
    return;
  }
  switch (d.FrameType) {
    case kTypeRR: OnRR(st, channel, link, path, command, pf, d.NR); break;
    case kTypeRNR: OnRNR(st, channel, link, path, command, pf, d.NR); break;
    case kTypeREJ: OnREJ(st, channel, link, path, command, pf, d.NR); break;
    case kTypeSREJ: OnSREJ(st, channel, link, path, command, pf, d.NR); break;
    case kTypeDM: OnDM(st, owner, channel, link, path); break;
    case kTypeSABM:
      if (registered) OnSABM(st, owner, channel, link, path);
      break;
    case kTypeSABME:
      if (!registered || !command) break;
      if (AllowsVersion22(st, channel)) {
        OnSABM(st, owner, channel, link, path, 128);
      } else {
        SendFrmrForSabme(st, channel, link, path, pf);
      }
      break;
    case kTypeDISC: OnDISC(st, owner, channel, link, path); break;
    case kTypeUA: OnUA(st, owner, channel, link, path); break;
    case kTypeFRMR:
      // A station refusing our XID keeps the link, at the version 2.0 defaults.
      if ((d.Pid & 0xEF) == kTypeXID && LinkRecord(st, channel, link).State != kTryLink) {
        LinkRecord(st, channel, link).Srej = false;
        break;
      }
      OnFRMR(st, owner, channel, link, path);
      break;
    case kTypeXID: OnXID(st, channel, link, path, command, pf, d.Info); break;
    default: break;  // UI and unknown kinds change no link
  }
}

}  // namespace

void DispatchReceivedFrame(LinkContext& st, int channel, const Frame& frame, const std::string& tag) {
  if (!IsValidLink(channel, 0)) return;
  ShowReceiving(st);

  const bool nonAx25Copies = st.settings.NonAX25Frm[channel];
  DecodedFrame d;
  bool excluded = false;
  if (frame.size() >= kShortestAx25Frame) {
    d = DecodeFrame(frame);
    excluded = IsExcludedCall(st.settings.ExcludedCalls[channel], d.AddressText) ||
               IsExcludedAprsType(st.settings.ExcludedTypes[channel], d.FrameType, d.Info);
  }
  if (!excluded && nonAx25Copies) SendRawCopies(st, channel, frame);
  if (frame.size() < kShortestAx25Frame) return;

  // On a modulo-128 link I and S frames carry two control bytes.
  int link = FindLinkByFrame(st, channel, d.AddressText);
  bool found = link >= 0;
  const bool extended = found && LinkRecord(st, channel, link).Modulo == 128;
  if (extended && d.FrameClass != kClassU) d = DecodeExtendedFrame(frame);
  // An FRMR's information field starts with the rejected control field, no PID.
  const bool frmr = d.FrameClass == kClassU && d.FrameType == kTypeFRMR;
  if (!IsAx25Frame(d.AddressText, frmr ? LinkPid : d.Pid)) {
    if (nonAx25Copies) AddMonitorLine(st, channel, frame, excluded, 0, "NON-AX25");
    return;
  }
  AddMonitorLine(st, channel, frame, excluded, 0, tag);
  if (!excluded && !nonAx25Copies) SendRawCopies(st, channel, frame);
  if (excluded) return;

  if (!found) link = 0;
  const std::string destination = AddressCallsign(d.AddressText, 0);
  const bool registered = IsCallsignRegistered(st, destination);
  const int owner =
      registered ? RegisteredOwner(st, destination) : LinkOwner(st, channel, link, found);

  const bool answersRelease = d.FrameClass == kClassU && d.Command == 0 &&
                              (d.FrameType == kTypeUA || d.FrameType == kTypeDM);
  if (!found && answersRelease && !HeardBeforeAnyRepeat(d.AddressText))
    ForgetRelease(st, channel, AddressCallsign(d.AddressText, 1), destination);

  if (owner >= 0 && !HeardBeforeAnyRepeat(d.AddressText)) {
    const bool sabm = d.FrameClass == kClassU &&
                      (d.FrameType == kTypeSABM ||
                       (d.FrameType == kTypeSABME && d.Command == 1 && AllowsVersion22(st, channel)));
    if (registered && sabm && !OtherPathLinkExists(st, channel, d.AddressText) && !found) {
      const int free = FindFreeLink(st, channel);
      if (free >= 0) {
        TAX25Port& r = LinkRecord(st, channel, free);
        r.RemoteCall = AddressCallsign(d.AddressText, 1);
        r.LocalCall = destination;
        r.DigiPath = DigipeaterList(d.AddressText);
        link = free;
        found = true;
      } else {
        SendDM(st, channel, 0, ReplyPath(d.AddressText), d.PF == 1);  // every record is busy
      }
    }
    if (found) {
      RunHandler(st, owner, channel, link, registered, d);
    } else if (registered && AnswersWithDM(d) && !DiscPendingTo(st, channel, d)) {
      SendDM(st, channel, 0, ReplyPath(d.AddressText), d.PF == 1);
      // The DM tells the other station as much as a UA to our DISC would.
      ForgetRelease(st, channel, AddressCallsign(d.AddressText, 1), destination);
    } else if (registered && d.Command == 1 && d.FrameClass == kClassU &&
               d.FrameType == kTypeSABME && !AllowsVersion22(st, channel)) {
      SendFrmrForSabme(st, channel, 0, ReplyPath(d.AddressText), d.PF == 1);
    } else if (registered && d.Command == 1 && d.FrameClass == kClassU && d.FrameType == kTypeXID) {
      AnswerXidWithoutLink(st, channel, d);
    }
  }

  if (st.settings.AgwServer) st.events.MonitorCopy(channel, frame, extended);
}

}  // namespace tw
