// The tracker's beacon rate by speed and turn, as APRS operators set it: slow
// or stopped, a beacon every slow rate; fast, every fast rate; between them,
// the rate falls with speed. A turn sharper than the turn threshold (which
// narrows as speed rises) sends one early, but not sooner than the turn time
// after the last. Speeds in mph. Pure.
#pragma once

namespace tw {

struct SmartBeaconing {
  double fastMph = 60;
  double fastSeconds = 180;
  double slowMph = 5;
  double slowSeconds = 1800;
  double turnMinDegrees = 28;
  double turnSlope = 255;  // degrees times mph
  double turnSeconds = 30;
};

// Seconds between beacons at this speed with no turn.
double SmartBeaconRate(const SmartBeaconing& r, double mph);
// The course change, in degrees, that sends a beacon early at this speed;
// none (above 360) when at or below the slow speed.
double SmartBeaconTurnThreshold(const SmartBeaconing& r, double mph);
// The smaller angle between two courses, 0 to 180 degrees.
double CourseChange(double fromDegrees, double toDegrees);
// Whether a beacon is due `sinceLast` seconds after the last one, sent with
// course `lastCourse`, now moving at `mph` on course `course`.
bool SmartBeaconDue(const SmartBeaconing& r, double sinceLast, double mph, double course,
                    double lastCourse);

}  // namespace tw
