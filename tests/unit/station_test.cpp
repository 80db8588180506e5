/*
 * Checks that two stations made in one process keep separate state, and that a new station's
 * rx.TimerTick is 4.
 */
#include "station/station.h"

#include <gtest/gtest.h>

#include "support.h"

namespace tw {
namespace {

TEST(Station, TwoStationsLiveSideBySide) {
  test::FakePlatform fa, fb;
  auto a = MakeStation(fa.Wire());
  auto b = MakeStation(fb.Wire());
  a->sound.TxState[1] = 2;
  EXPECT_EQ(b->sound.TxState[1], 0);
  EXPECT_EQ(a->rx.TimerTick.load(), 4);
}

}  // namespace
}  // namespace tw
