#include "ax25/channel_access.h"

#include <cctype>
#include <cmath>

#include "ax25/ax25_l2.h"
#include "ax25/link_context.h"

namespace tw {

namespace {

bool ValidChannel(int channel) { return IsChannel(channel); }

bool AnyChannelSending(const LinkContext& st) {
  for (int c = 1; c <= kChannels; ++c)
    if (st.txState[static_cast<std::size_t>(c)] == 2) return true;
  return false;
}

int OpenLinkCount(const LinkContext& st, int channel) {
  int open = 0;
  for (const TAX25Port& link : st.l2.Links[static_cast<std::size_t>(channel)])
    if (link.State != kNoLink) ++open;
  return open;
}

// Returns true when the persistence wait completed in this call.
bool PersistenceStep(LinkContext& st, int channel) {
  auto& a = st.access;
  const auto ch = static_cast<std::size_t>(channel);
  const float slot = st.settings.SlotTime[ch];
  if (a.PersistState[ch] == 0) {
    if (a.SlotTimer[ch] >= slot) {
      a.PersistState[ch] = 1;
      a.PersistWait[ch] = RandomSlotWait(st, channel);
    }
    return false;
  }
  if (a.SlotTimer[ch] >= slot + a.PersistWait[ch]) {
    a.SlotTimer[ch] = 0;
    a.PersistState[ch] = 0;
    return true;
  }
  return false;
}

// Moves the frames of at most one link into the transmit queue, starting at
// NextLink; a link whose frames are all pruned away does not end the pass.
void MoveLinkFrames(LinkContext& st, int channel) {
  const auto ch = static_cast<std::size_t>(channel);
  auto& queue = st.l2.TxQueue[ch];
  int i = (st.access.NextLink[ch] & 0xFF) % kLinksPerChannel;
  for (int visited = 0; visited < kLinksPerChannel; ++visited) {
    TAX25Port& link = st.l2.Links[ch][static_cast<std::size_t>(i)];
    if (!link.PendingFrames.empty()) {
      PrepareLinkFrames(st, channel, i);
      queue.insert(queue.end(), link.PendingFrames.begin(), link.PendingFrames.end());
      link.PendingFrames.clear();
    }
    i = (i + 1) % kLinksPerChannel;
    if (!queue.empty()) {
      st.access.NextLink[ch] = static_cast<std::uint16_t>(i);
      return;
    }
  }
}

bool SameTextIgnoringCase(const Frame& a, const Frame& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(a[i]) != std::tolower(b[i])) return false;
  return true;
}

// Frames too short to carry an address are neither polls nor I frames here.
bool IsRrCommand(const DecodedFrame& f) {
  return !f.AddressText.empty() && f.FrameClass == kClassS && f.FrameType == kTypeRR && f.Command == 1;
}

bool IsIFrame(const DecodedFrame& f) { return !f.AddressText.empty() && f.FrameClass == kClassI; }

}  // namespace

int PersistSlots(int persist) {
  const int p = persist & 0xFF;
  // Avoids a division by zero. For 64 the ratio is 4, which gives 16 slots; for 255 it is about
  // 1.004, which rounds to one slot and so to no extra wait.
  if (p == 0) return 1;
  const float x = 256.0f / static_cast<float>(p);
  return static_cast<int>(std::nearbyint(x * x));
}

float RandomSlotWait(LinkContext& st, int channel) {
  if (!ValidChannel(channel)) return 0;
  const auto ch = static_cast<std::size_t>(channel);
  const int n = PersistSlots(st.settings.Persist[ch]);
  const std::uint32_t r =
      st.platform.random ? st.platform.random->Below(static_cast<std::uint32_t>(n)) : 0;
  return static_cast<float>(r) * 0.5f * static_cast<float>(st.settings.SlotTime[ch]);
}

void ChannelAccess(LinkContext& st, int channel, int samples) {
  if (!ValidChannel(channel)) return;
  auto& a = st.access;
  const auto ch = static_cast<std::size_t>(channel);
  a.GrantBlocked[ch] = true;
  const float blockMs =
      static_cast<float>(samples) * static_cast<float>(1000.0 / st.settings.EffectiveRxRate);

  a.DcdBusy[ch] = st.carrier.Busy(channel);
  if (st.platform.ui) st.platform.ui->SetDcdLamp(channel, a.DcdBusy[ch]);

  const float respTime = st.settings.RespTime[ch];
  if (respTime > a.RespTimer[ch]) a.RespTimer[ch] += blockMs;
  a.SlotTimer[ch] += blockMs;
  if (a.DcdBusy[ch]) {
    a.SlotTimer[ch] = 0;
    a.PersistState[ch] = 0;
  }
  if (PersistenceStep(st, channel)) a.GrantBlocked[ch] = false;

  if (OpenLinkCount(st, channel) < 2) a.RespTimer[ch] = respTime;
  if (st.settings.TXRotate && AnyChannelSending(st)) a.GrantBlocked[ch] = true;
  if (a.GrantBlocked[ch] || a.RespTimer[ch] < respTime) return;

  MoveLinkFrames(st, channel);
  if (st.settings.KissServer) st.events.Granted(channel);
  if (!st.l2.TxQueue[ch].empty() && st.txState[ch] == 0) {
    a.RespTimer[ch] = 0;
    st.events.StartTransmit(channel);
  }
}

bool KissOptimizeCheck(const Frame& frame, std::deque<Frame>& queue) {
  if (queue.empty()) return true;
  for (const Frame& queued : queue)
    if (SameTextIgnoringCase(queued, frame)) return false;
  const DecodedFrame decoded = DecodeFrame(frame);
  if (IsRrCommand(decoded)) {
    for (const Frame& queued : queue) {
      const DecodedFrame q = DecodeFrame(queued);
      if (IsIFrame(q) && q.AddressText == decoded.AddressText) return false;
    }
  }
  if (IsIFrame(decoded)) {
    std::erase_if(queue, [&](const Frame& queued) {
      const DecodedFrame q = DecodeFrame(queued);
      return IsRrCommand(q) && q.AddressText == decoded.AddressText;
    });
  }
  return true;
}

}  // namespace tw
