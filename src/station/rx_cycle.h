// Receive buffer cycle: every filled input buffer drives demodulation, channel access and timers.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "base/channels.h"
#include "base/platform.h"

namespace tw {

struct Station;
struct ReceivedBlock;

// Samples of waterfall history per channel, and the block period of its lines.
inline constexpr int kRxHistoryLength = 2048;
inline constexpr int kWaterfallPeriod = 12;
// Room in each channel's sample block (the demodulator reads the first 512).
inline constexpr int kRxBlockRoom = 2048;

inline constexpr std::uint8_t kTickDue = 3;
inline constexpr std::uint8_t kTickNone = 4;

struct RxCycleState {
  // 3: a 100 ms tick is due; 4: none. Written by the timer thread.
  std::atomic<std::uint8_t> TimerTick{kTickNone};
  // Counts input blocks; a waterfall line is due when it reaches 12.
  std::uint8_t WaterfallCounter = 0;
  // Per channel 1 to 4: the last 2048 input samples, oldest first.
  PerChannel<std::array<std::int16_t, kRxHistoryLength>> RxHistory{};
  // Per channel: the current block's samples as unscaled reals.
  PerChannel<std::array<float, kRxBlockRoom>> Block{};
  // Set by shutdown so the status refresh no longer runs.
  bool StatusClosing = false;
  // Hooks of the window: a waterfall line of a channel and the periodic
  // status refresh (link table, tray icon). Empty until the window exists.
  std::function<void(Station&, int)> DrawWaterfallLine;
  std::function<void(Station&)> StatusRefresh;
  // Whether the window's waterfalls are stopped by minimising.
  bool WaterfallsStopped = false;
  // A received frame's tag with its level, built here so that it keeps its
  // capacity from frame to frame.
  std::string TagText;
};

// The receive cycle's work for one channel block: the channel's demodulator,
// then each of the block's new frames to the link layer (and OnFrameDelivered),
// then channel access.
void ReceiveBlock(Station& st, int channel, float* samples);
// Hands a demodulated block's frames to the link layer, each with its tag
// and its level ("+-+, FX.25, level 41%, mark 30% space 22%"), each followed
// by the demodulator's OnFrameDelivered.
void HandOnFrames(Station& st, int channel, const ReceivedBlock& block);
// HandOnFrames for the frames the demodulator collected since its last block.
void DeliverFrames(Station& st, int channel);
// Designs the band-passes of every channel whose receive frequency changed.
void RedesignPendingFilters(Station& st);
// A filled input buffer came back; `recordedFrames` short of 512 marks a
// buffer returned by a stop or reset, which is handed back unprocessed.
void HandleInputBuffer(Station& st, int number, int recordedFrames = kSoundBufferFrames);
// What the 100 ms timer does, and all it does.
inline void RaiseTimerTick(std::atomic<std::uint8_t>& tick) { tick.store(kTickDue); }

}  // namespace tw
