#include "platform/linux_system.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

namespace tw {
namespace {

// The value of TimerTick that says a 100 ms tick is due.
constexpr std::uint8_t kTimerTickDue = 3;

}  // namespace

int NiceValueFor(ThreadPriority priority) {
  switch (priority) {
    case ThreadPriority::Normal: return 0;
    case ThreadPriority::AboveNormal: return -5;
    case ThreadPriority::Highest: return -10;
    case ThreadPriority::TimeCritical: return -20;
  }
  return 0;
}

void SetCallingThreadPriority(ThreadPriority priority) {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int wanted = NiceValueFor(priority);
  if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return;
  // Refused: go as high as RLIMIT_NICE allows (its limit is 20 - lowest nice).
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return;
  const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  const int allowed = std::max(wanted, lowest);
  if (allowed != wanted) (void)::setpriority(PRIO_PROCESS, tid, allowed);
}

void LinuxSystem::StartTimer(std::atomic<std::uint8_t>& tick) {
  StopTimer();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = false;
  }
  thread_ = std::thread([this, &tick] {
    using Steady = std::chrono::steady_clock;
    auto next = Steady::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      next += std::chrono::milliseconds(100);
      if (wake_.wait_until(lock, next, [this] { return stop_; })) return;
      tick.store(kTimerTickDue);
      // After a long stall (suspend) keep the period, do not catch up.
      const auto now = Steady::now();
      if (now > next + std::chrono::seconds(1)) next = now;
    }
  });
}

void LinuxSystem::StopTimer() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

}  // namespace tw
