/*
 * Decides whether a host's frame may wait for the transmitter, and shows a drop once per client
 * and cause. AdmitHostFrame gets a verdict from HostFrameFits, which weighs the frame's length,
 * its own air time and the load of both the AX.25 and KISS queues, and turns a refusal into a
 * notice. Nothing is queued here: the caller adds the frame after a true result and before judging
 * another, or the bounds no longer hold.
 */
#include "host/host_notice.h"

#include "host/host_context.h"

#include <algorithm>
#include <cmath>

namespace tw {

namespace {

bool ValidChannel(int channel) { return IsChannel(channel); }

}  // namespace

void NoticeHostDrop(HostContext& st, HostDropsNoticed& noticed, HostDrop cause,
                    const std::string& text) {
  // The cause's position in HostDrop picks its bit: QueueFull is 3 and gives 8. The type has eight
  // bits, so it holds at most eight causes.
  const auto bit = static_cast<HostDropsNoticed>(1u << static_cast<unsigned>(cause));
  if (noticed & bit) return;
  // Marked even when there is no user interface to show the text.
  noticed |= bit;
  if (st.platform.ui) st.platform.ui->ShowNotice(text);
}

bool AdmitHostFrame(HostContext& st, HostDropsNoticed& noticed, const std::string& client,
                    int channel, const std::vector<std::uint8_t>& frame) {
  switch (HostFrameFits(st, channel, frame)) {
    case HostFrameFit::Fits:
      return true;
    case HostFrameFit::TooLong:
      // Both sizes are given without the two FCS bytes, which the host did not supply.
      NoticeHostDrop(st, noticed, HostDrop::TooLong,
                     client + " sent a frame of " + std::to_string(frame.size() - 2) +
                         " bytes, longer than the " + std::to_string(kMaxFrameBytes - 2) +
                         " a receiver keeps; dropped");
      return false;
    case HostFrameFit::LongerThanTimeLimit:
      NoticeHostDrop(st, noticed, HostDrop::LongerThanTimeLimit,
                     client + " sent a frame of " + std::to_string(frame.size() - 2) +
                         " bytes, which takes longer on channel " +
                         std::string(1, static_cast<char>('A' + channel - 1)) +
                         " than TXTimeLimit allows a transmission (" +
                         std::to_string(st.settings.TXTimeLimit) + " s); dropped");
      return false;
    case HostFrameFit::QueueFull:
      NoticeHostDrop(st, noticed, HostDrop::QueueFull,
                     client + " sent a frame while the transmit queue of channel " +
                         std::string(1, static_cast<char>('A' + channel - 1)) + " is full; dropped");
      return false;
  }
  return false;
}

namespace {

double LineRate(const HostContext& st, int channel) {
  const ModemTypeInfo* type =
      ModemTypeOf(st.settings.ModemType[static_cast<std::size_t>(channel)]);
  const double rate =
      type ? type->bitRate : st.settings.ModemWidth[static_cast<std::size_t>(channel)];
  // A rate of 0 or less falls back to 9600, so the callers can divide by it.
  return rate > 0 ? rate : 9600.0;
}

}  // namespace

double FrameAirMs(const HostContext& st, int channel, std::size_t frameBytes, std::size_t frames) {
  const auto n = static_cast<double>(frames);
  // At 1200 bit/s a frame of 100 bytes counts as 100 * 6/5 + 1 = 121 bytes, about 807 ms. With
  // FX.25 the minimum block applies: 255 + 10 = 265 bytes, about 1767 ms.
  double bytes = static_cast<double>(frameBytes) * 6.0 / 5.0 + n;
  if (ValidChannel(channel) && st.settings.FX25Check[static_cast<std::size_t>(channel)] != 0)
    bytes = std::max(bytes * 255.0 / 191.0, 255.0 * n) + 10.0 * n;
  return bytes * 8.0 * 1000.0 / LineRate(st, channel);
}

double PreambleAndTailMs(const HostContext& st, int channel) {
  if (!ValidChannel(channel)) return 0.0;
  const auto ch = static_cast<std::size_t>(channel);
  // TxDelay and TxTail count bits at ModemRate per second, sent at the line rate.
  const double bits = std::nearbyint(st.settings.ModemRate[ch] * st.settings.TxDelay[ch] / 1000.0) +
                      std::nearbyint(st.settings.ModemRate[ch] * st.settings.TxTail[ch] / 1000.0);
  return bits * 1000.0 / LineRate(st, channel);
}

HostFrameFit HostFrameFits(const HostContext& st, int channel, const Frame& frame) {
  // Longer than the deframer keeps: no receiver takes it, so it never goes on the air.
  if (frame.size() > kMaxFrameBytes) return HostFrameFit::TooLong;
  // Refuses a number that is no channel before it is used as an index below.
  if (!ValidChannel(channel)) return HostFrameFit::QueueFull;
  const auto ch = static_cast<std::size_t>(channel);
  // A TXTimeLimit of 0 or less switches this test off.
  if (st.settings.TXTimeLimit > 0 &&
      FrameAirMs(st, channel, frame.size()) + PreambleAndTailMs(st, channel) >
          1000.0 * st.settings.TXTimeLimit)
    return HostFrameFit::LongerThanTimeLimit;
  // The counts start with the new frame itself, so the bounds still hold once it has joined.
  std::size_t bytes = frame.size();
  std::size_t frames = 1;
  for (const auto* queue : {&st.link.l2.TxQueue[ch], &st.kiss.KissTxQueue[ch]}) {
    frames += queue->size();
    for (const Frame& f : *queue) bytes += f.size();
  }
  // At 1200 bit/s without FX.25 the air bound admits 223 frames of 100 bytes. On fast channels the
  // byte bound decides: frames of 20 bytes cost 84 each, so 3120 fit.
  const bool full = bytes + frames * kQueuedFrameCost > kHostQueueBytes ||
                    FrameAirMs(st, channel, bytes, frames) > kHostQueueAirMs;
  return full ? HostFrameFit::QueueFull : HostFrameFit::Fits;
}

}  // namespace tw
