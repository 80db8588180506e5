// Link table life cycle, the callsign registry, look-ups and date-time helpers.
#include <algorithm>
#include <cmath>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

// Days from 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long y, unsigned m, unsigned d) {
  // The year is counted from 1 March, so January and February belong to the year before and a leap
  // day falls at its very end.
  y -= m <= 2;
  // Division truncates towards zero, so a negative year is shifted first to round down: y = -1
  // gives era -1 and yoe 399, which keeps yoe within 0 .. 399.
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of the year from 1 March = 0. For 30 December, m becomes 9, (153 * 9 + 2) / 5 = 275 days
  // precede the month, and the result is 304.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<long long>(doe) - 719468;
}

// Inverse of DaysFromCivil, with the same year from 1 March: mp 0 is March and mp 10 is January,
// whose civil year is one higher.
void CivilFromDays(long long z, int& y, int& m, int& d) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<long long>(yoe) + era * 400 + (m <= 2));
}

// Day 0 of the date-time scale is 30 Dec 1899.
const long long kEpochOffset = DaysFromCivil(1899, 12, 30);

void ResetRecord(TAX25Port& r) { r = TAX25Port{}; }

}  // namespace

// The time of day is added forward even before day 0: noon on 29 Dec 1899 is -1 + 0.5 = -0.5.
// DaysToDateTime relies on this.
double DateTimeToDays(const DateTime& t) {
  const long long day = DaysFromCivil(t.year, static_cast<unsigned>(t.month),
                                      static_cast<unsigned>(t.day)) -
                        kEpochOffset;
  const double ms = ((t.hour * 60.0 + t.minute) * 60.0 + t.second) * 1000.0 + t.millisecond;
  return static_cast<double>(day) + ms / 86400000.0;
}

DateTime DaysToDateTime(double days) {
  // Rounding to whole milliseconds first absorbs floating-point noise, which could otherwise turn
  // 12:00:00.000 into 11:59:59.999.
  const long long totalMs = std::llround(days * 86400000.0);
  long long day = totalMs / 86400000;
  long long msOfDay = totalMs % 86400000;
  // The remainder of a negative time is negative, so a day is borrowed: -0.5 gives day 0 and
  // -43200000 ms, which becomes day -1 at 12:00.
  if (msOfDay < 0) {
    msOfDay += 86400000;
    --day;
  }
  DateTime t;
  CivilFromDays(day + kEpochOffset, t.year, t.month, t.day);
  t.hour = static_cast<int>(msOfDay / 3600000);
  t.minute = static_cast<int>(msOfDay / 60000 % 60);
  t.second = static_cast<int>(msOfDay / 1000 % 60);
  t.millisecond = static_cast<int>(msOfDay % 1000);
  return t;
}

double LinkNow(const LinkContext& st) {
  return st.platform.clock ? DateTimeToDays(st.platform.clock->LocalNow()) : 0.0;
}

// Wipes the tables without sending a DISC or telling a host; frames still waiting are lost.
// LinkLayerDone uses it as well.
void LinkLayerInit(LinkContext& st) {
  for (auto& q : st.l2.TxQueue) q.clear();
  for (auto& r : st.l2.Releases) r.clear();
  for (auto& channel : st.l2.Links)
    for (auto& r : channel) ResetRecord(r);
  // Both maps describe the same registrations, one by callsign and one by owner, so they must
  // change together.
  st.l2.CallsignRegistry.owners.clear();
  st.l2.CallsignRegistry.byOwner.clear();
}

void LinkLayerDone(LinkContext& st) { LinkLayerInit(st); }

// Channels count from 1 but links from 0. Callers with only a channel to check pass link 0.
bool IsValidLink(int channel, int link) {
  return channel >= 1 && channel <= kChannels && link >= 0 && link < kLinksPerChannel;
}

// Indexes the table unchecked: the caller must have established IsValidLink first.
TAX25Port& LinkRecord(LinkContext& st, int channel, int link) { return st.l2.Links[channel][link]; }

const TAX25Port& LinkRecord(const LinkContext& st, int channel, int link) {
  return st.l2.Links[channel][link];
}

const char* LinkStateName(std::uint8_t state) {
  switch (state) {
    case kNoLink: return "No link";
    case kLink: return "Link";
    case kChkLink: return "Chk link";
    case kWaitAck: return "Wait ack";
    case kTryLink: return "Try link";
    case kTryUnlink: return "Try unlink";
    default: return "";
  }
}

// ---- Callsign registry ----

bool RegisterCallsign(LinkContext& st, const std::string& callsign, int owner) {
  auto& reg = st.l2.CallsignRegistry;
  // A callsign has one owner at a time; registering it again fails even for the host that holds
  // it.
  if (reg.owners.count(callsign)) return false;
  std::vector<std::string>& mine = reg.byOwner[owner];
  if (mine.size() >= kMaxCallsignsPerHost) return false;
  reg.owners.emplace(callsign, owner);
  mine.push_back(callsign);
  return true;
}

// The result refers into the registry, so it must not be kept across a change to it: the list goes
// away with the owner's last callsign.
const std::vector<std::string>& CallsignsOf(const LinkContext& st, int owner) {
  static const std::vector<std::string> kNone;
  const auto it = st.l2.CallsignRegistry.byOwner.find(owner);
  return it == st.l2.CallsignRegistry.byOwner.end() ? kNone : it->second;
}

// Links already open under the callsign are left alone, unlike in ReleaseLostHost.
void UnregisterCallsign(LinkContext& st, const std::string& callsign) {
  auto& reg = st.l2.CallsignRegistry;
  const auto it = reg.owners.find(callsign);
  if (it == reg.owners.end()) return;
  const auto mine = reg.byOwner.find(it->second);
  if (mine != reg.byOwner.end()) {
    std::erase(mine->second, callsign);
    if (mine->second.empty()) reg.byOwner.erase(mine);
  }
  reg.owners.erase(it);
}

bool IsCallsignRegistered(const LinkContext& st, const std::string& callsign) {
  return st.l2.CallsignRegistry.owners.count(callsign) != 0;
}

int RegisteredOwner(const LinkContext& st, const std::string& callsign) {
  const auto it = st.l2.CallsignRegistry.owners.find(callsign);
  return it == st.l2.CallsignRegistry.owners.end() ? -1 : it->second;
}

namespace {

// Silent release: no notice, nothing sent. Frames still waiting for the
// remote station of the session are dropped with it.
void ReleaseSilently(LinkContext& st, int channel, int link) {
  TAX25Port& r = LinkRecord(st, channel, link);
  // A closed record keeps its frames, such as the DISC that LinkDisconnect queues as it closes the
  // link.
  if (r.State != kNoLink) {
    const std::string remote = r.RemoteCall;
    // Only frames addressed to this remote go: record 0 also carries replies to stations without a
    // link, such as DMs.
    std::erase_if(r.PendingFrames, [&](const Frame& f) {
      return AddressCallsign(DecodeFrame(f).AddressText, 0) == remote;
    });
  }
  LinkClearTimers(st, channel, link);
  LinkReset(st, channel, link);
  // LinkReset leaves State alone. The callsigns stay in the record, so it is this state that hides
  // it from the look-ups.
  r.State = kNoLink;
}

}  // namespace

void ReleaseLostHost(LinkContext& st, int owner) {
  auto& reg = st.l2.CallsignRegistry;
  const auto mine = reg.byOwner.find(owner);
  if (mine != reg.byOwner.end()) {
    // The list is moved out because its map entry is erased before the loop has used the names.
    const std::vector<std::string> callsigns = std::move(mine->second);
    reg.byOwner.erase(mine);
    for (const std::string& callsign : callsigns) {
      reg.owners.erase(callsign);
      for (int ch = 1; ch <= kChannels; ++ch)
        for (int l = 0; l < kLinksPerChannel; ++l) {
          const TAX25Port& r = LinkRecord(st, ch, l);
          // A link on one of the host's callsigns goes even if its Owner differs.
          if (r.LocalCall == callsign || r.Owner == owner) ReleaseSilently(st, ch, l);
        }
    }
  }
  // A host that registered nothing may still own links it opened: they go too,
  // or they would stay open with nobody to hear their notices.
  for (int ch = 1; ch <= kChannels; ++ch)
    for (int l = 0; l < kLinksPerChannel; ++l) {
      const TAX25Port& r = LinkRecord(st, ch, l);
      if (r.State != kNoLink && r.Owner == owner) ReleaseSilently(st, ch, l);
    }
}

// ---- Look-ups ----

int FindFreeLink(const LinkContext& st, int channel) {
  if (!IsValidLink(channel, 0)) return -1;
  // The lowest free index wins. Nothing is reserved: until State changes, another call returns the
  // same record.
  for (int l = 0; l < kLinksPerChannel; ++l)
    if (LinkRecord(st, channel, l).State == kNoLink) return l;
  return -1;
}

namespace {

// The first open record between the frame's two stations whose digipeater path
// equals the frame's (samePath) or differs from it (!samePath); -1 when none.
int FindLinkOfFrameCalls(const LinkContext& st, int channel, const std::string& addressText,
                         bool samePath) {
  if (!IsValidLink(channel, 0)) return -1;
  // Group 0 of a received frame's address is the destination, our side, and group 1 the sender.
  const std::string remote = AddressCallsign(addressText, 1);
  const std::string local = AddressCallsign(addressText, 0);
  const std::string digis = DigipeaterList(addressText);
  for (int l = 0; l < kLinksPerChannel; ++l) {
    const TAX25Port& r = LinkRecord(st, channel, l);
    // With samePath false, a record between the same stations matches only if its digipeater list
    // differs from the frame's.
    if (r.State != kNoLink && r.RemoteCall == remote && r.LocalCall == local &&
        (r.DigiPath == digis) == samePath)
      return l;
  }
  return -1;
}

}  // namespace

int FindLinkByFrame(const LinkContext& st, int channel, const std::string& addressText) {
  return FindLinkOfFrameCalls(st, channel, addressText, true);
}

// The receive path asks this before opening a link, so a SABM arriving by a second route does not
// open another one between the same stations.
bool OtherPathLinkExists(const LinkContext& st, int channel, const std::string& addressText) {
  return FindLinkOfFrameCalls(st, channel, addressText, false) >= 0;
}

// Ignores the digipeater path, so the lowest matching record is returned.
int FindLinkByCalls(const LinkContext& st, int channel, const std::string& localCall,
                    const std::string& remoteCall) {
  if (!IsValidLink(channel, 0)) return -1;
  for (int l = 0; l < kLinksPerChannel; ++l) {
    const TAX25Port& r = LinkRecord(st, channel, l);
    if (r.State != kNoLink && r.LocalCall == localCall && r.RemoteCall == remoteCall) return l;
  }
  return -1;
}

// The receive path sets link to 0 when no link matched; found keeps record 0's owner from being
// taken for the frame's.
int LinkOwner(const LinkContext& st, int channel, int link, bool found) {
  if (!found || !IsValidLink(channel, link)) return -1;
  return LinkRecord(st, channel, link).Owner;
}

}  // namespace tw
