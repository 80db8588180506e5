#include "aprs/beacons.h"

#include <gtest/gtest.h>

#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

class BeaconsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeStation(fakes.Wire());
    st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
    LoadSettings(*st);
    st->settings.BeaconEnabled = true;
    st->settings.BeaconCallsign = "N0DIG-5";
  }
  std::vector<std::string> Configure() { return ConfigureBeacons(st->beacons, st->settings); }
  // Runs `seconds` of station time in steps of one 512-frame block; returns
  // the times (s) at which frames were queued on `channel`.
  std::vector<double> Run(double seconds, int channel = 1) {
    std::vector<double> at;
    const double block = 512.0 / 48000.0;
    for (double t = 0; t < seconds; t += block) {
      RunBeacons(st->link, st->beacons, block);
      auto& q = st->l2.TxQueue[static_cast<std::size_t>(channel)];
      for (; !q.empty(); q.pop_front()) {
        at.push_back(st->beacons.now);
        sent.push_back(q.front());
      }
    }
    return at;
  }

  test::FakePlatform fakes;
  std::unique_ptr<Station> st;
  std::vector<Frame> sent;
};

TEST_F(BeaconsTest, FirstAfterTheDelayThenAtTheInterval) {
  st->settings.Beacons[0] = "every=2 delay=0.5 via=WIDE1-1 lat=49.058333 lon=-72.029167 symbol=S#";
  st->settings.Beacons[2] = "every=3 delay=0 lat=1 lon=2 comment=second";
  ASSERT_TRUE(Configure().empty());
  EXPECT_EQ(BeaconSummary(st->beacons),
            "Beacons of N0DIG-5: position on A via WIDE1-1 every 2 min, first after 0.5 min; "
            "position on A every 3 min, first after 0 min");
  const std::vector<double> at = Run(6.5 * 60);
  // 0 s (second), 30 s, 150 s, 180 s (second), 270 s, 360 s (second), 390 s: each in the block it falls due.
  const double expected[] = {0, 30, 150, 180, 270, 360, 390};
  ASSERT_EQ(at.size(), std::size(expected));
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(at[i], expected[i]) << i;
    EXPECT_LT(at[i], expected[i] + 512.0 / 48000.0 + 1e-9) << i;
  }
  const DecodedFrame d = DecodeFrame(sent[1]);
  EXPECT_EQ(AddressPath(d.AddressText), "APZTW-0,N0DIG-5,WIDE1-1");
  EXPECT_EQ(std::string(d.Info.begin(), d.Info.end()), "!4903.50NS07201.75W#");
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(d.Pid, 0xF0);
  const DecodedFrame first = DecodeFrame(sent[0]);
  EXPECT_EQ(std::string(first.Info.begin(), first.Info.end()), "!0100.00N/00200.00E#second");
}

TEST_F(BeaconsTest, ObjectsCarryTheUtcTime) {
  DateTime utc;
  utc.day = 5;
  utc.hour = 1;
  utc.minute = 2;
  fakes.clock.utc = utc;
  st->settings.Beacons[0] = "delay=0 lat=49.058333 lon=-72.029167 symbol=/r object=RPT comment=146.940-";
  ASSERT_TRUE(Configure().empty());
  Run(1);
  ASSERT_EQ(sent.size(), 1u);
  const DecodedFrame d = DecodeFrame(sent[0]);
  EXPECT_EQ(std::string(d.Info.begin(), d.Info.end()), ";RPT      *050102z4903.50N/07201.75Wr146.940-");
}

TEST_F(BeaconsTest, OffByDefaultAndBadLinesSaySo) {
  Settings defaults;
  EXPECT_FALSE(defaults.BeaconEnabled);
  st->settings.BeaconEnabled = false;
  st->settings.Beacons[0] = "delay=0 lat=1 lon=2";
  EXPECT_TRUE(Configure().empty());
  EXPECT_TRUE(Run(90).empty());

  st->settings.BeaconEnabled = true;
  st->settings.Beacons[1] = "delay=0 lat=1";
  st->settings.Beacons[2] = "delay=0 lat=1 lon=2 channel=B";
  EXPECT_EQ(Configure(), (std::vector<std::string>{
                             "Beacon: Beacon2 is not sent: lat and lon are required.",
                             "Beacon: Beacon3 is not sent: channel B is not in use (Dual channel is off)."}));
  EXPECT_EQ(Run(1).size(), 1u);

  st->settings.BeaconCallsign = "";
  st->settings.DigiCallsign = "";
  EXPECT_EQ(Configure(), std::vector<std::string>{
                             "Beacon: \"\" is no callsign (Callsign in section Beacon); no beacon is sent."});
  // Without a callsign of its own it takes the digipeater's.
  st->settings.DigiCallsign = "N0DIG-7";
  st->settings.Beacons[1].clear();
  st->settings.Beacons[2].clear();
  EXPECT_TRUE(Configure().empty());
  EXPECT_EQ(ElementText(st->beacons.myCall), "N0DIG-7");
}

}  // namespace
}  // namespace tw
