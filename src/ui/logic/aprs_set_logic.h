// The APRS dialog without its widgets: the digipeater, beacon and IGate
// settings as the dialog shows them, checked the way the station checks them
// at start-up.
#pragma once

#include <string>

#include "base/settings.h"

namespace tw {

struct Station;

inline constexpr const char* kAprsCaption = "APRS";
inline constexpr const char* kAprsTooManyRules = "Digipeater: at most 8 rules, one a line.";
inline constexpr const char* kAprsTooManyBeacons = "Beacons: at most 8 beacons, one a line.";

// The dialog's controls as plain values; the rule and beacon boxes hold one
// entry a line.
struct AprsForm {
  // "Digipeater"
  bool digiEnabled = false;
  std::string digiCallsign;
  std::string digiRules;
  std::string dupeSeconds;
  bool preemptive = false;
  // "Beacons"
  bool beaconEnabled = false;
  std::string beacons;
  std::string gpsdHost;
  std::string gpsdPort;
  // "IGate"
  bool igateEnabled = false;
  std::string igateServer;
  std::string igatePort;
  std::string igateCallsign;
  std::string igatePasscode;
  std::string igateFilter;
};

AprsForm FillAprsForm(const Settings& s);

// "OK": checks the entries with the station's own digipeater, beacon and
// IGate setup; the first problem is shown as a warning and nothing is stored
// (returns false). Otherwise stores and saves them; changed values act from
// the next start, which a notice says.
bool ApplyAprsForm(Station& st, AprsForm& form);

}  // namespace tw
