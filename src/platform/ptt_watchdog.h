// The PTT watchdog: a thread that needs nothing from the main thread. While
// any transmitter is keyed it watches the main loop's heartbeat; when the loop
// has not come round for the bound, it runs the prepared crash releases (every
// PTT line back to released), says so once on standard error, and lets the
// station find out when its loop returns.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/platform.h"

namespace tw {

// How long the main loop may stay away while a transmitter is keyed.
inline constexpr std::chrono::milliseconds kPttWatchdogBound{1000};
// How often the main loop should beat: well inside the bound.
inline constexpr std::chrono::milliseconds kPttWatchdogBeatPeriod{100};

// One station's view of the process's watchdog. Making the first one starts
// the watchdog thread, which lives until the program ends.
class PttWatchdog : public PttGuard {
 public:
  explicit PttWatchdog(std::chrono::milliseconds bound = kPttWatchdogBound);
  ~PttWatchdog() override;
  PttWatchdog(const PttWatchdog&) = delete;
  PttWatchdog& operator=(const PttWatchdog&) = delete;

  // The main loop came round. Call it from a timer of the main thread's loop.
  static void Beat();

  void SetKeyed(bool keyed) override;
  bool TakeReleased() override;
  bool Released() const override;

  // Times the watchdog has released the lines since the program started.
  static std::uint32_t Releases();

 private:
  bool keyed_ = false;
  std::uint32_t releasesSeen_ = 0;
};

}  // namespace tw
