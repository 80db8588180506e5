/*
 * Does the station's receive work, one filled sound buffer at a time. HandleInputBuffer is the way
 * in: it settles pending filter changes and transmissions the guard has ended, has ProcessBlock
 * work through the samples, runs a due timer tick and queues the buffer again. ProcessBlock splits
 * the stereo samples, moves the digipeater, beacon and igate clocks on, and takes each receiving
 * channel through history, waterfall and demodulator. Frames found there pass to the link layer
 * before channel access runs. The timer thread takes part through the TimerTick flag alone.
 */
#include "station/rx_cycle.h"

#include <algorithm>

#include "ax25/ax25_l2.h"
#include "ax25/channel_access.h"
#include "station/sound_engine.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "modem/ax25_demod.h"
#include "modem/frame_collector.h"
#include "modem/modem.h"

namespace tw {

namespace {

// Bits of the DisableUnit setting, which add up: 6 skips both waterfalls and demodulators.
constexpr std::uint8_t kSkipWaterfalls = 2;
constexpr std::uint8_t kSkipDemodulators = 4;
constexpr std::uint8_t kSkipInput = 8;

// Samples are interleaved, so frame i has its left value at 2 * i and its right value at 2 * i +
// 1. Left feeds channel 1 and right channel 2.
void SplitBlock(Station& st, const std::int16_t* frames) {
  float* left = st.rx.Block[1].data();
  float* right = st.rx.Block[2].data();
  for (int i = 0; i < kSoundBufferFrames; ++i) {
    left[i] = static_cast<float>(frames[2 * i]);
    right[i] = static_cast<float>(frames[2 * i + 1]);
  }
}

// Moves the history down by one block and writes the new block at its end. With 512 frames,
// samples 512 to 2047 move to 0 to 1535 and the new ones fill 1536 to 2047. The ranges overlap,
// which std::copy allows because the destination starts before the source.
void KeepHistory(Station& st, int channel) {
  auto& history = st.rx.RxHistory[static_cast<std::size_t>(channel)];
  const float* block = st.rx.Block[static_cast<std::size_t>(channel)].data();
  std::copy(history.begin() + kSoundBufferFrames, history.end(), history.begin());
  for (int i = 0; i < kSoundBufferFrames; ++i)
    history[static_cast<std::size_t>(kRxHistoryLength - kSoundBufferFrames + i)] =
        static_cast<std::int16_t>(block[i]);
}

bool WaterfallShown(const Station& st, int channel) {
  const bool checked = channel == 1 ? st.settings.Waterfall1 : st.settings.Waterfall2;
  return checked && !st.rx.WaterfallsStopped;
}

void ProcessChannel(Station& st, int channel, bool drawingBlock) {
  // Comes before ReceiveBlock, which gets a writable pointer to the same block, so the history
  // holds the samples as they arrived.
  KeepHistory(st, channel);
  const std::uint8_t disabled = st.settings.DisableUnit;
  if (!(disabled & kSkipWaterfalls) && drawingBlock && WaterfallShown(st, channel) &&
      st.rx.DrawWaterfallLine)
    st.rx.DrawWaterfallLine(st, channel);
  if (!(disabled & kSkipDemodulators))
    ReceiveBlock(st, channel, st.rx.Block[static_cast<std::size_t>(channel)].data());
}

void ProcessBlock(Station& st, const std::int16_t* frames) {
  bool drawingBlock = false;
  // Counted once per buffer, outside the channel loop, so both channels draw their lines from the
  // same block.
  if (++st.rx.WaterfallCounter == kWaterfallPeriod) {
    st.rx.WaterfallCounter = 0;
    drawingBlock = true;
  }
  SplitBlock(st, frames);
  const double blockSeconds = kSoundBufferFrames / st.settings.EffectiveRxRate;
  AdvanceDigipeaterClock(st.digi, blockSeconds);
  RunBeacons(st.link, st.beacons, blockSeconds);
  IgateTick(st.link, st.igate, blockSeconds);
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    if (channel == 2 && !st.settings.DualChan) break;
    // State 2 means the channel's output is open: a transmitting channel gets no history,
    // demodulation or channel access, while the other channel carries on.
    if (st.sound.TxState[static_cast<std::size_t>(channel)] == 2) continue;
    ProcessChannel(st, channel, drawingBlock);
  }
}

void RunDueTick(Station& st) {
  // The tick is a flag, not a count: several ticks raised between two buffers run LinkTimerTick
  // once.
  if (st.rx.TimerTick.load() != kTickDue) return;
  // Cleared first, so a tick raised meanwhile is kept for the next block.
  st.rx.TimerTick.store(kTickNone);
  LinkTimerTick(st.link);
  if (!st.rx.StatusClosing && st.rx.StatusRefresh) st.rx.StatusRefresh(st);
}

}  // namespace

void HandOnFrames(Station& st, int channel, const ReceivedBlock& block) {
  for (std::size_t i = 0; i < block.count; ++i) {
    const DeliveredFrame& f = block.frames[i];
    std::string& tag = st.rx.TagText;
    tag.assign(f.tag);
    if (f.level.measured && !tag.empty()) tag += ", ";
    AppendLevelText(f.level, tag);
    DispatchReceivedFrame(st.link, channel, f.frame, tag);
    DigipeatReceivedFrame(st.link, st.digi, channel, f.frame);
    IgateFrameHeard(st.link, st.igate, channel, f.frame);
    if (st.demod.OnFrameDelivered) st.demod.OnFrameDelivered(f);
  }
}

void DeliverFrames(Station& st, int channel) {
  HandOnFrames(st, channel, TakeNewFrames(st.modem, channel));
}

void ReceiveBlock(Station& st, int channel, float* samples) {
  const ReceivedBlock block = RunDemodulator(st.modem, channel, samples);
  HandOnFrames(st, channel, block);
  // Runs for every demodulated block, with or without frames, and after them, so the link layer
  // has seen what was heard before access is decided.
  ChannelAccess(st.link, channel, kDemodBlock);
}

void RedesignPendingFilters(Station& st) {
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    const auto ch = static_cast<std::size_t>(channel);
    // The flag is cleared after both the receive and transmit filters are made. As this runs ahead
    // of ProcessBlock, a buffer is not demodulated with a half-changed set.
    if (!st.settings.FilterRedesignPending[ch]) continue;
    MakeRxBandPasses(st.modem, channel, st.settings.BPF[ch], st.settings.RXFreq[ch]);
    MakeTxBandPass(st.modem, channel, st.settings.TXBPF[ch], st.settings.TxFreq[ch]);
    st.settings.FilterRedesignPending[ch] = false;
  }
}

void HandleInputBuffer(Station& st, int number, int recordedFrames) {
  RedesignPendingFilters(st);
  // An output that stalled with the loop may never report again.
  EndTransmissionsReleasedByGuard(st);
  if (!st.sound.InputOpen) return;
  std::int16_t* frames = InputBuffer(st, number);
  if (!frames) return;
  // A short buffer or the kSkipInput bit skips the samples, but the due tick still runs and the
  // buffer still goes back to the card.
  if (recordedFrames == kSoundBufferFrames && !(st.settings.DisableUnit & kSkipInput))
    ProcessBlock(st, frames);
  RunDueTick(st);
  // Processing may have closed the input (a settings change); then the buffer stays.
  if (st.sound.InputOpen && st.platform.sound) st.platform.sound->QueueInputBuffer(number, frames);
}

}  // namespace tw
