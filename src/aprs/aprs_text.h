// APRS text formats of what the station sends itself: position reports and
// objects, and the beacon lines of the settings file. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/shared_types.h"

namespace tw {

// Destination of the frames the station makes itself (an experimental
// software identifier).
inline constexpr const char* kAprsToCall = "APZTW";

struct AprsPosition {
  double latitude = 0;   // degrees, north positive
  double longitude = 0;  // degrees, east positive
  char symbolTable = '/';
  char symbolCode = '#';
  std::string phg;  // the four digits of a PHG extension, or empty
  // A moving station's course (1..360 degrees, 0 unknown) and speed (knots),
  // sent as "CSE/SPD" in place of PHG.
  bool moving = false;
  int courseDegrees = 0;
  int speedKnots = 0;
  std::string comment;
};

// "4903.50N": degrees and minutes to hundredths, rounded to nearest.
std::string AprsLatitude(double degrees);
// "07201.75W".
std::string AprsLongitude(double degrees);
// "!4903.50N/07201.75W#PHG5132comment" (no timestamp, no messaging);
// moving: "!4903.50N/07201.75W>088/036comment".
std::string PositionReportText(const AprsPosition& p);
// ";NAME     *092345z4903.50N/07201.75W#comment": a live object, its name
// padded to nine characters, stamped with the UTC day, hour and minute.
std::string ObjectReportText(std::string_view name, const DateTime& utc, const AprsPosition& p);

// One beacon of the settings file, written as
//   "channel=A every=30 delay=1 via=WIDE1-1 lat=49.0583 lon=-72.0292 symbol=/# phg=5132
//    object=NAME comment=the rest of the line"
// every and delay in minutes (decimals allowed); lat and lon are required,
// but for "position=gps": the tracker's position at the tracker's rates.
struct BeaconSpec {
  int channel = 1;
  double everyMinutes = 30;
  double delayMinutes = 1;
  std::string via;  // digipeater path, e.g. "WIDE1-1,WIDE2-1"
  std::string object;  // empty: a position report of our own station
  bool tracker = false;  // position=gps
  AprsPosition position;
};
struct ParsedBeacon {
  std::optional<BeaconSpec> beacon;
  std::string error;
};
ParsedBeacon ParseBeacon(std::string_view text);

}  // namespace tw
