/*
 * Drives the transmit cycle against a fake sound card and a fake serial port, with the test
 * playing the part of the device. StartTransmit keys PTT, opens an output and fills its ring of
 * buffers; then each buffer taken from the card is answered with HandleOutputDone, which refills
 * it or, once nothing is left on the device, closes the output and releases PTT. TxState is 2
 * while a channel sends and 0 when it is idle. The played audio is checked against the blocks a
 * separate station's modulator gives, or decoded again by a receiving station. The later tests cut
 * this cycle short with refused buffers, the time limit and devices that go away.
 */
#include "station/tx_cycle.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "station/station.h"
#include "base/modem_type.h"
#include "host/ax25_agw.h"
#include "agw_wire.h"
#include "fake_devices.h"
#include "fake_sound.h"
#include "signal_helpers.h"
#include "support.h"
#include "temp_files.h"

namespace tw {
namespace {

// The directory does not exist, so no settings file on the machine running the tests can change
// their outcome.
constexpr const char* kNoFile = "/nonexistent-dir/tw-velta-9k6.ini";

Frame TestFrame() {
  return BuildFrame(std::string_view("hello radio"), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU,
                    kTypeUI, 0, 1);
}

std::unique_ptr<Station> LoadedStation(const Platform& p) {
  auto st = MakeStation(p);
  st->settingsPath = kNoFile;
  LoadSettings(*st);
  return st;
}

// The blocks the modulator gives for one transmission of `frames`, each
// converted to 16-bit samples, from a station of its own.
std::vector<std::vector<std::int16_t>> ModulatorBlocks(const Settings& settings, int channel,
                                                       const std::vector<Frame>& frames) {
  // The separate station keeps this run from touching the queue or modulator state of the station
  // under test. The frames must be in the queue before StartModulator, and the settings must equal
  // those of the station compared with, or the blocks will differ.
  test::FakePlatform fakes;
  auto st = LoadedStation(fakes.Wire());
  st->settings = settings;
  for (const Frame& f : frames) st->l2.TxQueue[channel].push_back(f);
  StartModulator(st->modem, channel);
  std::vector<std::vector<std::int16_t>> blocks;
  float out[kSoundBufferFrames];
  // At least one block is made even for an empty queue. The cap of 4000 blocks ends the loop if
  // the modulator never reports that it is done.
  do {
    RunModulator(st->modem, channel, out, kSoundBufferFrames, QueuedFrames(*st));
    std::vector<std::int16_t> block;
    for (float x : out) block.push_back(TransmitSample(x));
    blocks.push_back(block);
  } while (!ModulatorDone(st->modem, channel) && blocks.size() < 4000);
  return blocks;
}

class TxCycleTest : public ::testing::Test {
 protected:
  TxCycleTest() { Restart(); }
  // A fresh station on the same fakes, its PTT on COM1.
  void Restart() {
    Platform p = fakes.Wire();
    p.sound = &card;
    p.serial = &serial;
    // The old station is destroyed before the new one is built, so the two never share the card
    // and the serial port. The fakes themselves live on and keep their recorded calls, which is
    // why tests that call Restart in a loop clear the notices themselves.
    st.reset();
    st = LoadedStation(p);
    st->settings.PTT = "COM1";
    PttOpenCom(st->keying);
    // Whatever opening the port did to the line is dropped, so a test sees just the changes its
    // transmissions make.
    serial.line.changes.clear();
  }
  // Plays the channel's output like a device until the transmission ends;
  // returns the played buffers in order.
  std::vector<test::QueuedOutput> Play(int channel) {
    std::vector<test::QueuedOutput> played;
    // HandleOutputDone may refill the buffer just taken or end the transmission, so the state is
    // looked at again after each one. A buffer number of 0 means the card has nothing queued; the
    // loop then stops with TxState still 2, which the callers' checks for 0 turn into a failure
    // instead of a hang.
    while (st->sound.TxState[channel] == 2 && played.size() < 10000) {
      const int handle = st->sound.OutputHandle[channel];
      test::QueuedOutput out = card.TakeOutput(handle);
      if (out.number == 0) break;
      played.push_back(out);
      HandleOutputDone(*st, handle);
    }
    return played;
  }

  test::FakePlatform fakes;
  test::FakeSoundCard card;
  test::FakeSerialPorts serial;
  std::unique_ptr<Station> st;
};

TEST(TransmitSample, ScalesRoundsHalvesToEvenAndSaturates) {
  struct {
    float x;
    int s;
  } const cases[] = {
      {1.0f, 22000},     {-1.0f, -22000},    {0.5f, 11000},       {0.0f, 0},
      {1.0f / 32, 688},  {3.0f / 32, 2062},  {-1.0f / 32, -688},  {-3.0f / 32, -2062},
      {1.5f, 32767},     {-1.6f, -32768},    {1e9f, 32767},       {-1e9f, -32768},
  };
  // Full scale is 22000, so 1/32 gives 687.5 and 3/32 gives 2062.5; both go to the even neighbour,
  // 688 and 2062, where rounding halves up would give 2063. 1.5 would be 33000 and stops at 32767.
  // The 1e9 cases show that the limit holds far outside the range of a 16-bit integer too.
  for (const auto& c : cases) EXPECT_EQ(TransmitSample(c.x), c.s) << c.x;
}

TEST_F(TxCycleTest, PlayedBlocksAreTheModulatorsOutputInOrderThroughTheRing) {
  st->settings.TXBufNumber = 2;
  st->l2.TxQueue[1].push_back(TestFrame());
  const auto expected = ModulatorBlocks(st->settings, 1, {TestFrame()});
  // More than four blocks make a ring of two buffers go round at least twice, so refilling is
  // tested and not just the first fill.
  ASSERT_GT(expected.size(), 4u);

  StartTransmit(*st, 1);
  const auto played = Play(1);
  ASSERT_EQ(played.size(), expected.size());
  for (std::size_t b = 0; b < played.size(); ++b) {
    // Buffers are numbered from 1 and come back in turn: 1, 2, 1, 2. Channel A's samples are on
    // the left, the even positions, and the right side stays silent.
    EXPECT_EQ(played[b].number, static_cast<int>(b % 2) + 1);
    for (int i = 0; i < kSoundBufferFrames; ++i) {
      ASSERT_EQ(played[b].frames[2 * i], expected[b][i]) << "block " << b << " frame " << i;
      ASSERT_EQ(played[b].frames[2 * i + 1], 0);
    }
  }
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_TRUE(st->l2.TxQueue[1].empty());
  EXPECT_EQ(card.outputsClosed.size(), 1u);
  EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"}));
}

TEST_F(TxCycleTest, ModulatorFinishingInTheSecondOfFourBuffers) {
  st->settings.TXBufNumber = 4;
  // An empty transmission of 60 ms preamble and 1 ms tail needs two blocks.
  st->settings.TxDelay[1] = 60;
  st->settings.TxTail[1] = 1;
  ASSERT_EQ(ModulatorBlocks(st->settings, 1, {}).size(), 2u);

  // The first fill stops as soon as the modulator is done, so two of the four buffers are used and
  // TxMore is already false. The first buffer to finish must then neither be refilled nor end the
  // transmission, since the second is still playing; the second one ends it. The total of 2 queued
  // at the end shows that no silent extra block was sent.
  StartTransmit(*st, 1);
  const int handle = st->sound.OutputHandle[1];
  EXPECT_EQ(card.outputsQueuedTotal[handle], 2);
  EXPECT_EQ(st->tx.TxWriteIndex[1], 2);
  EXPECT_FALSE(st->tx.TxMore[1]);
  card.TakeOutput(handle);
  HandleOutputDone(*st, handle);
  EXPECT_EQ(st->sound.TxState[1], 2);
  card.TakeOutput(handle);
  HandleOutputDone(*st, handle);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(card.outputsQueuedTotal[handle], 2);
  EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"}));
}

TEST_F(TxCycleTest, SingleChannelOutputPutsTheSamplesOnBothSides) {
  // Channel B's samples belong on the right. With SCO off the left side must be silent, and with
  // SCO on it must carry the same samples.
  for (bool sco : {false, true}) {
    st->settings.SCO = sco;
    st->settings.DualChan = true;
    st->l2.TxQueue[2].push_back(TestFrame());
    StartTransmit(*st, 2);
    const auto played = Play(2);
    ASSERT_FALSE(played.empty());
    bool sound = false;
    for (const auto& block : played)
      for (int i = 0; i < kSoundBufferFrames; ++i) {
        ASSERT_EQ(block.frames[2 * i], sco ? block.frames[2 * i + 1] : 0);
        // Silence on both sides would pass the comparison above, so at least one sample other than
        // zero has to turn up.
        sound = sound || block.frames[2 * i + 1] != 0;
      }
    EXPECT_TRUE(sound);
  }
}

TEST_F(TxCycleTest, SecondStartWhileSendingChangesNothing) {
  st->l2.TxQueue[1].push_back(TestFrame());
  StartTransmit(*st, 1);
  const int handle = st->sound.OutputHandle[1];
  const int queued = card.outputsQueuedTotal[handle];
  const auto write = st->tx.TxWriteIndex[1];
  // A second start must not open another output, queue more buffers or key again: the ring in use
  // would be overwritten while the device plays from it.
  StartTransmit(*st, 1);
  EXPECT_EQ(card.outputsOpened.size(), 1u);
  EXPECT_EQ(card.outputsQueuedTotal[handle], queued);
  EXPECT_EQ(st->tx.TxWriteIndex[1], write);
  EXPECT_EQ(serial.line.changes, std::vector<std::string>{"RTS on"});
}

TEST_F(TxCycleTest, PttIsKeyedBeforeTheOutputOpensAndReleasedAfterItCloses) {
  std::vector<std::string> events;
  // The card and the serial port report into one list, which is what makes the order between their
  // events visible.
  card.onEvent = [&](const std::string& e) { events.push_back(e); };
  serial.onEvent = [&](const std::string& e) { events.push_back(e); };
  st->l2.TxQueue[1].push_back(TestFrame());
  StartTransmit(*st, 1);
  Play(1);
  EXPECT_EQ(events,
            (std::vector<std::string>{"RTS on", "open output 1", "close output 1", "RTS off"}));
  // The callbacks refer to the local list, while the card and the port belong to the fixture and
  // outlive it. Left in place, an event during teardown would write to a destroyed vector.
  card.onEvent = nullptr;
  serial.onEvent = nullptr;
}

TEST_F(TxCycleTest, FailedOutputReleasesPttAtOnce) {
  // PTT is keyed before the output is opened, so a failed open has to undo it; otherwise the
  // transmitter would stay on the air with no buffer left to end it.
  card.openOutputResult = 2;
  st->l2.TxQueue[1].push_back(TestFrame());
  StartTransmit(*st, 1);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_FALSE(serial.line.rts);
  EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"}));
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].text, "Error opening wave output device (device ID out of range)");
}

TEST_F(TxCycleTest, SharedLineStaysKeyedWhileTheOtherChannelSends) {
  st->settings.DualPTT = false;
  st->l2.TxQueue[1].push_back(TestFrame());
  st->l2.TxQueue[2].push_back(TestFrame());
  // With DualPTT off both channels key RTS, so the line may drop only when neither is sending.
  // Channel B is tried twice while A sends, once failing to open and once stopped after a good
  // start; neither may release the line. It falls when A has played out.
  StartTransmit(*st, 1);
  card.openOutputResult = 2;
  StartTransmit(*st, 2);
  EXPECT_TRUE(serial.line.rts) << "a failed channel B must not cut channel A short";
  card.openOutputResult = 0;
  StartTransmit(*st, 2);
  ASSERT_EQ(st->sound.TxState[2], 2);
  StopTransmit(*st, 2);
  EXPECT_TRUE(serial.line.rts);
  Play(1);
  EXPECT_FALSE(serial.line.rts);
}

TEST_F(TxCycleTest, DoneForAnOutputNoLongerOpenIsIgnored) {
  st->l2.TxQueue[1].push_back(TestFrame());
  StartTransmit(*st, 1);
  const int handle = st->sound.OutputHandle[1];
  StopTransmit(*st, 1);
  const auto changes = serial.line.changes;
  // A device can still report a buffer of an output that has just been closed. Such a handle, like
  // one never handed out, must not refill or release anything.
  HandleOutputDone(*st, handle);
  HandleOutputDone(*st, 9999);
  // An idle channel holds kNoOutput as its handle, so looking a channel up by handle alone would
  // match it here and end a transmission that is not running.
  HandleOutputDone(*st, kNoOutput);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(serial.line.changes, changes);
}

TEST_F(TxCycleTest, NoBufferTakenByTheDeviceLeavesTheChannelIdleAndUnkeyed) {
  struct Case {
    const char* what;
    int buffers;
    bool prepareFails;
    bool queueFails;
    std::vector<std::string> messages;
  } const cases[] = {
      {"none prepared", 2, true, false,
       {"Error adding buffer 1 device (no device driver present)",
        "Error adding buffer 2 device (no device driver present)"}},
      {"none queued", 2, false, true,
       {"Error adding buffer 1 device (invalid parameter passed)",
        "Error adding buffer 2 device (invalid parameter passed)"}},
      {"no buffers", 0, false, false, {}},
  };
  // The output opens in these cases but no buffer reaches it, so no done report will ever come to
  // end the transmission. StartTransmit itself has to close the output and release PTT, after
  // trying each buffer and reporting each refusal. With a ring of 0 buffers there is nothing to
  // report.
  for (const Case& c : cases) {
    st->settings.TXBufNumber = static_cast<std::uint16_t>(c.buffers);
    card.prepareOutputResult.clear();
    // Both buffers are refused by number, before any audio is made for them.
    if (c.prepareFails) card.prepareOutputResult = {{1, 6}, {2, 6}};
    card.queueOutputResult = nullptr;
    if (c.queueFails) card.queueOutputResult = [](int) { return 11; };
    fakes.ui.messages.clear();
    serial.line.changes.clear();
    const auto closed = card.outputsClosed.size();
    st->l2.TxQueue[1] = {TestFrame()};

    StartTransmit(*st, 1);
    EXPECT_EQ(st->sound.TxState[1], 0) << c.what;
    EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput) << c.what;
    EXPECT_EQ(card.outputsClosed.size(), closed + 1) << c.what;
    EXPECT_FALSE(serial.line.rts) << c.what;
    EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"})) << c.what;
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    EXPECT_EQ(texts, c.messages) << c.what;
    // When queueing is what fails, the modulator has already run for the buffer and may have taken
    // the frame, so the queue is checked just for the other cases.
    if (!c.queueFails) {
      EXPECT_EQ(st->l2.TxQueue[1].size(), 1u) << c.what << ": nothing was modulated";
    }
  }
}

TEST_F(TxCycleTest, RefusedRefillsDoNotKeepTheTransmitterKeyed) {
  st->settings.TXBufNumber = 2;
  const std::size_t blocks = ModulatorBlocks(st->settings, 1, {TestFrame()}).size();
  ASSERT_GT(blocks, 4u);
  struct Case {
    const char* what;
    std::function<int(int)> result;
    std::size_t played;
  } const cases[] = {
      // The two primed buffers play, then nothing is left on the device.
      {"every refill refused", [](int n) { return n > 2 ? 11 : 0; }, 2},
      // One block of audio is lost; the rest plays and the ring still ends.
      {"one refill refused", [](int n) { return n == 3 ? 11 : 0; }, blocks - 1},
  };
  for (const Case& c : cases) {
    // The refusal rules go by the number of the queue call, so the count has to start again for
    // each case: calls 1 and 2 are the first fill and call 3 is the first refill.
    card.outputQueueCalls = 0;
    card.queueOutputResult = c.result;
    serial.line.changes.clear();
    st->l2.TxQueue[1] = {TestFrame()};
    StartTransmit(*st, 1);
    // With every refill refused the ring runs dry after the two buffers of the first fill, and the
    // second one's done report must end the transmission. With just call 3 refused, the other
    // buffer keeps the cycle going alone, and every block but the lost one is played.
    const auto played = Play(1);
    EXPECT_EQ(played.size(), c.played) << c.what;
    EXPECT_EQ(st->sound.TxState[1], 0) << c.what;
    EXPECT_FALSE(serial.line.rts) << c.what;
    EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"})) << c.what;
  }
}

TEST_F(TxCycleTest, LongTransmissionWrapsTheFullestRing) {
  std::vector<Frame> frames;
  for (int i = 0; i < 20; ++i)
    frames.push_back(BuildFrame(std::string(250, static_cast<char>('a' + i)), "APRS,N0CALL-1",
                                0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  const auto expected = ModulatorBlocks(st->settings, 1, frames);
  // With more than 300 blocks even the ring of 255 buffers has to be used again from its start.
  ASSERT_GT(expected.size(), 300u);
  // More buffers than a ring can number are cut to 255.
  for (std::uint16_t buffers : {255, 300}) {
    Restart();
    st->settings.TXBufNumber = buffers;
    st->l2.TxQueue[1].assign(frames.begin(), frames.end());
    StartTransmit(*st, 1);
    EXPECT_EQ(OutputBufferCount(*st, 1), 255) << buffers;
    EXPECT_EQ(st->tx.TxWriteIndex[1], 255) << buffers;
    const auto played = Play(1);
    ASSERT_EQ(played.size(), expected.size()) << buffers;
    for (std::size_t b = 0; b < played.size(); ++b) {
      // Block 254 is in buffer 255 and block 255 is back in buffer 1. A count of 300 that was not
      // cut would show up here as buffer 256.
      ASSERT_EQ(played[b].number, static_cast<int>(b % 255) + 1) << buffers << " block " << b;
      for (int i = 0; i < kSoundBufferFrames; ++i)
        ASSERT_EQ(played[b].frames[2 * i], expected[b][i]) << buffers << " block " << b;
    }
    EXPECT_EQ(st->sound.TxState[1], 0) << buffers;
    EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"})) << buffers;
  }
}

TEST_F(TxCycleTest, TwoChannelsSendAtOnceOnTwoHandles) {
  st->settings.DualChan = true;
  st->l2.TxQueue[1].push_back(TestFrame());
  st->l2.TxQueue[2].push_back(TestFrame());
  // With a line for each channel, A keys RTS and B keys DTR, and each channel plays through an
  // output of its own.
  StartTransmit(*st, 1);
  StartTransmit(*st, 2);
  EXPECT_EQ(st->sound.TxState[1], 2);
  EXPECT_EQ(st->sound.TxState[2], 2);
  EXPECT_NE(st->sound.OutputHandle[1], st->sound.OutputHandle[2]);
  EXPECT_TRUE(serial.line.rts);
  EXPECT_TRUE(serial.line.dtr);
}

std::vector<Frame> LongFrames() {
  std::vector<Frame> frames;
  // Each frame is filled with its own letter, 'a' to 't', so a lost, repeated or misplaced frame
  // shows when the lists are compared.
  for (int i = 0; i < 20; ++i)
    frames.push_back(BuildFrame(std::string(250, static_cast<char>('a' + i)), "APRS,N0CALL-1",
                                0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  return frames;
}

// What a receiver makes of the channel-A side of played blocks.
std::vector<Frame> Received(const std::vector<test::QueuedOutput>& played) {
  // Just the left side is read, so channel B's audio has to be copied there first. A new receiver
  // each time means nothing carries over from an earlier transmission.
  std::vector<std::int16_t> air;
  for (const auto& block : played)
    for (int i = 0; i < kSoundBufferFrames; ++i) air.push_back(block.frames[2 * i]);
  test::FakePlatform rx;
  auto receiver = test::MakeModemStation(rx);
  test::FrameRecorder rec;
  rec.Attach(*receiver);
  test::ReceiveSamples(*receiver, 1, air);
  std::vector<Frame> frames;
  for (const auto& f : rec.frames) frames.push_back(f.frame);
  return frames;
}

TEST_F(TxCycleTest, AQueueLongerThanTheTimeLimitGoesOutInTransmissionsThatEndBetweenFrames) {
  struct {
    int channel;
    int limit;
    std::size_t blocks;  // the first whole number of blocks of at least the limit at 48000 Hz
  } const cases[] = {{1, 1, 94}, {2, 2, 188}};
  // With blocks of 512 samples, 93 blocks are 47616 samples, short of one second at 48000, and 94
  // are 48128. Two seconds are 187.5 blocks, so 188.
  for (const auto& c : cases) {
    Restart();
    fakes.ui.notices.clear();
    st->settings.DualChan = true;
    st->settings.TXTimeLimit = c.limit;
    const auto frames = LongFrames();
    st->l2.TxQueue[c.channel].assign(frames.begin(), frames.end());
    std::vector<Frame> heard;
    int transmissions = 0;
    while (!st->l2.TxQueue[c.channel].empty() && transmissions < 20) {
      const std::size_t queued = st->l2.TxQueue[c.channel].size();
      StartTransmit(*st, c.channel);
      ++transmissions;
      auto played = Play(c.channel);
      // Staying below that count means the transmission ended by itself between two frames, before
      // the limit could cut it.
      EXPECT_LT(played.size(), c.blocks) << c.channel << " transmission " << transmissions;
      // Each transmission has to take at least one frame from the queue, or the rest would never
      // be sent.
      EXPECT_LT(st->l2.TxQueue[c.channel].size(), queued);
      if (c.channel == 2)
        for (auto& b : played)
          for (int i = 0; i < kSoundBufferFrames; ++i) b.frames[2 * i] = b.frames[2 * i + 1];
      for (const Frame& f : Received(played)) heard.push_back(f);
    }
    // Each frame once, in order; no transmission was cut.
    EXPECT_EQ(heard, frames) << c.channel;
    EXPECT_GT(transmissions, 2);
    EXPECT_TRUE(fakes.ui.notices.empty()) << fakes.ui.notices.front();
  }
}

// The same on every modem type: the queue's frames arrive once each, in
// order, over transmissions that each stay inside the limit.
TEST_F(TxCycleTest, EveryModemTypeSplitsAQueueLongerThanTheTimeLimitBetweenFrames) {
  for (int type = 0; type < kModemTypeCount; ++type) {
    SCOPED_TRACE(kModemTypes[type].name);
    Restart();
    fakes.ui.notices.clear();
    ApplyModemPreset(st->settings, 1, type);
    // The preset changes just the settings; the channel has to be designed again before the
    // modulator works to them.
    test::RedesignChannel(*st, 1);
    std::vector<Frame> frames;
    for (int i = 0; i < 6; ++i)
      frames.push_back(test::UiFrame("APRS,N0CALL-1", std::string(250, static_cast<char>('a' + i))));
    // A third of the queue's air, in whole seconds.
    const double air = 6 * 260 * 8 / kModemTypes[type].bitRate;
    // At 1200 bit/s the 12480 bits of the queue take a little over 10 s, which makes the limit 3
    // s. Fast modems would come out at 0, which means no limit at all, so the limit is at least 1.
    st->settings.TXTimeLimit = std::max(1, static_cast<int>(air / 3));
    // The count is cut to whole blocks, so at 48000 samples a second a limit of 1 s gives 93 and
    // not 93.75. The check below is thus slightly stricter than the limit itself.
    const std::size_t limitBlocks = static_cast<std::size_t>(
        st->settings.TXTimeLimit * st->settings.EffectiveTxRate / kSoundBufferFrames);
    st->l2.TxQueue[1].assign(frames.begin(), frames.end());
    std::vector<test::QueuedOutput> played;
    int transmissions = 0;
    while (!st->l2.TxQueue[1].empty() && transmissions < 12) {
      StartTransmit(*st, 1);
      ++transmissions;
      const auto one = Play(1);
      EXPECT_LT(one.size(), limitBlocks) << "transmission " << transmissions;
      played.insert(played.end(), one.begin(), one.end());
    }
    EXPECT_GE(transmissions, 2);
    EXPECT_TRUE(fakes.ui.notices.empty()) << fakes.ui.notices.front();
    std::vector<std::int16_t> samples;
    for (const auto& block : played)
      for (int i = 0; i < kSoundBufferFrames; ++i) samples.push_back(block.frames[2 * i]);
    test::FakePlatform rx;
    // The receiver needs the same preset as the sender. Unlike the test above, all transmissions
    // are joined and heard by one receiver, so it also has to find the signal again after each
    // break.
    auto receiver = test::MakeModemStation(rx, [type](Settings& s) { ApplyModemPreset(s, 1, type); });
    test::FrameRecorder rec;
    rec.Attach(*receiver);
    test::ReceiveSamples(*receiver, 1, samples);
    std::vector<Frame> heard;
    for (const auto& f : rec.frames) heard.push_back(f.frame);
    EXPECT_EQ(heard, frames);
  }
}

TEST_F(TxCycleTest, AFrameLongerThanTheTimeLimitIsCutReportedAndTheNextWaits) {
  const std::string dir = test::MakeTempDir("tw-txlimit");
  st->l2.LogDirectory = dir;
  st->settings.TXTimeLimit = 1;
  // 2000 bytes take 1.7 s at 9600 bit/s.
  const Frame big =
      BuildFrame(std::string(2000, 'x'), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  st->l2.TxQueue[1].assign({big, TestFrame()});
  StartTransmit(*st, 1);
  const int handle = st->sound.OutputHandle[1];
  const auto cut = Play(1);
  // The limit is checked in whole blocks, so the cut comes after block 94, the first one to reach
  // 48000 samples.
  EXPECT_EQ(cut.size(), 94u);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(card.outputsClosed, std::vector<int>{handle});
  EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"}));
  EXPECT_EQ(fakes.ui.notices,
            (std::vector<std::string>{
                "Transmission on channel A stopped after 1 s",
                "Channel A: 1 frame not sent (the transmission reached TXTimeLimit): "
                "1:Fm N0CALL-1 To APRS <UI C Pid=F0 Len=2000>"}));
  ASSERT_FALSE(fakes.ui.monitor.empty());
  EXPECT_NE(fakes.ui.monitor.back().text.find(
                "<UI C Pid=F0 Len=2000> [12:00:00T] [not sent: the transmission reached TXTimeLimit]"),
            std::string::npos)
      << fakes.ui.monitor.back().text;
  std::ifstream log(dir + "/log.txt");
  // Log lines end in a carriage return and a line feed. getline removes the line feed, which is
  // why the text looked for below ends with "\r".
  std::string line, last;
  while (std::getline(log, line)) last = line;
  EXPECT_NE(last.find(" not sent (the transmission reached TXTimeLimit): 1:Fm N0CALL-1 To APRS "
                      "<UI C Pid=F0 Len=2000>\r"),
            std::string::npos)
      << last;
  // The frame behind it waited, and the next transmission carries just that one.
  ASSERT_EQ(st->l2.TxQueue[1].size(), 1u);
  StartTransmit(*st, 1);
  EXPECT_EQ(Received(Play(1)), std::vector<Frame>{TestFrame()});
  std::filesystem::remove_all(dir);
}

TEST_F(TxCycleTest, NoTimeLimitWhenItIsZero) {
  st->settings.TXTimeLimit = 0;
  EXPECT_FALSE(TransmitTimeLimitReached(*st, 0xFFFFFFFFu));
  st->settings.TXTimeLimit = 600;
  // At 48000 samples a second and 512 to a block, 600 s are exactly 56250 blocks. The limit counts
  // as reached at that block and not one earlier.
  EXPECT_FALSE(TransmitTimeLimitReached(*st, 56249));
  EXPECT_TRUE(TransmitTimeLimitReached(*st, 56250));
}

// The transmit cycle hands the modulator its frames: each one taken from the
// queue is shown on the monitor as sent and copied to the AGWPE hosts that
// asked for monitoring, in the order sent.
TEST_F(TxCycleTest, EveryFrameTakenIsCopiedToTheMonitors) {
  AgwInit(st->host);
  AgwClientConnect(st->host, 1);
  // A host gets copies after it has asked for them with an 'm' request. Taking the server's output
  // afterwards empties it, so what is read later comes from the two frames alone.
  const test::Bytes monitorOn = test::AgwRequest(0, 'm', 0, "", "", {});
  AgwClientRead(st->host, 1, monitorOn.data(), monitorOn.size());
  fakes.agwServer.Take(1);
  const Frame a = TestFrame();
  const Frame b = BuildFrame(std::string_view("second"), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU,
                             kTypeUI, 0, 1);
  st->l2.TxQueue[1] = {a, b};
  Frame taken;
  ASSERT_TRUE(NextTxFrame(*st, 1, taken));
  EXPECT_EQ(taken, a);
  ASSERT_TRUE(NextTxFrame(*st, 1, taken));
  EXPECT_EQ(taken, b);
  EXPECT_FALSE(NextTxFrame(*st, 1, taken));
  EXPECT_TRUE(st->l2.TxQueue[1].empty());

  ASSERT_EQ(fakes.ui.monitor.size(), 2u);
  EXPECT_NE(fakes.ui.monitor[0].text.find("hello radio"), std::string::npos);
  EXPECT_NE(fakes.ui.monitor[1].text.find("second"), std::string::npos);
  EXPECT_EQ(fakes.ui.monitor[1].colour, MonitorColour::Maroon);
  const test::Bytes copies = fakes.agwServer.Take(1);
  // Two 'T' messages (frames sent), each a 36-byte header and its text.
  ASSERT_GE(copies.size(), 36u);
  EXPECT_EQ(copies[4], 'T');
  // Byte 4 of a header is the message kind, and the text length starts at byte 28, low byte first.
  // A text of 300 bytes has 44 and 1 there, so the second message would start at 36 + 44 + 256 =
  // 336.
  const std::size_t first = 36 + copies[28] + 256u * copies[29];
  ASSERT_GE(copies.size(), first + 36);
  EXPECT_EQ(copies[first + 4], 'T');
  // The two messages account for every byte, so nothing else was sent to the host.
  EXPECT_EQ(copies.size(), first + 36 + copies[first + 28] + 256u * copies[first + 29]);
}

TEST_F(TxCycleTest, ALostOutputReleasesPttBeforeItIsClosedAndKeepsWhatWasQueued) {
  std::vector<std::string> events;
  card.onEvent = [&](const std::string& e) { events.push_back(e); };
  serial.onEvent = [&](const std::string& e) { events.push_back(e); };
  const auto frames = LongFrames();
  st->l2.TxQueue[1].assign(frames.begin(), frames.end());
  StartTransmit(*st, 1);
  const int handle = st->sound.OutputHandle[1];
  // At a normal end the output closes first and PTT falls after it. Here nothing more can be
  // played, so the order is turned round and the transmitter goes off before the dead output is
  // closed.
  HandleOutputLost(*st, handle);
  EXPECT_EQ(events,
            (std::vector<std::string>{"RTS on", "open output 1", "RTS off", "close output 1"}));
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput);
  EXPECT_FALSE(st->tx.TxMore[1]);
  // The frames the modulator had taken are reported; the rest wait.
  const std::size_t left = st->l2.TxQueue[1].size();
  // The first fill makes the modulator take frames ahead of what has been played, but not the
  // whole queue. Frames taken are not put back: they are reported as not sent, while those still
  // queued stay for a later transmission.
  ASSERT_GT(left, 0u);
  ASSERT_LT(left, frames.size());
  const std::size_t taken = frames.size() - left;
  ASSERT_EQ(fakes.ui.notices.size(), 1u);
  // rfind with position 0 tests for a prefix, because a notice about several frames goes on after
  // the first one's description.
  EXPECT_EQ(fakes.ui.notices[0].rfind("Channel A: " + std::to_string(taken) +
                                          (taken == 1 ? " frame" : " frames") +
                                          " not sent (the audio output was lost): 1:Fm N0CALL-1 To APRS <UI C Pid=F0 Len=250>",
                                      0),
            0u)
      << fakes.ui.notices[0];
  // A second report, or one for an output that is not open, changes nothing.
  HandleOutputLost(*st, handle);
  HandleOutputLost(*st, kNoOutput);
  EXPECT_EQ(events.size(), 4u);
  EXPECT_EQ(fakes.ui.notices.size(), 1u);
  card.onEvent = nullptr;
  serial.onEvent = nullptr;

  // While the output leads nowhere nothing keys; then the rest goes out.
  card.outputReady = false;
  // The frames are still queued, yet a start on an output that is not ready must leave the channel
  // idle and PTT off, and must keep the queue for the retry below.
  StartTransmit(*st, 1);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_TRUE(serial.line.changes.empty() || serial.line.changes.back() == "RTS off");
  const std::size_t changes = serial.line.changes.size();
  card.outputReady = true;
  std::vector<Frame> heard;
  while (!st->l2.TxQueue[1].empty() && heard.size() < frames.size()) {
    StartTransmit(*st, 1);
    for (const Frame& f : Received(Play(1))) heard.push_back(f);
  }
  // The frames heard must start right after those reported lost, so no frame is both reported and
  // sent, and none is missing from both.
  EXPECT_EQ(heard, std::vector<Frame>(frames.begin() + static_cast<std::ptrdiff_t>(taken), frames.end()));
  EXPECT_GT(serial.line.changes.size(), changes);
}

TEST_F(TxCycleTest, ALostOutputKeepsASharedLineKeyedForTheOtherChannel) {
  st->settings.DualPTT = false;
  st->l2.TxQueue[1].push_back(TestFrame());
  st->l2.TxQueue[2].push_back(TestFrame());
  StartTransmit(*st, 1);
  StartTransmit(*st, 2);
  // Losing channel A's output releases PTT early, but RTS is shared here and channel B is still
  // sending. Dropping the line would cut B off, so it stays keyed until B has played out.
  HandleOutputLost(*st, st->sound.OutputHandle[1]);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_TRUE(serial.line.rts);
  Play(2);
  EXPECT_FALSE(serial.line.rts);
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

// A USB interface carrying both input and output is unplugged (idle, or in
// the middle of a transmission) and plugged back under a new index.
TEST_F(TxCycleTest, AnUnpluggedDeviceIsOpenedAgainWhenItIsBackAndSaysSoOnceEachWay) {
  const std::string usb = "USB Audio CODEC: - (hw:1,0)";
  for (const bool midTransmission : {false, true}) {
    SCOPED_TRACE(midTransmission ? "unplugged while transmitting" : "unplugged while idle");
    // A new card clears the counts, names and device state of the round before.
    card = test::FakeSoundCard();
    Restart();
    card.inputNames = {"Built-in Audio", usb};
    card.outputNames = {"Built-in Audio", usb};
    // The card's events go to the station's handlers. They reach it through the fixture, so they
    // use whichever station st holds when the event comes.
    card.events.outputLost = [this](int handle) { HandleOutputLost(*st, handle); };
    card.events.deviceGone = [this](bool input) { HandleSoundDeviceGone(*st, input); };
    card.events.devicesChanged = [this] { HandleSoundDevicesChanged(*st); };
    st->settings.SndRXDevice = 1;
    st->settings.SndTXDevice = 1;
    OpenInput(*st);
    ASSERT_TRUE(card.inputOpen);
    const auto frames = LongFrames();
    if (midTransmission) {
      st->l2.TxQueue[1].assign(frames.begin(), frames.end());
      StartTransmit(*st, 1);
      ASSERT_EQ(st->sound.TxState[1], 2);
    }
    card.Unplug("USB Audio");
    EXPECT_EQ(st->sound.TxState[1], 0);
    EXPECT_TRUE(serial.line.changes.empty() || serial.line.changes.back() == "RTS off");
    // Several looks in a row must not repeat the notice or open anything while the device is away;
    // the exact list of notices compared below would show a repeat.
    for (int look = 0; look < 3; ++look) card.LookForDevices();

    // Frames queued meanwhile wait: nothing keys, nothing opens.
    st->l2.TxQueue[1].push_back(TestFrame());
    const std::size_t waiting = st->l2.TxQueue[1].size();
    const std::size_t opened = card.outputsOpened.size();
    StartTransmit(*st, 1);
    EXPECT_EQ(card.outputsOpened.size(), opened);
    EXPECT_EQ(st->sound.TxState[1], 0);
    EXPECT_EQ(st->l2.TxQueue[1].size(), waiting);

    card.PlugBack();
    const int inputOpens = card.inputOpens;
    for (int look = 0; look < 3; ++look) card.LookForDevices();
    // Three looks follow the return, but the input must be opened just once.
    EXPECT_EQ(card.inputOpens, inputOpens + 1);
    EXPECT_TRUE(card.inputOpen);
    // The device was number 1 and is now number 0, the place the built-in card had before. Going
    // by the old index would open the wrong device.
    EXPECT_EQ(card.lastInputDevice, 0);
    EXPECT_TRUE(st->sound.InputOpen);

    std::vector<std::string> said;
    // Losing a transmission also gives a notice about the frames not sent, so just those on the
    // devices themselves are compared.
    for (const std::string& n : fakes.ui.notices)
      if (n.starts_with("Wave")) said.push_back(n);
    std::vector<std::string> expected;
    // A transmission cut off has told of its loss already (the card's
    // message and the frames not sent).
    if (!midTransmission)
      expected.push_back("Wave output device is gone: nothing is transmitted until it is back");
    expected.push_back("Wave input device is back");
    expected.push_back("Wave output device is back: transmitting resumes");
    EXPECT_EQ(said, expected);
    EXPECT_TRUE(fakes.ui.messages.empty());

    // What waited goes out on the device under its new index.
    StartTransmit(*st, 1);
    ASSERT_EQ(st->sound.TxState[1], 2);
    EXPECT_EQ(card.outputsOpened.back().device, 0);
    Play(1);
    EXPECT_TRUE(st->l2.TxQueue[1].empty());
    EXPECT_EQ(st->sound.TxState[1], 0);
    // The notices belong to the fixture's platform, which is not replaced between rounds as the
    // card and the station are.
    fakes.ui.notices.clear();
  }
}

// Only the output's device (a USB interface) goes away, found when a
// transmission cannot open it or lost in the middle of one, while the input
// goes on from the built-in card: frames wait unkeyed, the input is never
// closed, and once the card has found the device again they go out on it.
TEST_F(TxCycleTest, AnOutputDeviceGoneWhileTheInputRunsOnAnotherWaitsAndResumes) {
  const std::string usb = "USB Audio CODEC: - (hw:1,0)";
  for (const bool midTransmission : {false, true}) {
    SCOPED_TRACE(midTransmission ? "lost while transmitting" : "gone while idle");
    card = test::FakeSoundCard();
    Restart();
    card.inputNames = {"Built-in Audio"};
    card.outputNames = {"Built-in Audio", usb};
    card.events.outputLost = [this](int handle) { HandleOutputLost(*st, handle); };
    card.events.deviceGone = [this](bool input) { HandleSoundDeviceGone(*st, input); };
    card.events.devicesChanged = [this] { HandleSoundDevicesChanged(*st); };
    st->settings.SndRXDevice = 0;
    st->settings.SndTXDevice = 1;
    OpenInput(*st);
    ASSERT_TRUE(card.inputOpen);
    serial.line.changes.clear();
    if (midTransmission) {
      const auto frames = LongFrames();
      st->l2.TxQueue[1].assign(frames.begin(), frames.end());
      StartTransmit(*st, 1);
      ASSERT_EQ(st->sound.TxState[1], 2);
    }
    card.Unplug("USB Audio");
    st->l2.TxQueue[1].push_back(TestFrame());
    StartTransmit(*st, 1);
    EXPECT_EQ(st->sound.TxState[1], 0);
    EXPECT_TRUE(st->sound.OutputGone);
    // Both rounds end with the same pair by different ways. In the idle round this start keys,
    // finds that the output will not open and releases. In the other round the pair comes from the
    // transmission that was cut off, and this start must not key at all.
    EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"RTS on", "RTS off"}));

    // Nothing keys while it is gone; the frames wait.
    const std::size_t waiting = st->l2.TxQueue[1].size();
    for (int attempt = 0; attempt < 3; ++attempt) {
      card.LookForDevices();
      StartTransmit(*st, 1);
    }
    // Once the output is known to be gone, a start has to give up before keying, or every attempt
    // would put an empty carrier on the air.
    EXPECT_EQ(serial.line.changes.size(), 2u);
    EXPECT_EQ(st->l2.TxQueue[1].size(), waiting);

    card.PlugBack();
    card.LookForDevices();
    EXPECT_FALSE(st->sound.OutputGone);
    EXPECT_EQ(st->settings.SndTXDevice, 0) << "the device under its new index";
    // Inputs and outputs are numbered in separate lists, so this 0 is still the built-in card
    // while the output's 0 is the USB device.
    EXPECT_EQ(st->settings.SndRXDevice, 0);
    // One open and no close over the whole round show that the input kept running while the output
    // was away and when it came back.
    EXPECT_EQ(card.inputOpens, 1);
    EXPECT_EQ(card.inputCloses, 0);
    std::vector<std::string> said;
    for (const std::string& n : fakes.ui.notices)
      if (n.starts_with("Wave")) said.push_back(n);
    EXPECT_EQ(said, std::vector<std::string>{"Wave output device is back: transmitting resumes"});
    EXPECT_TRUE(fakes.ui.messages.empty());

    StartTransmit(*st, 1);
    ASSERT_EQ(st->sound.TxState[1], 2);
    EXPECT_EQ(card.outputsOpened.back().device, 0);
    const auto heard = Received(Play(1));
    ASSERT_FALSE(heard.empty());
    // In the round cut off in mid-transmission the long frames left in the queue go out first, so
    // the frame added after the loss is the last one heard.
    EXPECT_EQ(heard.back(), TestFrame());
    EXPECT_TRUE(st->l2.TxQueue[1].empty());
    EXPECT_EQ(st->sound.TxState[1], 0);
    fakes.ui.notices.clear();
  }
}

}  // namespace
}  // namespace tw
