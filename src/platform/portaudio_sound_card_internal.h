// What the PortAudio card's own files share.
#pragma once

#include <chrono>

namespace tw {

// Watchdog checks between two looks for a device that went away: with
// PortAudio started again, or (while another stream stays open) with the
// system's own lists, which is quicker and disturbs nothing.
inline constexpr int kChecksPerRescan = 3;
inline constexpr int kChecksPerLook = 2;
// How long a stream's normal stop may take (it plays out what the device
// holds). Under the PTT watchdog's bound: the transmitter is still keyed then.
inline constexpr auto kStopLimit = std::chrono::milliseconds(750);
// The result of PortAudio's new start not yet returned.
inline constexpr int kRescanPending = 1;

// Wakes the main thread to deliver what the audio threads and the card's
// workers left (writes to the card's eventfd; nothing when it is -1).
void Wake(int fd);

}  // namespace tw
