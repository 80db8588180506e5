// Receive buffer cycle: every filled input buffer drives demodulation, channel access and timers.
#pragma once

#include <atomic>
#include <cstdint>

namespace tw {

struct Station;

struct RxCycleState {
  // 3: a 100 ms tick is due; 4: none. Written by the timer thread.
  std::atomic<std::uint8_t> TimerTick{4};
};

void HandleInputBuffer(Station& st, int number);

}  // namespace tw
