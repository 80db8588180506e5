/*
 * Drives the receive path of a station through a fake sound card and checks what one recorded
 * stereo buffer sets in motion: sample history, receivers, channel access, waterfall lines, the
 * requeued buffer and the timer tick. RxBench holds the station and its fakes; a test adjusts
 * settings, calls Open() to queue the input buffers, then Feed() fills the next one and passes it
 * to HandleInputBuffer. Results are read from the station's state, the card's queue log and two
 * recording callbacks. Transmission() supplies modulated signals from a second station.
 */
#include "station/rx_cycle.h"

#include <gtest/gtest.h>

#include <cmath>

#include "fake_sound.h"
#include "modem/ax25_demod_internal.h"
#include "radio_channel.h"
#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

// The folder does not exist, so LoadSettings leaves the defaults, whatever settings the machine
// running the test has.
constexpr const char* kNoFile = "/nonexistent-dir/tw-velta-9k6.ini";
// Samples are interleaved, left at even and right at odd positions, so a block holds two per
// frame.
constexpr int kBlockSamples = 2 * kSoundBufferFrames;

using Stereo = std::vector<std::int16_t>;

Frame UiFrame(const char* text) {
  return BuildFrame(std::string_view(text), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

// The stereo output of one transmission of `frame` on `channel`, made by a
// station of its own.
Stereo Transmission(int channel, const Frame& frame) {
  test::FakePlatform fakes;
  test::FakeSoundCard card;
  Platform p = fakes.Wire();
  p.sound = &card;
  auto st = MakeStation(p);
  st->settingsPath = kNoFile;
  LoadSettings(*st);
  st->l2.TxQueue[channel].push_back(frame);
  StartTransmit(*st, channel);
  return test::PlayTransmission(*st, card, channel);
}

// Kept apart from the gtest fixture so that DisableUnitBits can build a fresh one per case. The
// fakes and the card are declared before the station and therefore destroyed after it. The
// callbacks capture this, so a bench must stay where it was built.
struct RxBench {
  RxBench() {
    Platform p = fakes.Wire();
    p.sound = &card;
    st = MakeStation(p);
    st->settingsPath = kNoFile;
    LoadSettings(*st);
    st->rx.DrawWaterfallLine = [this](Station&, int ch) { waterfallLines.push_back(ch); };
    st->rx.StatusRefresh = [this](Station&) { ++refreshes; };
  }
  // Not part of the constructor: tests change settings such as RXBufNumber first, and these must
  // be in place when the input opens.
  void Open() { OpenInput(*st); }
  // Hands one stereo block to the station through the next queued buffer.
  int Feed(const Stereo& block, int recordedFrames = kSoundBufferFrames) {
    test::QueuedInput in = card.TakeInput();
    // A failed EXPECT does not leave the function, so number 0, meaning no buffer was queued, also
    // needs the return below before anything is copied.
    EXPECT_NE(in.number, 0);
    if (in.number == 0) return 0;
    std::copy(block.begin(), block.end(), in.frames);
    HandleInputBuffer(*st, in.number, recordedFrames);
    return in.number;
  }
  // Feeds a whole signal in blocks, then `tail` blocks of silence.
  void FeedSignal(const Stereo& signal, int tail = 8) {
    Stereo block(kBlockSamples);
    for (std::size_t at = 0; at < signal.size(); at += kBlockSamples) {
      // Clearing first pads a short last block with silence instead of the previous block's
      // samples.
      std::fill(block.begin(), block.end(), 0);
      std::copy(signal.begin() + at,
                signal.begin() + std::min(signal.size(), at + kBlockSamples), block.begin());
      Feed(block);
    }
    std::fill(block.begin(), block.end(), 0);
    for (int i = 0; i < tail; ++i) Feed(block);
  }
  static Stereo Block(std::int16_t left, std::int16_t right) {
    Stereo b(kBlockSamples);
    for (int i = 0; i < kSoundBufferFrames; ++i) {
      b[2 * i] = left;
      b[2 * i + 1] = right;
    }
    return b;
  }
  // A block of small noise-like values, so every receiver has work.
  static Stereo Busy() {
    Stereo b(kBlockSamples);
    // Values stay within -1000 to 1000: i = 0 gives -1000, and i = 1 gives 7919 % 2001 - 1000 =
    // 916.
    for (int i = 0; i < kBlockSamples; ++i) b[i] = static_cast<std::int16_t>((i * 7919) % 2001 - 1000);
    return b;
  }
  bool ReceiverRan(int ch, int receiver) {
    // The AGC level starts at 0 and moves once a detector has processed a signal, so tests that
    // ask this feed Busy() rather than silence.
    return VeltaOf(st->modem, ch).Detector(0, receiver).AgcLevel != 0.0f;
  }

  test::FakePlatform fakes;
  test::FakeSoundCard card;
  std::unique_ptr<Station> st;
  std::vector<int> waterfallLines;
  int refreshes = 0;
};

class RxCycleTest : public ::testing::Test, public RxBench {};

TEST(AdditionalReceivers, StepUpThenDown) {
  // The first half of the additional receivers steps up from the centre, the second half down:
  // with 2 pairs and a 30 Hz shift, k = 2 gives 9600 + 60 and k = 3 gives 9600 - 30.
  const double expected[] = {9630, 9660, 9570, 9540};
  for (int k = 1; k <= 4; ++k)
    EXPECT_DOUBLE_EQ(ReceiverCentre(k, 2, 30, 9600), expected[k - 1]) << k;
}

TEST_F(RxCycleTest, AdditionalReceiversRunAndTheFrequencyIsRestored) {
  st->settings.NRRcvrPairs[1] = 2;
  st->settings.RcvrShift[1] = 30;
  // LoadSettings designed the filters for a single receiver; two pairs need 2 * 2 + 1 = 5, so the
  // bank is designed again before the input opens.
  MakeRxBandPasses(st->modem, 1, st->settings.BPF[1], st->settings.RXFreq[1]);
  Open();
  Feed(Busy());
  EXPECT_EQ(st->settings.RXFreq[1], 9600.0);
  for (int r = 0; r <= 4; ++r) EXPECT_TRUE(ReceiverRan(1, r)) << r;
  EXPECT_FALSE(ReceiverRan(1, 5));
  // Each receiver mixed at its own frequency: its oscillator step is 2 pi f / rate.
  const double expected[] = {9600, 9630, 9660, 9570, 9540};
  for (int r = 0; r <= 4; ++r) {
    const double hz = VeltaOf(st->modem, 1).LoCache[r].Increment * 48000.0 / (2.0 * M_PI);
    EXPECT_NEAR(hz, expected[r], 1e-6) << "receiver " << r;
  }
}

TEST_F(RxCycleTest, HistoryKeepsTheLast2048SamplesOldestFirst) {
  st->settings.DualChan = true;
  Open();
  // The history spans four blocks, so after five the values of block 1 are gone: index 0 holds 2
  // and the last index holds 5, negated on the right channel.
  for (int b = 1; b <= 5; ++b) Feed(Block(static_cast<std::int16_t>(b), static_cast<std::int16_t>(-b)));
  for (int i = 0; i < kRxHistoryLength; ++i) {
    ASSERT_EQ(st->rx.RxHistory[1][i], 2 + i / kSoundBufferFrames) << i;
    ASSERT_EQ(st->rx.RxHistory[2][i], -(2 + i / kSoundBufferFrames)) << i;
  }
}

TEST_F(RxCycleTest, WithoutDualChannelTheRightSideIsDiscarded) {
  Open();
  Feed(Busy());
  EXPECT_TRUE(ReceiverRan(1, 0));
  EXPECT_FALSE(ReceiverRan(2, 0));
  EXPECT_EQ(st->rx.RxHistory[2][kRxHistoryLength - 1], 0);
  EXPECT_EQ(st->access.RespTimer[2], 0.0f) << "channel access ran on channel 2";
  // 2000 is the default RespTime, loaded into the timer when channel access runs; the 0 on channel
  // 2 shows that it did not run there.
  EXPECT_EQ(st->access.RespTimer[1], 2000.0f);
}

TEST_F(RxCycleTest, ASendingChannelIsSkippedWhileTheOtherDecodes) {
  st->settings.DualChan = true;
  const Stereo a = Transmission(1, UiFrame("on the left"));
  const Stereo b = Transmission(2, UiFrame("on the right"));
  Stereo both(std::max(a.size(), b.size()), 0);
  // Channel 1 is taken from the left samples of its transmission and channel 2 from the right
  // samples of the other, the longer one setting the length.
  for (std::size_t i = 0; i < both.size(); i += 2) {
    if (i < a.size()) both[i] = a[i];
    if (i + 1 < b.size()) both[i + 1] = b[i + 1];
  }
  Open();
  // A nonzero TxState marks channel 1 as sending, which is enough to keep it out of the receive
  // cycle without a real transmission.
  st->sound.TxState[1] = 2;
  FeedSignal(both);
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesDelivered, 0u);
  EXPECT_EQ(st->demod.Channel(2).Collector->FramesDelivered, 1u);
  EXPECT_EQ(st->rx.RxHistory[1][0], 0);
  for (int ch : waterfallLines) EXPECT_EQ(ch, 2);

  st->sound.TxState[1] = 0;
  FeedSignal(both);
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesDelivered, 1u);
  // The collectors count from the start of the test, so channel 2 reaches 2 after its second copy
  // while channel 1 has its first.
  EXPECT_EQ(st->demod.Channel(2).Collector->FramesDelivered, 2u);
}

TEST_F(RxCycleTest, WaterfallLineOnEveryTwelfthBlockOfShownWaterfalls) {
  st->settings.DualChan = true;
  st->settings.Waterfall1 = true;
  st->settings.Waterfall2 = true;
  Open();
  // Nothing may appear after 11 blocks; blocks 12 and 24 each bring one line per shown waterfall,
  // channel 1 before channel 2.
  for (int b = 1; b <= 24; ++b) {
    Feed(Block(0, 0));
    if (b == 11) {
      EXPECT_TRUE(waterfallLines.empty());
    }
  }
  EXPECT_EQ(waterfallLines, (std::vector<int>{1, 2, 1, 2}));
  st->settings.Waterfall2 = false;
  for (int b = 1; b <= 12; ++b) Feed(Block(0, 0));
  EXPECT_EQ(waterfallLines, (std::vector<int>{1, 2, 1, 2, 1}));
  st->rx.WaterfallsStopped = true;
  for (int b = 1; b <= 12; ++b) Feed(Block(0, 0));
  EXPECT_EQ(waterfallLines.size(), 5u);
}

TEST_F(RxCycleTest, DisableUnitBits) {
  struct Case {
    std::uint8_t bits;
    bool history;
    bool waterfall;
    bool demodulated;
  } const cases[] = {
      {0, true, true, true},
      {2, true, false, true},
      {4, true, true, false},
      {8, false, false, false},
  };
  for (const Case& c : cases) {
    // AGC levels, history and timers outlast a block, so each case needs a bench of its own to
    // start from zero.
    RxBench t;
    t.st->settings.DisableUnit = c.bits;
    t.Open();
    for (int b = 0; b < 12; ++b) t.Feed(Busy());
    EXPECT_EQ(t.st->rx.RxHistory[1][kRxHistoryLength - 1] != 0, c.history) << int(c.bits);
    EXPECT_EQ(!t.waterfallLines.empty(), c.waterfall) << int(c.bits);
    EXPECT_EQ(t.ReceiverRan(1, 0), c.demodulated) << int(c.bits);
    // Channel access runs with the demodulators only.
    EXPECT_EQ(t.st->access.RespTimer[1] != 0.0f, c.demodulated) << int(c.bits);
    // Buffers circulate and the tick runs whatever the bits.
    RaiseTimerTick(t.st->rx.TimerTick);
    // This is block 13, past the waterfall line of block 12, so it tests only the requeued buffer
    // and the tick.
    const int number = t.Feed(Busy());
    EXPECT_EQ(t.card.inputQueueLog.back(), number);
    EXPECT_EQ(t.st->rx.TimerTick.load(), kTickNone);
    EXPECT_EQ(t.refreshes, 1);
  }
}

TEST_F(RxCycleTest, TwoInputBuffersAlternate) {
  // Set before Open(), which queues this many buffers; they must then come round in the order they
  // were handed back.
  st->settings.RXBufNumber = 2;
  Open();
  std::vector<int> numbers;
  for (int b = 0; b < 5; ++b) numbers.push_back(Feed(Block(1, 1)));
  EXPECT_EQ(numbers, (std::vector<int>{1, 2, 1, 2, 1}));
}

TEST_F(RxCycleTest, ShortBufferIsHandedBackUnprocessedAndTheTickStillRuns) {
  Open();
  RaiseTimerTick(st->rx.TimerTick);
  // Only 100 frames are reported as recorded although the whole block was copied in, so the
  // history and receivers must stay untouched.
  const int number = Feed(Busy(), 100);
  EXPECT_FALSE(ReceiverRan(1, 0));
  EXPECT_EQ(st->rx.RxHistory[1][kRxHistoryLength - 1], 0);
  EXPECT_EQ(card.inputQueueLog.back(), number);
  EXPECT_EQ(st->rx.TimerTick.load(), kTickNone);
  EXPECT_EQ(refreshes, 1);
}

TEST_F(RxCycleTest, TickRaisedTwiceBetweenBlocksRunsOnce) {
  Open();
  // The tick is a flag, not a counter: two raises before a block leave one tick to run, and the
  // second block finds none.
  RaiseTimerTick(st->rx.TimerTick);
  RaiseTimerTick(st->rx.TimerTick);
  Feed(Block(0, 0));
  Feed(Block(0, 0));
  EXPECT_EQ(refreshes, 1);
}

TEST_F(RxCycleTest, NoStatusRefreshOnceShutdownBegan) {
  Open();
  st->rx.StatusClosing = true;
  RaiseTimerTick(st->rx.TimerTick);
  Feed(Block(0, 0));
  EXPECT_EQ(refreshes, 0);
  // The tick is still consumed; only the refresh callback is held back.
  EXPECT_EQ(st->rx.TimerTick.load(), kTickNone);
}

TEST_F(RxCycleTest, BuffersAfterTheInputClosedAreIgnored) {
  Open();
  // Taken before the close, this buffer stands for one that arrives late. It must not be queued
  // again, and the tick must stay due.
  test::QueuedInput in = card.TakeInput();
  CloseInput(*st);
  const auto queued = card.inputQueueLog.size();
  RaiseTimerTick(st->rx.TimerTick);
  HandleInputBuffer(*st, in.number);
  EXPECT_EQ(card.inputQueueLog.size(), queued);
  EXPECT_EQ(st->rx.TimerTick.load(), kTickDue);
  EXPECT_EQ(refreshes, 0);
}

TEST_F(RxCycleTest, UnknownBufferNumbersAreIgnored) {
  Open();
  const auto queued = card.inputQueueLog.size();
  // 0 is the number that means no buffer, and 999 is above the 32 buffers queued by default.
  HandleInputBuffer(*st, 0);
  HandleInputBuffer(*st, 999);
  EXPECT_EQ(card.inputQueueLog.size(), queued);
}

TEST_F(RxCycleTest, PendingFilterRedesignRunsBeforeTheBlockAndOnce) {
  Open();
  const auto before = st->filters.RxBandPassCoef[1][0];
  st->settings.RXFreq[1] = 12000;
  st->settings.TxFreq[1] = 12000;
  // Changing the frequencies alone leaves the old coefficients in place; this flag asks the next
  // block to design them again and is cleared once that is done.
  st->settings.FilterRedesignPending[1] = true;
  Feed(Block(0, 0));
  EXPECT_FALSE(st->settings.FilterRedesignPending[1]);
  EXPECT_NE(st->filters.RxBandPassCoef[1][0], before);

  test::FakePlatform other;
  auto expected = MakeStation(other.Wire());
  expected->settingsPath = kNoFile;
  LoadSettings(*expected);
  // The reference filters are designed directly with the same widths and frequency, so the
  // coefficients can be compared exactly.
  MakeRxBandPasses(expected->modem, 1, expected->settings.BPF[1], 12000);
  MakeTxBandPass(expected->modem, 1, expected->settings.TXBPF[1], 12000);
  EXPECT_EQ(st->filters.RxBandPassCoef[1][0], expected->filters.RxBandPassCoef[1][0]);
  EXPECT_EQ(st->filters.TxBandPassCoef[1], expected->filters.TxBandPassCoef[1]);
}

}  // namespace
}  // namespace tw
