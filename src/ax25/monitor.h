// Monitor entries: the text of received and sent frames, and the line-limited buffer.
#pragma once

#include <string>

#include "ax25/ax25.h"

namespace tw {

struct Station;

struct MonitorState {};

// Appends one monitor entry; direction 0 received, 1 sent; annotation is the
// deframer's tag text or "NON-AX25".
void AddMonitorLine(Station& st, int channel, const Frame& frame, bool excluded, int direction,
                    const std::string& annotation);

}  // namespace tw
