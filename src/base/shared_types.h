// Plain values the platform boundary shares with the pure code: calendar
// time and monitor colours. The frame codec and the monitor text use them
// without reaching for the platform interfaces.
#pragma once

namespace tw {

// Local or UTC calendar time, to the millisecond.
struct DateTime {
  int year = 2000;
  int month = 1;
  int day = 1;
  int hour = 0;
  int minute = 0;
  int second = 0;
  int millisecond = 0;
};

enum class MonitorColour { Black, Maroon, Green };

}  // namespace tw
