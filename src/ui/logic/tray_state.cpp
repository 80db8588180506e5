/*
 * A received frame or PTT change only sets the state, and TrayRefresh later turns it into an
 * image.
 */
#include "ui/logic/tray_state.h"

namespace tw {

namespace {
constexpr std::uint8_t kShowingFrame = 3;
constexpr std::uint8_t kHoldRefreshes = 10;
}  // namespace

void TrayFrameReceived(TrayState& t) { t.state = kTrayReceived; }

void TrayPtt(TrayState& t, bool keyed) { t.state = keyed ? kTrayTransmitting : kTrayIdle; }

std::optional<int> TrayRefresh(TrayState& t) {
  if (t.state == kShowingFrame) ++t.hold;
  if (t.hold == kHoldRefreshes) t.state = kTrayIdle;
  if (t.state == kShowingFrame || t.state == t.shown) return std::nullopt;
  // Clearing the hold here restarts it for a new frame, whose state 1 differs from the shown 3.
  t.hold = 0;
  int image = kTrayIdle;
  if (t.state == kTrayReceived) {
    image = kTrayReceived;
    t.state = kShowingFrame;
  } else if (t.state == kTrayTransmitting) {
    image = kTrayTransmitting;
  }
  t.shown = t.state;
  return image;
}

}  // namespace tw
