// The level of received frames: the meter over blocks of known signals, its
// text, and frames of a recording of known level through a station's receive
// cycle to the monitor line's tag.
#include "modem/level_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "afsk_signal.h"
#include "modem/modem.h"
#include "signal_helpers.h"
#include "station/rx_cycle.h"
#include "station/tx_cycle.h"

namespace tw {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A sine that starts at phase zero, in the scale of 16-bit samples although the type is float:
// full scale is 32768, so an amplitude of 16384 should read as 50 percent.
std::vector<float> Tone(double hz, double amplitude, int count, double rate = 48000.0) {
  std::vector<float> x(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i)
    x[static_cast<std::size_t>(i)] = static_cast<float>(amplitude * std::sin(2 * kPi * hz * i / rate));
  return x;
}

TEST(LevelMeter, PeakAndEachToneInPercentOfFullScale) {
  LevelMeter m;
  // A fresh meter has no blocks, and the result says so through its flag, so a caller can tell
  // silence from nothing measured.
  EXPECT_FALSE(LevelOverBlocks(m, 1).measured);
  const std::vector<float> mark = Tone(1200, 16384, 512);
  MeasureLevelBlock(m, mark.data(), 512, 1200, 2200, 48000, 160);
  FrameLevel l = LevelOverBlocks(m, 1);
  ASSERT_TRUE(l.measured);
  EXPECT_TRUE(l.tones);
  // 16384 / 32768 is 50 percent. At 1200 Hz and 48000 samples a second a cycle takes 40 samples,
  // so sample 10 falls right on the crest and the tolerance can be narrow.
  EXPECT_NEAR(l.peak, 50.0f, 0.1f);
  EXPECT_NEAR(l.mark, 50.0f, 1.0f);
  EXPECT_LT(l.space, 4.0f) << "little leaks from the mark 1000 Hz away";
  // A quieter space tone in the next block: over both blocks each tone reads
  // where it sounded the most.
  const std::vector<float> space = Tone(2200, 8192, 512);
  MeasureLevelBlock(m, space.data(), 512, 1200, 2200, 48000, 160);
  // Two blocks are asked for, so the louder, older one still sets the peak and the mark, while the
  // space figure, 8192 / 32768 or 25 percent, comes from the newer one.
  l = LevelOverBlocks(m, 2);
  EXPECT_NEAR(l.peak, 50.0f, 0.1f);
  EXPECT_NEAR(l.mark, 50.0f, 1.0f);
  EXPECT_NEAR(l.space, 25.0f, 1.0f);
  EXPECT_NEAR(LevelOverBlocks(m, 1).peak, 25.0f, 0.1f) << "the last block alone";
  // Without tones only the peak is measured.
  MeasureLevelBlock(m, space.data(), 512, 0, 0, 48000, 512);
  // Tone frequencies of zero switch the tone measurement off for the block.
  EXPECT_FALSE(LevelOverBlocks(m, 1).tones);
}

TEST(LevelMeter, OldBlocksFallOutOfTheRing) {
  LevelMeter m;
  const std::vector<float> loud = Tone(1000, 30000, 512);
  const std::vector<float> quiet = Tone(1000, 3000, 512);
  MeasureLevelBlock(m, loud.data(), 512, 0, 0, 48000, 512);
  // Exactly as many quiet blocks as the ring holds, so the last of them must overwrite the loud
  // one; one block fewer would leave its 91.6 percent in place.
  for (std::size_t i = 0; i < kLevelBlocks; ++i) MeasureLevelBlock(m, quiet.data(), 512, 0, 0, 48000, 512);
  // Asking for far more blocks than were measured must not bring the loud one back: 3000 / 32768
  // is 9.16 percent.
  EXPECT_NEAR(LevelOverBlocks(m, 10000).peak, 9.2f, 0.1f);
}

TEST(LevelMeter, AFrameSpansTheBlocksItTookOnTheAir) {
  // 100 bytes at 1200 bit/s: 102 * 8 * 1.05 bits = 0.714 s = 67 blocks at 48000 Hz.
  EXPECT_EQ(FrameBlocks(100, 1200, 48000, 512), 67u);
  // A part of a block counts as a whole one: 856.8 bits at 9600 bit/s are 4284 samples, or 8.37
  // blocks, which gives 9.
  EXPECT_EQ(FrameBlocks(100, 9600, 48000, 512), 9u);
  // A bit rate of zero must not end in a division by zero; the answer is still one block, so the
  // caller has something to look at.
  EXPECT_EQ(FrameBlocks(0, 0, 48000, 512), 1u);
}

TEST(LevelMeter, TextOfALevel) {
  struct Case {
    // The initialisers below fill measured, peak, tones, mark and space in that order. An
    // unmeasured level adds no text, and without tones the text stops after the peak.
    FrameLevel level;
    std::string text;
  };
  const std::vector<Case> cases = {
      {{}, ""},
      {{true, 41.4f, false, 0, 0}, "level 41%"},
      {{true, 99.5f, true, 30.2f, 21.6f}, "level 100%, mark 30% space 22%"},
  };
  for (const Case& c : cases) {
    std::string out;
    AppendLevelText(c.level, out);
    EXPECT_EQ(out, c.text);
  }
}

// ---- through the receive cycle ----

std::function<void(Settings&)> Afsk1200() {
  return [](Settings& s) {
    ApplyModemPreset(s, 1, kModemAfsk1200);
    // Set after the preset so that this value stands whatever the preset chose. 1700 Hz lies
    // midway between tones at 1200 and 2200 Hz.
    s.RXFreq[1] = 1700;
  };
}

TEST(FrameLevel, AnAfskRecordingOfKnownLevelShowsItOnTheMonitor) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, Afsk1200());
  test::FrameRecorder rec;
  rec.Attach(*st);
  // Mark at half of full scale, space 6 dB below it.
  AfskTones tones;
  tones.markAmp = 16384.0f;
  tones.spaceAmp = 8192.0f;
  const Frame sent = test::UiFrame("APTW01,N0CALL", "a frame of known level");
  const std::vector<float> x = test::AfskSignal(test::HdlcBits({sent}, 30, 2), tones, 2400);
  test::ReceiveSamples(*st, 1, x, 8);
  ASSERT_EQ(rec.frames.size(), 1u);
  const FrameLevel& l = rec.frames[0].level;
  EXPECT_NEAR(l.peak, 50.0f, 0.1f);
  EXPECT_NEAR(l.mark, 50.0f, 1.5f);
  EXPECT_NEAR(l.space, 25.0f, 1.5f);
  ASSERT_EQ(fake.ui.monitor.size(), 1u);
  const std::string& entry = fake.ui.monitor[0].text;
  // Stricter than the tolerances above, since the text has whole percents: a mark of 49.4 would
  // pass the check on the number but print as 49. The leading "R]" shows that the tag follows the
  // time part of a received frame.
  EXPECT_NE(entry.find("R] [level 50%, mark 50% space 25%]"), std::string::npos) << entry;
}

TEST(FrameLevel, AVelta9600FrameShowsThePeakOfItsRecording) {
  // Each station gets its own platform, so the monitor of the receiving one can hold nothing that
  // the sender showed.
  test::FakePlatform txFake, rxFake;
  auto tx = test::MakeModemStation(txFake);
  auto rx = test::MakeModemStation(rxFake);
  test::FrameRecorder rec;
  rec.Attach(*rx);
  const std::vector<std::int16_t> air =
      ModulateTransmission(*tx, 1, {test::UiFrame("APTW01,N0CALL", "loud enough")});
  int peak = 0;
  // Widened to int before the absolute value is taken, because 32768, the magnitude of the lowest
  // sample, does not fit in 16 bits.
  for (std::int16_t v : air) peak = std::max(peak, std::abs(static_cast<int>(v)));
  test::ReceiveSamples(*rx, 1, air, 8);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_NEAR(rec.frames[0].level.peak, 100.0f * peak / 32768.0f, 0.01f);
  EXPECT_FALSE(rec.frames[0].level.tones);
  ASSERT_EQ(rxFake.ui.monitor.size(), 1u);
  // The bracket closes straight after the percent sign, so a tag that went on with mark and space
  // figures would not match.
  const std::string tag =
      "[level " + std::to_string(static_cast<int>(std::nearbyint(100.0 * peak / 32768.0))) + "%]";
  EXPECT_NE(rxFake.ui.monitor[0].text.find(tag), std::string::npos) << rxFake.ui.monitor[0].text;
}

}  // namespace
}  // namespace tw
