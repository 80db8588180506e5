// The tracker's gpsd client (Qt adapter) against a small gpsd on loopback
// written for the test, speaking gpsd's JSON lines: the watch request, the
// reports it takes a fix from, a daemon that floods without newlines, none at
// all, and a drive replayed into the station, beaconed at the tracker's rates;
// the same drive as NMEA through gpsd itself, replayed by gpsfake.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "aprs/beacons.h"
#include "fake_platform.h"
#include "platform/qt_gpsd_position.h"
#include "station/station.h"
#include "station/station_events.h"
#include "event_pump.h"

namespace tw {
namespace {

// Greets as gpsd does, records the client's lines, and once watched sends what
// the test gives it.
class TestGpsd {
 public:
  TestGpsd() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* c = server_.nextPendingConnection()) {
        client_ = c;
        c->write("{\"class\":\"VERSION\",\"release\":\"3.25\",\"rev\":\"3.25\",\"proto_major\":3,"
                 "\"proto_minor\":15}\n");
        QObject::connect(c, &QTcpSocket::readyRead, [this, c] {
          while (c->canReadLine()) {
            lines.push_back(c->readLine().toStdString());
            c->write("{\"class\":\"DEVICES\",\"devices\":[{\"class\":\"DEVICE\",\"path\":"
                     "\"/dev/ttyUSB0\",\"driver\":\"NMEA0183\"}]}\n"
                     "{\"class\":\"WATCH\",\"enable\":true,\"json\":true}\n");
          }
        });
      }
    });
  }
  quint16 Port() const { return server_.serverPort(); }
  bool Watched() const { return !lines.empty() && client_; }
  void Send(const QByteArray& text) { client_->write(text); }
  std::vector<std::string> lines;

 private:
  QTcpServer server_;
  QTcpSocket* client_ = nullptr;
};

QByteArray Tpv(double lat, double lon, double speed, double track) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "{\"class\":\"TPV\",\"device\":\"/dev/ttyUSB0\",\"mode\":3,"
                "\"time\":\"2027-01-05T01:02:03.000Z\",\"lat\":%.6f,\"lon\":%.6f,\"alt\":120.5,"
                "\"track\":%.1f,\"speed\":%.3f}\n",
                lat, lon, track, speed);
  return buf;
}

struct Recorded {
  std::vector<PositionFix> fixes;
  std::vector<std::string> lost;
  PositionEvents Events() {
    PositionEvents e;
    e.fix = [this](const PositionFix& f) { fixes.push_back(f); };
    e.lost = [this](const std::string& r) { lost.push_back(r); };
    return e;
  }
};

TEST(GpsdPosition, FixesFromTheReports) {
  const std::optional<PositionFix> f = PositionFixFromGpsd(Tpv(49.058333, -72.029167, 31.293, 88));
  ASSERT_TRUE(f);
  EXPECT_TRUE(f->valid);
  EXPECT_DOUBLE_EQ(f->latitude, 49.058333);
  EXPECT_DOUBLE_EQ(f->longitude, -72.029167);
  EXPECT_DOUBLE_EQ(f->speed, 31.293);
  EXPECT_DOUBLE_EQ(f->course, 88);
  EXPECT_DOUBLE_EQ(f->time, 1799110923.0);

  struct Case {
    const char* line;
    bool report;  // a TPV at all
  } const noFix[] = {
      {"{\"class\":\"TPV\",\"mode\":1}\n", true},
      {"{\"class\":\"TPV\",\"mode\":0,\"lat\":1,\"lon\":2}\n", true},
      {"{\"class\":\"TPV\",\"mode\":2,\"lat\":91,\"lon\":2}\n", true},
      {"{\"class\":\"TPV\",\"mode\":3,\"lat\":\"1\",\"lon\":2}\n", true},
      {"{\"class\":\"SKY\",\"satellites\":[]}\n", false},
      {"{\"class\":\"TPV\",\"mode\":3,\"lat\":1,\n", false},
      {"not json\n", false},
      {"[1,2]\n", false},
  };
  for (const Case& c : noFix) {
    const std::optional<PositionFix> r = PositionFixFromGpsd(c.line);
    EXPECT_EQ(r.has_value(), c.report) << c.line;
    if (r) {
      EXPECT_FALSE(r->valid) << c.line;
    }
  }
}

TEST(GpsdPosition, WatchesAndReportsFixes) {
  test::TestApplication();
  TestGpsd gpsd;
  Recorded r;
  QtGpsdPosition gps(r.Events());
  gps.Open("127.0.0.1", gpsd.Port());
  ASSERT_TRUE(test::PumpUntil([&] { return gpsd.Watched(); }));
  EXPECT_EQ(gpsd.lines[0], "?WATCH={\"enable\":true,\"json\":true}\n");
  gpsd.Send(Tpv(-33.5, 151.25, 2, 270));
  gpsd.Send("{\"class\":\"SKY\",\"satellites\":[]}\n");
  gpsd.Send(Tpv(-33.6, 151.25, 3, 180));
  ASSERT_TRUE(test::PumpUntil([&] { return r.fixes.size() == 2; }));
  EXPECT_DOUBLE_EQ(r.fixes[0].latitude, -33.5);
  EXPECT_DOUBLE_EQ(r.fixes[1].course, 180);
  EXPECT_TRUE(r.lost.empty());
}

TEST(GpsdPosition, ADaemonThatSendsNoLinesIsDropped) {
  test::TestApplication();
  TestGpsd gpsd;
  Recorded r;
  QtGpsdPosition gps(r.Events());
  gps.Open("127.0.0.1", gpsd.Port());
  ASSERT_TRUE(test::PumpUntil([&] { return gpsd.Watched(); }));
  const QByteArray piece(64 * 1024, 'x');
  for (int i = 0; i < 160; ++i) gpsd.Send(piece);
  ASSERT_TRUE(test::PumpUntil([&] { return !r.lost.empty(); }));
  EXPECT_EQ(r.lost[0], "gpsd sends a line longer than 32768 bytes");
  EXPECT_TRUE(r.fixes.empty());
}

TEST(GpsdPosition, NoDaemonIsReportedLost) {
  test::TestApplication();
  quint16 port = 0;
  {
    TestGpsd gone;
    port = gone.Port();
  }
  Recorded r;
  QtGpsdPosition gps(r.Events());
  gps.Open("127.0.0.1", port);
  ASSERT_TRUE(test::PumpUntil([&] { return !r.lost.empty(); }));
  EXPECT_TRUE(r.fixes.empty());
}

// A drive replayed through the daemon, a report every 5 s of station time:
// fast and straight, a turn, a middle speed, crawling.
TEST(GpsdPosition, TheStationBeaconsADriveAtTheTrackerRates) {
  test::TestApplication();
  TestGpsd gpsd;
  test::FakePlatform fakes;
  auto st = MakeStation(fakes.Wire());
  int fixes = 0;
  PositionEvents events = PositionEventsOf(*st);
  events.fix = [&st, &fixes](const PositionFix& f) {
    TrackerFix(st->beacons, f);
    ++fixes;
  };
  QtGpsdPosition gps(events);
  st->platform.gps = &gps;
  st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
  LoadSettings(*st);
  Settings& s = st->settings;
  s.BeaconEnabled = true;
  s.BeaconCallsign = "N0CAR-9";
  s.GpsdPort = gpsd.Port();
  s.Beacons[0] = "position=gps delay=0 symbol=/>";
  ASSERT_TRUE(ConfigureBeacons(st->beacons, s).empty());
  StartTracker(st->link, st->beacons);
  ASSERT_TRUE(test::PumpUntil([&] { return gpsd.Watched(); }));

  constexpr double kBlock = 512.0 / 48000.0;
  constexpr double kMps = 0.44704;  // per mph
  struct Leg {
    double seconds, mph, course;
  } const legs[] = {{400, 70, 90}, {500, 30, 180}, {2000, 3, 200}};
  std::vector<double> at;
  std::vector<Frame> sent;
  double legStart = 0;
  double lat = 49.0;
  for (const Leg& leg : legs) {
    for (double t = 0; t < leg.seconds; t += 5) {
      lat += 0.0001;
      gpsd.Send(Tpv(lat, -72.0, leg.mph * kMps, leg.course));
      const int want = fixes + 1;
      ASSERT_TRUE(test::PumpUntil([&] { return fixes == want; }));
      while (st->beacons.now < legStart + t + 5) {
        RunBeacons(st->link, st->beacons, kBlock);
        for (auto& q = st->l2.TxQueue[1]; !q.empty(); q.pop_front()) {
          at.push_back(st->beacons.now);
          sent.push_back(q.front());
        }
      }
    }
    legStart += leg.seconds;
  }
  const double expected[] = {0, 180, 360, 400, 760, 2560};
  ASSERT_EQ(at.size(), std::size(expected));
  for (std::size_t i = 0; i < at.size(); ++i) {
    EXPECT_GE(at[i], expected[i]) << i;
    EXPECT_LT(at[i], expected[i] + 5 + kBlock) << i;
  }
  // The turn, at the 81st report.
  const DecodedFrame d = DecodeFrame(sent[3]);
  EXPECT_EQ(std::string(d.Info.begin(), d.Info.end()), "!4900.49N/07200.00W>180/026");
  StopTracker(st->link, st->beacons);
}

// A made-up drive as a receiver would send it (tests/data/tracker_drive.nmea,
// a report every 20 s: 25 minutes standing (gpsd takes a while to lock
// on to the replay, and these are what it may miss), 400 s at 70 mph east, a turn
// south, 500 s at 30 mph, then 3 mph), through gpsd as gpsfake replays it.
// Station time follows the reports' own times.
TEST(GpsdPosition, ADriveReplayedByGpsfakeIsBeaconedAtTheTrackerRates) {
  test::TestApplication();
  const QString gpsfake = QStandardPaths::findExecutable("gpsfake");
  if (gpsfake.isEmpty() || QStandardPaths::findExecutable("gpsd", {"/usr/sbin", "/sbin"}).isEmpty())
    GTEST_SKIP() << "gpsfake or gpsd not installed (Debian packages gpsd-clients and gpsd)";
  quint16 port = 0;
  {
    QTcpServer probe;
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost, 0));
    port = probe.serverPort();
  }
  test::FakePlatform fakes;
  auto st = MakeStation(fakes.Wire());
  constexpr double kBlock = 512.0 / 48000.0;
  constexpr double kDriveStart = 1799110800;  // 2027-01-05 01:00:00 UTC, when it moves off
  std::vector<double> at;  // drive time of each beacon
  double firstFix = 0;
  int fixes = 0;
  bool retry = false;
  PositionEvents events;
  // Station time runs to the report's time with the fix before it, then takes it.
  events.fix = [&](const PositionFix& f) {
    if (!f.valid || f.time <= 0) return;
    if (fixes++ == 0) firstFix = f.time;
    while (st->beacons.now < f.time - firstFix) {
      RunBeacons(st->link, st->beacons, kBlock);
      for (auto& q = st->l2.TxQueue[1]; !q.empty(); q.pop_front())
        at.push_back(st->beacons.now + firstFix - kDriveStart);
    }
    TrackerFix(st->beacons, f);
    RunBeacons(st->link, st->beacons, kBlock);
    for (auto& q = st->l2.TxQueue[1]; !q.empty(); q.pop_front())
      at.push_back(st->beacons.now + firstFix - kDriveStart);
  };
  events.lost = [&](const std::string& reason) {
    TrackerLost(st->link, st->beacons, reason);
    retry = fixes == 0;  // until gpsd is up
  };
  QtGpsdPosition gps(events);
  st->platform.gps = &gps;
  st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
  LoadSettings(*st);
  st->settings.BeaconEnabled = true;
  st->settings.BeaconCallsign = "N0CAR-9";
  st->settings.GpsdPort = port;
  st->settings.Beacons[0] = "position=gps delay=0 symbol=/>";
  ASSERT_TRUE(ConfigureBeacons(st->beacons, st->settings).empty());

  QProcess replay;
  replay.start(gpsfake, {"-1", "-q", "-P", QString::number(port), "-c", "0.05",
                         TW_SOURCE_DIR "/tests/data/tracker_drive.nmea"});
  ASSERT_TRUE(replay.waitForStarted());
  StartTracker(st->link, st->beacons);
  QElapsedTimer t;
  t.start();
  double last = 0;  // drive time of the latest report
  while (last < 2880 && t.elapsed() < 30000 && replay.state() != QProcess::NotRunning) {
    if (retry) {
      retry = false;
      StartTracker(st->link, st->beacons);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);  // the socket holds what comes meanwhile
    if (fixes > 0) last = st->beacons.now + firstFix - kDriveStart;
  }
  replay.terminate();
  replay.waitForFinished(5000);
  ASSERT_GE(last, 2880) << "the replay stopped early: " << fixes << " reports";
  ASSERT_LE(firstFix - kDriveStart, -40) << "gpsd passed on no report from before the drive";
  // Standing: a beacon at the first report; then moving off (a turn from no
  // course), 70 mph every 180 s, the turn south, 30 mph every 360 s, 3 mph
  // every 1800 s. Each within the 20 s between reports.
  ASSERT_FALSE(at.empty());
  EXPECT_LE(at[0], -40);
  EXPECT_NEAR(at[0] + kDriveStart, firstFix, 1);
  const std::vector<double> moving(at.begin() + 1, at.end());
  const double expected[] = {0, 180, 360, 400, 760, 2560};
  ASSERT_EQ(moving.size(), std::size(expected));
  for (std::size_t i = 0; i < moving.size(); ++i) {
    EXPECT_GE(moving[i], expected[i] - 1) << i;
    EXPECT_LT(moving[i], expected[i] + 21) << i;
  }
  StopTracker(st->link, st->beacons);
}

}  // namespace
}  // namespace tw
