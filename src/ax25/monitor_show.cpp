// Adding an entry to the station's monitor: the entry text is pure (monitor.cpp),
// the clock, the settings and the window are the station's.
#include <algorithm>

#include "ax25/monitor.h"
#include "ax25/link_context.h"

namespace tw {

bool OnExtendedLink(const LinkContext& st, int channel, const Frame& frame) {
  if (!IsValidLink(channel, 0)) return false;
  const DecodedFrame d = DecodeFrame(frame);
  if (d.AddressText.empty()) return false;
  const std::string to = AddressCallsign(d.AddressText, 0);
  const std::string from = AddressCallsign(d.AddressText, 1);
  for (const TAX25Port& r : st.l2.Links[channel])
    if (r.State != kNoLink && r.Modulo == 128 &&
        ((r.LocalCall == to && r.RemoteCall == from) || (r.LocalCall == from && r.RemoteCall == to)))
      return true;
  return false;
}

void AddMonitorLine(LinkContext& st, int channel, const Frame& frame, bool excluded, int direction,
                    const std::string& annotation) {
  DateTime local, utc;
  if (st.platform.clock) {
    local = st.platform.clock->LocalNow();
    utc = st.platform.clock->UtcNow();
  }
  std::string entry =
      MonitorEntryText(channel, frame, direction, annotation, local, utc, st.settings.UTCTime,
                       annotation != kNonAx25Annotation && OnExtendedLink(st, channel, frame));
  MonitorColour colour = MonitorEntryColour(excluded, direction);
  // The settings store keeps the limit in 10..65535; never let the buffer drop
  // the entry just written.
  std::size_t maxLines = static_cast<std::size_t>(std::max<std::int32_t>(st.settings.NRMonitorLines, 1));
  AppendMonitorEntry(st.monitor.buffer, entry, colour, maxLines);
  if (st.platform.ui) st.platform.ui->ShowMonitorEntry(entry, colour);
}

}  // namespace tw
