// The tracker beacon on a fake position source: a drive (fast and straight, a
// turn, steady at a middle speed, crawling) beaconed at the SmartBeaconing
// times, the bytes of its reports, and the GPS daemon going away.
#include <gtest/gtest.h>

#include "aprs/beacons.h"
#include "fake_position_source.h"
#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

constexpr double kBlock = 512.0 / 48000.0;
constexpr double kMetresPerSecondPerMph = 0.44704;

struct Leg {
  double seconds;
  double mph;
  double course;
};

class TrackerBeaconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeStation(fakes.Wire());
    st->platform.gps = &gps;
    st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
    LoadSettings(*st);
    st->settings.BeaconEnabled = true;
    st->settings.BeaconCallsign = "N0CAR-9";
  }
  void Start() {
    ASSERT_TRUE(ConfigureBeacons(st->beacons, st->settings).empty());
    StartTracker(st->link, st->beacons);
  }
  // Station time moves on block by block; a fix comes every second.
  void Drive(const std::vector<Leg>& legs) {
    double legStart = st->beacons.now;
    for (const Leg& leg : legs) {
      double nextFix = legStart;
      while (st->beacons.now < legStart + leg.seconds) {
        if (st->beacons.now >= nextFix) {
          PositionFix f;
          f.valid = true;
          f.latitude = 49.058333;
          f.longitude = -72.029167;
          f.speed = leg.mph * kMetresPerSecondPerMph;
          f.course = leg.course;
          TrackerFix(st->beacons, f);
          nextFix += 1;
        }
        RunBeacons(st->link, st->beacons, kBlock);
        Take();
      }
      legStart += leg.seconds;
    }
  }
  void Take() {
    for (auto& q = st->l2.TxQueue[1]; !q.empty(); q.pop_front()) {
      at.push_back(st->beacons.now);
      sent.push_back(q.front());
    }
  }
  std::string Info(std::size_t i) {
    const DecodedFrame d = DecodeFrame(sent.at(i));
    return std::string(d.Info.begin(), d.Info.end());
  }

  test::FakePlatform fakes;
  test::FakePositionSource gps;
  std::unique_ptr<Station> st;
  std::vector<double> at;
  std::vector<Frame> sent;
};

TEST_F(TrackerBeaconsTest, ADriveIsBeaconedAtTheRatesBySpeedAndTurn) {
  st->settings.Beacons[0] = "position=gps delay=0 via=WIDE1-1,WIDE2-1 symbol=/> comment=mobile";
  Start();
  EXPECT_EQ(gps.opens, std::vector<std::string>{"127.0.0.1:2947"});
  EXPECT_EQ(BeaconSummary(st->beacons),
            "Beacons of N0CAR-9: tracker position on A via WIDE1-1,WIDE2-1 at the tracker's rates "
            "from 127.0.0.1:2947, first after 0 min");
  Drive({{400, 70, 90}, {500, 30, 180}, {2000, 3, 200}});
  // 70 mph: every 180 s; the turn at 400 s (90 degrees, 40 s after the last);
  // 30 mph: every 360 s; 3 mph: every 1800 s, and its turn does not count.
  const double expected[] = {0, 180, 360, 400, 760, 2560};
  ASSERT_EQ(at.size(), std::size(expected));
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(at[i], expected[i]) << i;
    EXPECT_LT(at[i], expected[i] + 1.0 + kBlock) << i;
  }
  const DecodedFrame d = DecodeFrame(sent[0]);
  EXPECT_EQ(AddressPath(d.AddressText), "APZTW-0,N0CAR-9,WIDE1-1,WIDE2-1");
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(Info(0), "!4903.50N/07201.75W>090/061mobile");
  EXPECT_EQ(Info(3), "!4903.50N/07201.75W>180/026mobile");
  EXPECT_EQ(Info(5), "!4903.50N/07201.75W>200/003mobile");
}

TEST_F(TrackerBeaconsTest, NothingIsBeaconedWithoutAFreshFix) {
  st->settings.Beacons[0] = "position=gps delay=0";
  Start();
  for (int i = 0; i < 100; ++i) RunBeacons(st->link, st->beacons, kBlock);
  Take();
  EXPECT_TRUE(sent.empty());
  PositionFix noFix;  // the receiver has not got one yet
  TrackerFix(st->beacons, noFix);
  for (int i = 0; i < 100; ++i) RunBeacons(st->link, st->beacons, kBlock);
  Take();
  EXPECT_TRUE(sent.empty());
  PositionFix f;
  f.valid = true;
  f.latitude = -33.5;
  f.longitude = 151.25;
  TrackerFix(st->beacons, f);
  RunBeacons(st->link, st->beacons, kBlock);
  Take();
  ASSERT_EQ(sent.size(), 1u);
  // Standing: no course.
  EXPECT_EQ(Info(0), "!3330.00S/15115.00E#000/000");
  // The receiver falls silent: after the fix went stale, not even the slow rate sends.
  for (double t = 0; t < 1900; t += kBlock) RunBeacons(st->link, st->beacons, kBlock);
  Take();
  EXPECT_EQ(sent.size(), 1u);
}

TEST_F(TrackerBeaconsTest, NoGpsdIsSaidOnceAndTriedAgain) {
  st->settings.Beacons[0] = "position=gps delay=0";
  st->settings.Beacons[1] = "lat=1 lon=2 every=1 delay=0";
  st->settings.GpsdHost = "gps.local";
  st->settings.GpsdPort = 2948;
  Start();
  ASSERT_EQ(gps.opens.size(), 1u);
  TrackerLost(st->link, st->beacons, "Connection refused");
  ASSERT_EQ(fakes.ui.notices.size(), 1u);
  EXPECT_EQ(fakes.ui.notices[0],
            "Beacon: no position from gpsd at gps.local:2948 (Connection refused); the tracker "
            "beacon waits for it.");
  for (double t = 0; t < 29; t += kBlock) RunBeacons(st->link, st->beacons, kBlock);
  EXPECT_EQ(gps.opens.size(), 1u);
  for (double t = 0; t < 2; t += kBlock) RunBeacons(st->link, st->beacons, kBlock);
  EXPECT_EQ(gps.opens.size(), 2u);
  TrackerLost(st->link, st->beacons, "Connection refused");
  EXPECT_EQ(fakes.ui.notices.size(), 1u);
  // The plain beacon went on meanwhile.
  Take();
  EXPECT_EQ(sent.size(), 1u);
  EXPECT_EQ(Info(0), "!0100.00N/00200.00E#");
  for (double t = 0; t < 31; t += kBlock) RunBeacons(st->link, st->beacons, kBlock);
  EXPECT_EQ(gps.opens.size(), 3u);
  StopTracker(st->link, st->beacons);
  EXPECT_EQ(gps.closes, 1);
}

TEST_F(TrackerBeaconsTest, APlainBeaconOpensNoGpsd) {
  st->settings.Beacons[0] = "lat=1 lon=2";
  Start();
  EXPECT_TRUE(gps.opens.empty());
}

}  // namespace
}  // namespace tw
