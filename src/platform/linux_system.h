// Process services on Linux: the main thread's scheduling priority and the
// 100 ms timer thread.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "base/platform.h"

namespace tw {

// The nice value a station priority asks for on the calling thread. The
// scheduling class stays the ordinary one: a busy station must never be able
// to starve the rest of the machine.
int NiceValueFor(ThreadPriority priority);

// The nice value to use when `wanted` is refused and RLIMIT_NICE is
// `niceLimit`: as close to it as the limit allows, but never above 0 (a
// station never runs below the normal priority).
int AllowedNiceValue(int wanted, std::uint64_t niceLimit);

// Applies `priority` to the calling thread only, as far as the process may
// (down to the limit RLIMIT_NICE allows, else the normal priority); a refused
// raise is silent.
void SetCallingThreadPriority(ThreadPriority priority);

class LinuxSystem : public System {
 public:
  LinuxSystem() = default;
  ~LinuxSystem() override { StopTimer(); }
  LinuxSystem(const LinuxSystem&) = delete;
  LinuxSystem& operator=(const LinuxSystem&) = delete;

  void SetMainThreadPriority(ThreadPriority priority) override {
    SetCallingThreadPriority(priority);
  }
  // A thread that stores the tick every 100 ms and does nothing else.
  void StartTimer(std::atomic<std::uint8_t>& tick) override;
  void StopTimer() override;

 private:
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stop_ = false;
};

}  // namespace tw
