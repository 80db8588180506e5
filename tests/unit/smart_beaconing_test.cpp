#include "aprs/smart_beaconing.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

TEST(SmartBeaconing, RateBySpeed) {
  const SmartBeaconing r;  // 60 mph / 180 s, 5 mph / 1800 s
  struct Case {
    double mph;
    double seconds;
  } cases[] = {{0, 1800}, {5, 1800}, {6, 1800}, {10, 1080}, {30, 360}, {59, 180 * 60 / 59.0},
               {60, 180}, {90, 180}};
  // 6 mph by the formula is 1800 s too (180 * 60 / 6).
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(SmartBeaconRate(r, c.mph), c.seconds) << c.mph;
}

TEST(SmartBeaconing, TurnThresholdNarrowsWithSpeed) {
  const SmartBeaconing r;  // 28 degrees + 255 / mph
  EXPECT_GT(SmartBeaconTurnThreshold(r, 0), 360);
  EXPECT_GT(SmartBeaconTurnThreshold(r, 5), 360);
  EXPECT_DOUBLE_EQ(SmartBeaconTurnThreshold(r, 10), 53.5);
  EXPECT_DOUBLE_EQ(SmartBeaconTurnThreshold(r, 51), 33);
  EXPECT_DOUBLE_EQ(SmartBeaconTurnThreshold(r, 255), 29);
}

TEST(SmartBeaconing, CourseChangeIsTheSmallerAngle) {
  struct Case {
    double from, to, change;
  } cases[] = {{10, 350, 20}, {350, 10, 20}, {0, 180, 180}, {90, 270, 180}, {45, 45, 0},
               {0, 360, 0},   {270, 0, 90},  {720, 30, 30}};
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(CourseChange(c.from, c.to), c.change) << c.from;
}

TEST(SmartBeaconing, DueByTimeOrByTurn) {
  const SmartBeaconing r;
  struct Case {
    double sinceLast, mph, course, lastCourse;
    bool due;
  } cases[] = {
      {179, 70, 90, 90, false},   // fast, straight, not yet
      {180, 70, 90, 90, true},    // fast rate reached
      {359, 30, 0, 0, false},     // 360 s at 30 mph
      {360, 30, 0, 0, true},
      {40, 30, 130, 90, true},    // 40 degrees > 28 + 8.5
      {40, 30, 126, 90, false},   // 36 degrees < 36.5
      {29, 30, 180, 90, false},   // a turn, but within the turn time
      {30, 30, 180, 90, true},
      {100, 4, 270, 90, false},   // crawling: turns do not count
      {1800, 4, 90, 90, true},    // slow rate
      {40, 30, 20, 340, true},    // across north: 40 degrees
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SmartBeaconDue(r, c.sinceLast, c.mph, c.course, c.lastCourse), c.due)
        << c.sinceLast << " s " << c.mph << " mph " << c.lastCourse << "->" << c.course;
  }
}

}  // namespace
}  // namespace tw
