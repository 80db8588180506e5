// The tray icon's state machine: a received frame shows image 1 for ten
// refreshes (a new frame restarts the hold), transmitting shows image 2 until
// PTT is released, image 0 otherwise.
#pragma once

#include <cstdint>
#include <optional>

namespace tw {

inline constexpr int kTrayIdle = 0;
inline constexpr int kTrayReceived = 1;
inline constexpr int kTrayTransmitting = 2;

struct TrayState {
  std::uint8_t state = 0;  // 0 idle, 1 frame received, 2 transmitting, 3 showing a frame
  std::uint8_t hold = 0;
  std::uint8_t shown = 0;  // the last state shown
};

void TrayFrameReceived(TrayState& t);
void TrayPtt(TrayState& t, bool keyed);
// One refresh (about every 100 ms): the image to show now, when it changes.
std::optional<int> TrayRefresh(TrayState& t);

}  // namespace tw
