/*
 * Supplies wall-clock time split into date fields, and bounded random numbers. Local and UTC time
 * share one template and differ only in the conversion function passed to it.
 */
#include "platform/system_clock.h"

#include <chrono>
#include <ctime>

namespace tw {
namespace {

DateTime FromTime(const std::tm& tm, int millisecond) {
  DateTime d;
  // tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1.
  d.year = tm.tm_year + 1900;
  d.month = tm.tm_mon + 1;
  d.day = tm.tm_mday;
  d.hour = tm.tm_hour;
  d.minute = tm.tm_min;
  d.second = tm.tm_sec;
  d.millisecond = millisecond;
  return d;
}

template <typename Convert>
DateTime Now(Convert convert) {
  const auto now = std::chrono::system_clock::now();
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  // One reading gives both parts, so they cannot disagree: 1700000000123 ms splits into 1700000000
  // s and 123 ms.
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  convert(&seconds, &tm);
  return FromTime(tm, static_cast<int>(ms % 1000));
}

}  // namespace

DateTime SystemClock::LocalNow() const { return Now(localtime_r); }
DateTime SystemClock::UtcNow() const { return Now(gmtime_r); }

std::uint32_t StdRandomSource::Below(std::uint32_t bound) {
  // Also keeps zero out of the division below; the engine does not advance.
  if (bound <= 1) return 0;
  // Rejection keeps the draw uniform and the same on every standard library.
  const std::uint64_t limit = (std::uint64_t{1} << 32) / bound * bound;
  while (true) {
    const std::uint64_t x = engine_() >> 32;
    // For bound 10 the limit is 4294967290: the top six values are redrawn, as they would favour 0
    // to 5.
    if (x < limit) return static_cast<std::uint32_t>(x % bound);
  }
}

}  // namespace tw
