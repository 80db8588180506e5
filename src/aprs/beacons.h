// Beacons: position reports and objects, each on its channel with its path,
// the first after its delay and then at its interval, counted in station time
// (received audio). They go through the channel's transmit queue, so channel
// access sends them at its next grant.
#pragma once

#include <string>
#include <vector>

#include "aprs/aprs_text.h"
#include "aprs/digipeater_rules.h"
#include "ax25/link_context.h"
#include "base/settings.h"

namespace tw {

struct BeaconState {
  bool active = false;
  StationCall myCall;
  struct Entry {
    BeaconSpec spec;
    double next = 0;  // station time of the next one, seconds
  };
  std::vector<Entry> beacons;
  double now = 0;
};

// Takes the beacon settings; returns what is wrong with them as notice texts.
std::vector<std::string> ConfigureBeacons(BeaconState& b, const Settings& s);
// The monitor line that says what is beaconed ("" when nothing).
std::string BeaconSummary(const BeaconState& b);
// The frame of a beacon (a UI frame with FCS); `utc` stamps objects.
Frame BeaconFrame(const StationCall& myCall, const BeaconSpec& spec, const DateTime& utc);
// Moves station time on and queues the beacons that fell due.
void RunBeacons(LinkContext& st, BeaconState& b, double seconds);

}  // namespace tw
