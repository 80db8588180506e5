/*
 * Turns refused host frames into notices that appear once per client and cause, with a bit mask in
 * the client's entry as the memory.
 */
#include "host/host_notice.h"

#include "core/station.h"

namespace tw {

void NoticeHostDrop(Station& st, HostDropsNoticed& noticed, HostDrop cause,
                    const std::string& text) {
  // QueueFull has the value 2, so its bit is 4: once set, it silences that cause while TooLong,
  // bit 2, can still show.
  const auto bit = static_cast<HostDropsNoticed>(1u << static_cast<unsigned>(cause));
  if (noticed & bit) return;
  noticed |= bit;
  if (st.platform.ui) st.platform.ui->ShowNotice(text);
}

bool AdmitHostFrame(Station& st, HostDropsNoticed& noticed, const std::string& client,
                    int channel, const std::vector<std::uint8_t>& frame) {
  switch (HostFrameFits(st, channel, frame)) {
    case HostFrameFit::Fits:
      return true;
    case HostFrameFit::TooLong:
      // Both sizes leave out the two FCS bytes, which the station adds itself.
      NoticeHostDrop(st, noticed, HostDrop::TooLong,
                     client + " sent a frame of " + std::to_string(frame.size() - 2) +
                         " bytes, longer than the " + std::to_string(kMaxFrameBytes - 2) +
                         " a receiver keeps; dropped");
      return false;
    case HostFrameFit::QueueFull:
      NoticeHostDrop(st, noticed, HostDrop::QueueFull,
                     client + " sent a frame while the transmit queue of channel " +
                         std::string(1, static_cast<char>('A' + channel - 1)) + " is full; dropped");
      return false;
  }
  return false;
}

}  // namespace tw
