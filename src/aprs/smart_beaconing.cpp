/*
 * Decides when a moving station's next beacon is due, from the time, speed and course change since
 * the last.
 */
#include "aprs/smart_beaconing.h"

#include <cmath>

namespace tw {

double SmartBeaconRate(const SmartBeaconing& r, double mph) {
  if (mph <= r.slowMph) return r.slowSeconds;
  if (mph >= r.fastMph) return r.fastSeconds;
  // With the defaults, 30 mph gives 180 * 60 / 30 = 360 seconds.
  return r.fastSeconds * r.fastMph / mph;
}

double SmartBeaconTurnThreshold(const SmartBeaconing& r, double mph) {
  // Standing or crawling, the course a receiver reports wanders.
  if (mph <= r.slowMph || mph <= 0) return 361;
  return r.turnMinDegrees + r.turnSlope / mph;
}

double CourseChange(double fromDegrees, double toDegrees) {
  // From 350 to 10 degrees the difference is 340, which the next line folds to 20.
  const double d = std::fabs(std::fmod(toDegrees - fromDegrees, 360.0));
  return d > 180 ? 360 - d : d;
}

bool SmartBeaconDue(const SmartBeaconing& r, double sinceLast, double mph, double course,
                    double lastCourse) {
  if (sinceLast >= SmartBeaconRate(r, mph)) return true;
  return sinceLast >= r.turnSeconds &&
         CourseChange(lastCourse, course) > SmartBeaconTurnThreshold(r, mph);
}

}  // namespace tw
