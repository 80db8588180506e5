// The 100 ms link-timer tick.
#include <algorithm>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

constexpr int kTimedChannels = 2;

int OpenLinks(const LinkContext& st, int channel) {
  const auto& links = st.l2.Links[channel];
  return static_cast<int>(std::count_if(links.begin(), links.end(),
                                        [](const TAX25Port& r) { return r.State != kNoLink; }));
}

// Base acknowledgement time in seconds.
float FrackSeconds(const LinkContext& st, int channel) {
  const float frack = st.settings.FrackTime[channel];
  if (!st.settings.DynamicFrack[channel]) return frack;
  const int n = OpenLinks(st, channel);
  return frack + frack * static_cast<float>(std::max(n - 1, 0)) * 0.5f;
}

bool IsConnected(std::uint8_t state) {
  return state == kLink || state == kChkLink || state == kWaitAck;
}

void TickLink(LinkContext& st, int channel, int link, float frack, bool transmitting) {
  TAX25Port& r = LinkRecord(st, channel, link);
  // An XID exchange may have settled a longer T1 and more retries.
  frack = std::max(frack, static_cast<float>(r.T1Ms) / 1000.0f);
  const std::uint16_t retries = std::max(st.settings.Retries[channel], r.N2);
  // The acknowledgement timer waits while the link's own frames wait or go out.
  if (!transmitting && r.PendingFrames.empty()) ++r.T1Ticks;
  const std::string path = r.RemoteCall + "," + r.LocalCall;
  const float d = static_cast<float>(CountDigipeaters(r.DigiPath));
  if (r.T1Ticks >= frack * 10.0f + d * frack * 20.0f) {
    if (r.RetryCount >= retries) {
      r.RetryCount = 0;
      LinkDisconnect(st, r.Owner, channel, link, path);
    }
    if (r.State == kChkLink || r.State == kWaitAck) {
      LinkPoll(st, channel, link, path);
    } else if (r.State == kTryLink) {
      LinkConnect(st, channel, link, path);
    }
    r.T1Ticks = 0;
  }
  // Only a connected link is polled for silence; a record that the retries
  // have just released stays free.
  if (IsConnected(r.State) && r.IdleTicks >= st.settings.IdleTime[channel] * 10u) {
    LinkPoll(st, channel, link, path);
    r.T1Ticks = 0;
    r.IdleTicks = 0;
  }
  if (r.State == kLink) ++r.IdleTicks;
}

bool DiscWaiting(const LinkContext& st, int channel, const PendingRelease& p, const Frame& disc) {
  const auto& pending = LinkRecord(st, channel, p.link).PendingFrames;
  return std::find(pending.begin(), pending.end(), disc) != pending.end();
}

// Sends each released link's DISC again at its acknowledgement time until it
// is answered or the retries are used up; a new link between the same two
// stations ends the wait, as a DISC then would end that link.
void TickReleases(LinkContext& st, int channel, float frack, bool transmitting) {
  auto& releases = st.l2.Releases[channel];
  const std::uint16_t retries = st.settings.Retries[channel];
  for (auto it = releases.begin(); it != releases.end();) {
    PendingRelease& p = *it;
    if (FindLinkByCalls(st, channel, p.localCall, p.remoteCall) >= 0) {
      it = releases.erase(it);
      continue;
    }
    const Frame disc = BuildFrame(ByteView{}, p.path, LinkPid, 0, 0, kClassU, kTypeDISC, 1, 1);
    if (!transmitting && !DiscWaiting(st, channel, p, disc)) ++p.ticks;
    if (p.ticks >= frack * 10.0f + static_cast<float>(p.digipeaters) * frack * 20.0f) {
      if (p.sent >= retries) {
        it = releases.erase(it);
        continue;
      }
      p.ticks = 0;
      ++p.sent;
      QueueLinkFrame(st, channel, p.link, disc);
    }
    ++it;
  }
}

}  // namespace

void LinkTimerTick(LinkContext& st) {
  for (int channel = 1; channel <= kTimedChannels; ++channel) {
    const float frack = FrackSeconds(st, channel);
    const bool transmitting = st.txState[channel] != 0;
    for (int link = 0; link < kLinksPerChannel; ++link)
      if (LinkRecord(st, channel, link).State != kNoLink)
        TickLink(st, channel, link, frack, transmitting);
    TickReleases(st, channel, frack, transmitting);
    if (!transmitting && st.settings.KissServer) st.events.KissAcks(channel);
  }
}

}  // namespace tw
