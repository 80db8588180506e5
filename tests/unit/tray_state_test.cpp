// The tray icon's states over time, one refresh per 100 ms.
#include "ui/logic/tray_state.h"

#include <gtest/gtest.h>

#include <string>

namespace tw {
namespace {

// Runs `refreshes` refreshes and returns the image shown after each, as digits.
std::string Refreshes(TrayState& t, int refreshes, int& shown) {
  std::string images;
  for (int i = 0; i < refreshes; ++i) {
    if (auto image = TrayRefresh(t)) shown = *image;
    images += static_cast<char>('0' + shown);
  }
  return images;
}

TEST(TrayState, IdleShowsNothingNew) {
  TrayState t;
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(TrayRefresh(t).has_value());
}

TEST(TrayState, AFrameHoldsImageOneForTenRefreshes) {
  TrayState t;
  int shown = 0;
  TrayFrameReceived(t);
  EXPECT_EQ(Refreshes(t, 14, shown), "11111111110000");
}

TEST(TrayState, ASecondFrameHalfASecondLaterRestartsTheHold) {
  TrayState t;
  int shown = 0;
  TrayFrameReceived(t);
  std::string images = Refreshes(t, 5, shown);
  TrayFrameReceived(t);
  images += Refreshes(t, 14, shown);
  EXPECT_EQ(images, "111111111111111" "0000");  // 1.5 s of image 1
}

TEST(TrayState, TransmittingUntilPttIsReleased) {
  TrayState t;
  int shown = 0;
  TrayPtt(t, true);
  std::string images = Refreshes(t, 30, shown);
  TrayPtt(t, false);
  images += Refreshes(t, 2, shown);
  EXPECT_EQ(images, std::string(30, '2') + "00");
}

TEST(TrayState, AFrameWhileTransmittingShowsAtOnceThenIdle) {
  TrayState t;
  int shown = 0;
  TrayPtt(t, true);
  std::string images = Refreshes(t, 3, shown);
  TrayFrameReceived(t);
  images += Refreshes(t, 12, shown);
  // Image 0 follows the hold even though PTT is still on.
  EXPECT_EQ(images, "222" "1111111111" "00");
}

}  // namespace
}  // namespace tw
