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

int AllowedNiceValue(int wanted, std::uint64_t niceLimit) {
  // RLIMIT_NICE allows nice values down to 20 - limit; a limit below 20
  // allows no raise at all, and then the normal priority is what is left.
  const int lowest = 20 - static_cast<int>(std::min<std::uint64_t>(niceLimit, 40));
  return std::min(std::max(wanted, lowest), 0);
}

void SetCallingThreadPriority(ThreadPriority priority) {
  // On Linux a nice value set for a thread id applies to that thread alone.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  const int wanted = NiceValueFor(priority);
  if (::setpriority(PRIO_PROCESS, tid, wanted) == 0) return;
  // Refused: as high as RLIMIT_NICE allows, never below the normal priority.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0) return;
  const std::uint64_t niceLimit =
      limit.rlim_cur == RLIM_INFINITY ? 40 : static_cast<std::uint64_t>(limit.rlim_cur);
  const int allowed = AllowedNiceValue(wanted, niceLimit);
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
