// The station's answers to the platform's events: the records the program
// hands to the adapters it makes (the servers, the rig-control link).
#pragma once

#include "base/platform.h"

namespace tw {

struct Station;

// Connections of the AGWPE and of the KISS server: to their client tables;
// the servers' notices to the window.
ServerEvents AgwServerEvents(Station& st);
ServerEvents KissServerEvents(Station& st);
// The rig-control link's events: to PTT keying.
RigLinkEvents RigEvents(Station& st);
// The IGate's APRS-IS link into the station.
AprsIsEvents AprsIsEventsOf(Station& st);
PositionEvents PositionEventsOf(Station& st);

}  // namespace tw
