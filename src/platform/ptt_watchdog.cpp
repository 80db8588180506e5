#include "platform/ptt_watchdog.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "platform/crash_release.h"

namespace tw {

namespace {

using SteadyClock = std::chrono::steady_clock;

std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             SteadyClock::now().time_since_epoch())
      .count();
}

// Process-level state, the second piece beside the crash-release table, and
// why: the watchdog must act while the main thread is stuck in any call, so it
// can neither live in a Station (whose owner is the stuck thread) nor wait for
// anything of it. There is one main loop per process and one table of
// prepared releases, so there is one watchdog. Stations report into it through
// their PttWatchdog objects; the thread reads only atomics and the table.
struct Watchdog {
  std::atomic<std::int64_t> lastBeatNs{0};
  // Stations with a keyed line.
  std::atomic<int> keyedStations{0};
  std::atomic<std::uint32_t> releases{0};
  std::atomic<std::int64_t> boundNs{0};
  std::once_flag started;
  std::thread thread;
};

Watchdog watchdog;

void SayReleased(std::int64_t silentNs) {
  const std::string text = "tonewright: the main loop has not run for " +
                           std::to_string(silentNs / 1000000) +
                           " ms while transmitting; PTT released\n";
  (void)!::write(STDERR_FILENO, text.data(), text.size());
}

// Checks ten times per bound. Once it has released, it waits for the loop to
// beat again before it can release again, so one stall gives one message.
void Watch() {
  // The stop signals are the main loop's business.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  std::int64_t releasedAtBeat = -1;
  while (true) {
    const std::int64_t bound = watchdog.boundNs.load();
    std::this_thread::sleep_for(std::chrono::nanoseconds(bound / 10));
    if (watchdog.keyedStations.load() <= 0) continue;
    const std::int64_t beat = watchdog.lastBeatNs.load();
    const std::int64_t silent = NowNs() - beat;
    if (silent < bound || beat == releasedAtBeat) continue;
    RunCrashReleases();
    releasedAtBeat = beat;
    watchdog.releases.fetch_add(1);
    SayReleased(silent);
  }
}

}  // namespace

PttWatchdog::PttWatchdog(std::chrono::milliseconds bound) {
  watchdog.boundNs.store(std::chrono::duration_cast<std::chrono::nanoseconds>(bound).count());
  Beat();
  releasesSeen_ = watchdog.releases.load();
  std::call_once(watchdog.started, [] {
    watchdog.thread = std::thread(Watch);
    // It runs until the process ends; nothing it holds needs tearing down.
    watchdog.thread.detach();
  });
}

PttWatchdog::~PttWatchdog() { SetKeyed(false); }

void PttWatchdog::Beat() { watchdog.lastBeatNs.store(NowNs()); }

void PttWatchdog::SetKeyed(bool keyed) {
  Beat();
  if (keyed == keyed_) return;
  keyed_ = keyed;
  if (keyed) {
    // Releases before this keying are not this transmission's.
    releasesSeen_ = watchdog.releases.load();
    watchdog.keyedStations.fetch_add(1);
  } else {
    watchdog.keyedStations.fetch_sub(1);
  }
}

bool PttWatchdog::TakeReleased() {
  const std::uint32_t now = watchdog.releases.load();
  if (now == releasesSeen_) return false;
  releasesSeen_ = now;
  return true;
}

bool PttWatchdog::Released() const { return watchdog.releases.load() != releasesSeen_; }

std::uint32_t PttWatchdog::Releases() { return watchdog.releases.load(); }

}  // namespace tw
