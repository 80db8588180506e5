// Adding an entry to the station's monitor: the entry text is pure (monitor.cpp),
// the clock, the settings and the window are the station's.
#include <algorithm>

#include "ax25/monitor.h"
#include "ax25/link_context.h"

namespace tw {

void AddMonitorLine(LinkContext& st, int channel, const Frame& frame, bool excluded, int direction,
                    const std::string& annotation) {
  DateTime local, utc;
  if (st.platform.clock) {
    local = st.platform.clock->LocalNow();
    utc = st.platform.clock->UtcNow();
  }
  std::string entry =
      MonitorEntryText(channel, frame, direction, annotation, local, utc, st.settings.UTCTime);
  MonitorColour colour = MonitorEntryColour(excluded, direction);
  // The settings store keeps the limit in 10..65535; never let the buffer drop
  // the entry just written.
  std::size_t maxLines = static_cast<std::size_t>(std::max<std::int32_t>(st.settings.NRMonitorLines, 1));
  AppendMonitorEntry(st.monitor.buffer, entry, colour, maxLines);
  if (st.platform.ui) st.platform.ui->ShowMonitorEntry(entry, colour);
}

}  // namespace tw
