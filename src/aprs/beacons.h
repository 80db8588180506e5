// Beacons: position reports and objects, each on its channel with its path,
// the first after its delay and then at its interval, counted in station time
// (received audio). They go through the channel's transmit queue, so channel
// access sends them at its next grant. A tracker beacon (position=gps) takes
// its position from the GPS daemon and its times from the SmartBeaconing rule.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "aprs/aprs_text.h"
#include "aprs/digipeater_rules.h"
#include "aprs/smart_beaconing.h"
#include "ax25/link_context.h"
#include "base/settings.h"

namespace tw {

struct BeaconState {
  bool active = false;
  StationCall myCall;
  struct Entry {
    BeaconSpec spec;
    double next = 0;  // station time of the next one, seconds
    // A tracker's last beacon: when (station time) and its course.
    bool sentOnce = false;
    double lastSent = 0;
    double lastCourse = 0;
  };
  std::vector<Entry> beacons;
  double now = 0;

  // The tracker's GPS daemon and its latest fix.
  bool tracker = false;
  SmartBeaconing rates;
  std::string gpsdHost;
  std::uint16_t gpsdPort = 0;
  bool gpsOpen = false;
  double gpsRetryAt = 0;  // station time to connect again after a loss
  bool gpsNoticed = false;
  PositionFix fix;
  double fixAt = 0;  // station time the fix came
};

// A fix older than this (station time) is not beaconed.
inline constexpr double kTrackerFixStaleSeconds = 30;
// After the GPS daemon went away or never answered, connect again this much later.
inline constexpr double kGpsdRetrySeconds = 30;

// Takes the beacon settings; returns what is wrong with them as notice texts.
std::vector<std::string> ConfigureBeacons(BeaconState& b, const Settings& s);
// The monitor line that says what is beaconed ("" when nothing).
std::string BeaconSummary(const BeaconState& b);
// The frame of a beacon (a UI frame with FCS); `utc` stamps objects.
Frame BeaconFrame(const StationCall& myCall, const BeaconSpec& spec, const DateTime& utc);
// The tracker's position report from a fix: course and speed in knots.
AprsPosition TrackerPosition(const BeaconSpec& spec, const PositionFix& fix);
// Moves station time on and queues the beacons that fell due.
void RunBeacons(LinkContext& st, BeaconState& b, double seconds);

// The tracker's link to the GPS daemon: opened when a beacon takes its
// position from it, closed at shutdown; what the daemon reports.
void StartTracker(LinkContext& st, BeaconState& b);
void StopTracker(LinkContext& st, BeaconState& b);
void TrackerFix(BeaconState& b, const PositionFix& fix);
void TrackerLost(LinkContext& st, BeaconState& b, const std::string& reason);

}  // namespace tw
