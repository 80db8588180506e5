/*
 * Checks the 9600-baud FSK modem end to end and at the level of its helper functions. One modem
 * modulates frames into samples, and a second one takes those samples, often with silence or noise
 * added, while a recorder gathers the frames it delivers for comparison with those sent. Other
 * tests measure the length, level and carrier detection of the signal, or call the flag and slicer
 * calculations directly. A receiver keeps its state from block to block, so samples have to reach
 * it in transmission order.
 */
#include "modem/fsk9600.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/settings.h"
#include "modem/frame_collector.h"
#include "modem/fsk9600_transmitter.h"
#include "modem/standalone_modem.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::UiFrame;

// A modem whose channels run FSK-9600 at `rate` samples per second, as
// loading settings with ModemType 3 makes them.
std::unique_ptr<StandaloneModem> FskModem(double rate = 48000.0,
                                          const std::function<void(Settings&)>& tweak = {}) {
  auto st = test::MakeModem();
  Settings& s = st->settings;
  s.RXSampleRate = s.TXSampleRate = static_cast<std::uint32_t>(rate);
  ComputeEffectiveRates(s);
  for (int ch = 1; ch <= 2; ++ch) s.ModemType[ch] = kModemFsk9600;
  // The tweak runs after the defaults but before the preset and the redesign, so what it sets is
  // already in place when each channel is built.
  if (tweak) tweak(s);
  for (int ch = 1; ch <= 2; ++ch) {
    ApplyModemPreset(st->settings, ch, s.ModemType[ch]);
    st->Redesign(ch);
  }
  return st;
}

// Fills the field with printable ASCII, codes 32 to 126, stepping by 7 and wrapping at 95. With
// seed 3 the first bytes are 35 and 42, '#' and '*'. As 7 and 95 share no factor, the pattern
// repeats only after 95 bytes.
std::string Info(std::size_t bytes, int seed) {
  std::string info;
  for (std::size_t i = 0; i < bytes; ++i) info += static_cast<char>(' ' + (i * 7 + seed) % 95);
  return info;
}

TEST(Fsk9600, OwnTransmissionsDecodeExactlyAt48And44k) {
  for (double rate : {48000.0, 44100.0, 96000.0}) {
    auto sender = FskModem(rate);
    auto receiver = FskModem(rate);
    test::FrameRecorder rec;
    rec.Attach(*receiver);
    std::vector<Frame> sent;
    std::vector<float> air;
    // The sizes include an empty information field and 256 bytes, the usual AX.25 maximum, with
    // 255 just below it.
    for (std::size_t bytes : {0u, 1u, 100u, 255u, 256u}) {
      sent.push_back(UiFrame("APTW01,N0CALL", Info(bytes, static_cast<int>(bytes))));
      const auto t = test::ToFloat(test::ModulateTransmission(*sender, 1, {sent.back()}));
      air.insert(air.end(), t.begin(), t.end());
      air.insert(air.end(), 2000, 0.0f);
    }
    test::ReceiveSamples(*receiver, 1, air);
    // Stops the test on a missing frame, since the loop below indexes the recorded frames by the
    // sent count.
    ASSERT_EQ(rec.frames.size(), sent.size()) << rate;
    for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(rec.frames[i].frame, sent[i]) << rate << " " << i;
  }
}

TEST(Fsk9600, SeveralFramesInOneTransmissionAndTheReceiversDeliverEachOnce) {
  auto sender = FskModem();
  // With eight pairs beside the main receiver, several slicers can decode the same frame. Exactly
  // three deliveries, in sending order, show that the copies are merged.
  auto receiver = FskModem(48000.0, [](Settings& s) { s.NRRcvrPairs[1] = 8; });
  test::FrameRecorder rec;
  rec.Attach(*receiver);
  const std::vector<Frame> sent = {UiFrame("APTW01,N0CALL", "one"), UiFrame("APTW01,N0CALL", "two"),
                                   UiFrame("APTW01,N0CALL", "three")};
  test::ReceiveSamples(*receiver, 1, test::ModulateTransmission(*sender, 1, sent));
  ASSERT_EQ(rec.frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(rec.frames[i].frame, sent[i]);
}

TEST(Fsk9600, TxDelayAndTxTailAreMillisecondsOfWholeFlags) {
  EXPECT_EQ(FskFlagBits(250), 2400u);
  EXPECT_EQ(FskFlagBits(1), 16u);    // 9.6 bits round up to two whole flags
  // 10 ms is exactly 96 bits, or 12 flags, so nothing is rounded up.
  EXPECT_EQ(FskFlagBits(10), 96u);
  EXPECT_EQ(FskFlagBits(11), 112u);  // 105.6 bits become 14 flags
  // The transmission lasts the preamble, the frame with its flags, the tail
  // and the flush, in 512-sample blocks.
  auto st = FskModem(48000.0, [](Settings& s) {
    s.TxDelay[1] = 100;
    s.TxTail[1] = 20;
  });
  const auto samples = test::ModulateTransmission(*st, 1, {UiFrame("APTW01,N0CALL", "x")});
  // 120 flags, opening flag, 19 bytes (a few stuffed bits at most), closing
  // flag, 24 flags, the flush of 4 symbols; 5 samples per symbol.
  const double expected = (960 + 8 + 19 * 8 + 8 + 192 + 4) * 5.0;
  // The sum is 1324 symbols, or 6620 samples. The upper bound adds 512 for filling the last block
  // and 50 for up to ten stuffed bits.
  EXPECT_GE(static_cast<double>(samples.size()), expected);
  EXPECT_LT(static_cast<double>(samples.size()), expected + 512 + 5 * 10);
}

TEST(Fsk9600, LevelSuitsADataPortAndAllowsNoClipping) {
  auto st = FskModem();
  const auto samples = test::ModulateTransmission(*st, 1, {UiFrame("APTW01,N0CALL", Info(200, 3))});
  int peak = 0;
  double power = 0.0;
  for (std::int16_t v : samples) {
    peak = std::max(peak, std::abs(static_cast<int>(v)));
    power += static_cast<double>(v) * v;
  }
  EXPECT_GT(peak, 10000);
  EXPECT_LT(peak, 14000);  // half the transmit range, with the pulse's small overshoot
  // The RMS floor complements the peak check, which a single large sample could satisfy.
  EXPECT_GT(std::sqrt(power / samples.size()), 7000.0);
}

TEST(Fsk9600, CarrierDetectHoldsThePreambleAndFreesSilenceAndNoise) {
  auto sender = FskModem();
  auto receiver = FskModem();
  const auto air = test::ToFloat(test::ModulateTransmission(*sender, 1, {UiFrame("APTW01,N0CALL", "dcd")}));
  std::vector<float> block(2048, 0.0f);
  // Counts busy blocks among the whole 512-sample blocks of a range; a shorter remainder is not
  // fed. Calls share one receiver, so each starts from the state the previous one left.
  auto busyOver = [&](const std::vector<float>& x, std::size_t from, std::size_t to) {
    int busy = 0, blocks = 0;
    for (std::size_t pos = from; pos + 512 <= to; pos += 512, ++blocks) {
      std::copy(x.begin() + static_cast<long>(pos), x.begin() + static_cast<long>(pos + 512), block.begin());
      busy += RunDemodulator(receiver->modem, 1, block.data()).carrierBusy ? 1 : 0;
    }
    return std::pair{busy, blocks};
  };
  const std::vector<float> silence(48000, 0.0f);
  auto [quiet, quietBlocks] = busyOver(silence, 0, silence.size());
  EXPECT_EQ(quiet, 0);
  std::vector<float> noise(48000, 0.0f);
  AddWhiteNoise(noise, 4000.0, 5);
  auto [hiss, hissBlocks] = busyOver(noise, 0, noise.size());
  // One second gives 93 whole blocks, so integer division allows at most 4 false detections.
  EXPECT_LE(hiss, hissBlocks / 20);
  // The 250 ms preamble: busy from its second block on.
  auto [pre, preBlocks] = busyOver(air, 512, 12000 - 512);
  // At 48000 samples per second the preamble is 12000 samples. The range ends a block before that,
  // giving 21 blocks that must all be busy.
  EXPECT_EQ(pre, preBlocks);
  // The channel is free again in the second block of silence after the
  // transmission (a stream's silence is exact zeros).
  busyOver(air, 12000 - 512, air.size());
  for (std::size_t pos = 0; pos + 512 <= silence.size(); pos += 512) {
    std::copy(silence.begin(), silence.begin() + 512, block.begin());
    const bool busy = RunDemodulator(receiver->modem, 1, block.data()).carrierBusy;
    // The blocks at 0 and 512 are still demodulated to advance the detector, but their result is
    // not checked.
    if (pos >= 1024) {
      EXPECT_FALSE(busy) << pos;
    }
  }
}

TEST(Fsk9600, BitRecoveryOnTheMainReceiverSavesFramesAndKeepsThemRight) {
  auto sender = FskModem();
  std::vector<Frame> sent;
  std::vector<float> air;
  double power = 0.0;
  std::size_t n = 0;
  for (int i = 0; i < 40; ++i) {
    sent.push_back(UiFrame("APTW01,N0CALL", "recovery " + std::to_string(i) + Info(80, i)));
    for (std::int16_t v : test::ModulateTransmission(*sender, 1, {sent.back()})) {
      air.push_back(v);
      // Power is summed over transmitted samples only. Counting the gaps would lower the average,
      // and with it the noise derived from it.
      power += static_cast<double>(v) * v;
      ++n;
    }
    air.insert(air.end(), 1000, 0.0f);
  }
  AddWhiteNoise(air, NoiseSigma(power / n, 48000.0, 8.0), 17);
  int found[2] = {};
  std::uint64_t recovered = 0;
  // Both passes hear the same noisy samples, so the recovery setting is the only difference
  // between their counts.
  for (int on = 0; on <= 1; ++on) {
    auto receiver = FskModem(48000.0, [on](Settings& s) {
      s.BitRecovery[1] = static_cast<std::uint8_t>(on);
      // Two pairs make receivers 1 to 4, the ones whose trails must stay empty below.
      s.NRRcvrPairs[1] = 2;
    });
    test::FrameRecorder rec;
    rec.Attach(*receiver);
    test::ReceiveSamples(*receiver, 1, air);
    found[on] = rec.CountDelivered(sent);
    EXPECT_EQ(static_cast<int>(rec.frames.size()), found[on]) << "a wrong frame, recovery " << on;
    if (on) recovered = receiver->demod.Channel(1).Collector->FramesRecovered;
    // Only the main receiver keeps decisions for retries.
    for (int r = 1; r <= 4; ++r)
      EXPECT_EQ(receiver->demod.Channel(1).Collector->Recovery.Trail(0, r).Count, 0) << r;
  }
  EXPECT_LT(found[0], 40);  // this noise loses frames
  EXPECT_GT(found[1], found[0]);
  // The gain has to match the collector's own recovery counter, so the additional frames are
  // accounted for by recovery and not by some other difference.
  EXPECT_EQ(static_cast<std::uint64_t>(found[1] - found[0]), recovered);
}

// With four pairs, index 0 is the main slicer, 1 to 4 step upward and 5 to 8 mirror them downward.
TEST(Fsk9600, SlicersOfThePairsSitAboveAndBelowTheMain) {
  EXPECT_FLOAT_EQ(FskSlicerFor(0, 4, 48000.0, 32).offset, 0.0f);
  EXPECT_FLOAT_EQ(FskSlicerFor(1, 4, 48000.0, 32).offset, kFskSlicerSpacing);
  EXPECT_FLOAT_EQ(FskSlicerFor(4, 4, 48000.0, 32).offset, 4 * kFskSlicerSpacing);
  EXPECT_FLOAT_EQ(FskSlicerFor(5, 4, 48000.0, 32).offset, -kFskSlicerSpacing);
  EXPECT_FLOAT_EQ(FskSlicerFor(8, 4, 48000.0, 32).offset, -4 * kFskSlicerSpacing);
  // The step is the fraction of a symbol that passes per sample, about 0.218 here.
  EXPECT_FLOAT_EQ(FskSlicerFor(0, 0, 44100.0, 32).step, static_cast<float>(9600.0 / 44100.0));
  EXPECT_NEAR(FskSlicerFor(0, 0, 48000.0, 32).dcdThreshold, 0.0889, 1e-4);
  // Too slow a card to carry 9600 symbols per second: nothing to slice.
  EXPECT_EQ(FskSlicerFor(0, 0, 11025.0, 32).step, 0.0f);
}

}  // namespace
}  // namespace tw
