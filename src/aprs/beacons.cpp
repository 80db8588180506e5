/*
 * Keeps the beacon schedule and puts due frames on the transmit queues. ConfigureBeacons comes
 * first and rebuilds the whole state; RunBeacons then moves station time on by the seconds it is
 * given and checks each entry against it. Fixed beacons follow their interval, while tracker
 * beacons need a fresh fix and the SmartBeaconing rule. The fix arrives through TrackerFix, which
 * counts only between StartTracker and StopTracker or a loss; after a loss, RunBeacons starts the
 * tracker again.
 */
#include "aprs/beacons.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tw {

namespace {

constexpr double kSecondsPerMinute = 60.0;
constexpr double kMphPerMetrePerSecond = 2.2369363;
constexpr double kKnotsPerMetrePerSecond = 1.9438445;

// Forces the settings into ranges that fit together, rather than refusing them.
SmartBeaconing RatesOf(const Settings& s) {
  SmartBeaconing r;
  r.fastMph = std::max(1, s.TrackerFastSpeed);
  r.fastSeconds = std::max(10, s.TrackerFastRate);
  // fastMph is at least 1, so the upper bound never falls below 0, as clamp requires. Slow stays
  // below fast: with fast 60, a slow speed of 70 becomes 59.
  r.slowMph = std::clamp(s.TrackerSlowSpeed, 0, static_cast<std::int32_t>(r.fastMph) - 1);
  r.slowSeconds = std::max(10, s.TrackerSlowRate);
  r.turnMinDegrees = std::clamp(s.TrackerTurnAngle, 1, 180);
  r.turnSlope = std::max(0, s.TrackerTurnSlope);
  r.turnSeconds = std::max(1, s.TrackerTurnTime);
  return r;
}

std::string GpsdPlace(const BeaconState& b) {
  return b.gpsdHost + ":" + std::to_string(b.gpsdPort);
}

std::string Minutes(double m) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g min", m);
  return buf;
}

}  // namespace

std::vector<std::string> ConfigureBeacons(BeaconState& b, const Settings& s) {
  std::vector<std::string> problems;
  // Station time goes back to 0 as well, so the delays count from this call.
  b = BeaconState{};
  if (!s.BeaconEnabled) return problems;
  // Without a callsign of its own: the digipeater's, else the IGate's.
  const std::string& callText = !s.BeaconCallsign.empty() ? s.BeaconCallsign
                                : !s.DigiCallsign.empty() ? s.DigiCallsign
                                                          : s.IgateCallsign;
  // Only an empty callsign falls through to the next setting; one that is set but wrong is
  // reported and stops all beacons.
  const std::optional<StationCall> call = ParseStationCall(callText);
  if (!call) {
    problems.push_back("Beacon: \"" + callText +
                       "\" is no callsign (Callsign in section Beacon); no beacon is sent.");
    return problems;
  }
  b.myCall = *call;
  for (std::size_t i = 0; i < s.Beacons.size(); ++i) {
    // Blank entries are skipped but still counted, so the number in a notice matches the entry's
    // place in the list.
    if (s.Beacons[i].find_first_not_of(" \t") == std::string::npos) continue;
    const std::string name = "Beacon: Beacon" + std::to_string(i + 1);
    ParsedBeacon p = ParseBeacon(s.Beacons[i]);
    if (!p.beacon) {
      problems.push_back(name + " is not sent: " + p.error + ".");
      continue;
    }
    if (p.beacon->channel == 2 && !s.DualChan) {
      problems.push_back(name + " is not sent: channel B is not in use (Dual channel is off).");
      continue;
    }
    // Station time is 0 here, so the delay in seconds is already the due time: delay=1 gives 60.
    const double first = p.beacon->delayMinutes * kSecondsPerMinute;
    b.beacons.push_back(BeaconState::Entry{std::move(*p.beacon), first});
  }
  b.active = !b.beacons.empty();
  b.tracker = std::any_of(b.beacons.begin(), b.beacons.end(),
                          [](const BeaconState::Entry& e) { return e.spec.tracker; });
  b.rates = RatesOf(s);
  b.gpsdHost = s.GpsdHost;
  b.gpsdPort = s.GpsdPort;
  return problems;
}

std::string BeaconSummary(const BeaconState& b) {
  if (!b.active) return "";
  std::string text = "Beacons of " + ElementText(b.myCall) + ":";
  for (const BeaconState::Entry& e : b.beacons) {
    const std::string what = e.spec.tracker          ? std::string("tracker position")
                             : e.spec.object.empty() ? std::string("position")
                                                     : "object " + e.spec.object;
    const std::string when = e.spec.tracker ? " at the tracker's rates from " + GpsdPlace(b)
                                            : " every " + Minutes(e.spec.everyMinutes);
    text += " " + what + " on " + (e.spec.channel == 1 ? "A" : "B") +
            (e.spec.via.empty() ? std::string() : " via " + e.spec.via) + when + ", first after " +
            Minutes(e.spec.delayMinutes) + ";";
  }
  // Drops the last semicolon; an active state has at least one beacon, so there is one.
  text.pop_back();
  return text;
}

Frame BeaconFrame(const StationCall& myCall, const BeaconSpec& spec, const DateTime& utc) {
  const std::string info = spec.object.empty() ? PositionReportText(spec.position)
                                               : ObjectReportText(spec.object, utc, spec.position);
  // The order is destination, source, then digipeaters.
  std::string path = std::string(kAprsToCall) + "," + ElementText(myCall);
  if (!spec.via.empty()) path += "," + spec.via;
  return BuildFrame(std::string_view(info), path, LinkPid, 0, 0, kClassU, kTypeUI, 0, 1);
}

// Symbol and comment come from the spec; the fix replaces any configured latitude and longitude.
AprsPosition TrackerPosition(const BeaconSpec& spec, const PositionFix& fix) {
  AprsPosition p = spec.position;
  p.latitude = fix.latitude;
  p.longitude = fix.longitude;
  p.moving = true;
  // 10 m/s is 19.4 knots and is sent as 19. Anything under half a knot rounds to 0 and counts as
  // standing below.
  p.speedKnots = static_cast<int>(std::lround(std::max(0.0, fix.speed) * kKnotsPerMetrePerSecond));
  // North is 360; 0 says the course is unknown, as it is when standing.
  int course = static_cast<int>(std::lround(std::fmod(std::fmod(fix.course, 360.0) + 360.0, 360.0)));
  // The course was first brought into 0 to 360, so -90 became 270; 359.7 rounds up to 360.
  if (course == 0 || course == 360) course = 360;
  p.courseDegrees = p.speedKnots == 0 ? 0 : course;
  return p;
}

namespace {

void QueueBeacon(LinkContext& st, const BeaconState& b, const BeaconSpec& spec) {
  const DateTime utc = st.platform.clock ? st.platform.clock->UtcNow() : DateTime{};
  st.l2.TxQueue[static_cast<std::size_t>(spec.channel)].push_back(BeaconFrame(b.myCall, spec, utc));
}

void RunTrackerBeacon(LinkContext& st, BeaconState& b, BeaconState::Entry& e) {
  // For a tracker, next holds only the first delay and is never moved on. The fix's age runs from
  // its arrival in station time, and one exactly 30 seconds old still counts.
  if (b.now < e.next || !b.fix.valid || b.now - b.fixAt > kTrackerFixStaleSeconds) return;
  const double mph = std::max(0.0, b.fix.speed) * kMphPerMetrePerSecond;
  // The first beacon skips the rule, as there is no earlier time or course to compare with.
  if (e.sentOnce && !SmartBeaconDue(b.rates, b.now - e.lastSent, mph, b.fix.course, e.lastCourse))
    return;
  // Works on a copy, so the configured position stays as it was.
  BeaconSpec spec = e.spec;
  spec.position = TrackerPosition(e.spec, b.fix);
  QueueBeacon(st, b, spec);
  e.sentOnce = true;
  e.lastSent = b.now;
  e.lastCourse = b.fix.course;
}

}  // namespace

void RunBeacons(LinkContext& st, BeaconState& b, double seconds) {
  b.now += seconds;
  if (!b.active) return;
  // gpsRetryAt is above 0 only after a loss, so the first connection has to come from a
  // StartTracker call elsewhere.
  if (b.tracker && !b.gpsOpen && b.gpsRetryAt > 0 && b.now >= b.gpsRetryAt) StartTracker(st, b);
  for (BeaconState::Entry& e : b.beacons) {
    if (e.spec.tracker) {
      RunTrackerBeacon(st, b, e);
      continue;
    }
    if (b.now < e.next) continue;
    QueueBeacon(st, b, e.spec);
    // Counts from the due time, not from now, so late calls don't add up: a 30 minute beacon due
    // at 60 and sent at 60.5 is next due at 1860.
    e.next += e.spec.everyMinutes * kSecondsPerMinute;
    // After a stall, the next one comes an interval from now, not in a burst.
    if (e.next <= b.now) e.next = b.now + e.spec.everyMinutes * kSecondsPerMinute;
  }
}

void StartTracker(LinkContext& st, BeaconState& b) {
  if (!b.active || !b.tracker || !st.platform.gps) return;
  // Set before Open, because TrackerFix and TrackerLost ignore reports while it is false, even one
  // made during that call.
  b.gpsOpen = true;
  b.gpsRetryAt = 0;
  st.platform.gps->Open(b.gpsdHost, b.gpsdPort);
}

void StopTracker(LinkContext& st, BeaconState& b) {
  if (b.gpsOpen && st.platform.gps) st.platform.gps->Close();
  b.gpsOpen = false;
  // Without this, a retry still pending from a loss would let RunBeacons open the connection
  // again.
  b.gpsRetryAt = 0;
}

void TrackerFix(BeaconState& b, const PositionFix& fix) {
  if (!b.gpsOpen) return;
  // A fix marked invalid is stored too and holds the tracker beacon back until a valid one comes.
  b.fix = fix;
  b.fixAt = b.now;
  // A later loss is news again.
  if (fix.valid) b.gpsNoticed = false;
}

void TrackerLost(LinkContext& st, BeaconState& b, const std::string& reason) {
  if (!b.gpsOpen) return;
  b.gpsOpen = false;
  // Dropping the fix stops the tracker beacon at once instead of when the fix goes stale.
  b.fix = PositionFix{};
  b.gpsRetryAt = b.now + kGpsdRetrySeconds;
  // One notice per outage: failed retries stay quiet until a valid fix clears the flag.
  if (b.gpsNoticed || !st.platform.ui) return;
  b.gpsNoticed = true;
  st.platform.ui->ShowNotice("Beacon: no position from gpsd at " + GpsdPlace(b) + " (" + reason +
                             "); the tracker beacon waits for it.");
}

}  // namespace tw
