/*
 * Runs a station's sound engine against a fake card and checks how it opens and closes the input
 * and the output of each channel, which buffers it queues, and what it says when the card fails.
 * The card records its calls and returns the error codes a test sets. A failed open leaves the
 * input or the channel closed; a buffer that fails in preparation is reported and left out, and
 * the others are still queued.
 */
#include "station/sound_engine.h"

#include <gtest/gtest.h>

#include "station/station.h"
#include "fake_sound.h"
#include "support.h"

namespace tw {
namespace {

class SoundEngineTest : public ::testing::Test {
 protected:
  SoundEngineTest() {
    Platform p = fakes.Wire();
    p.sound = &card;
    st = MakeStation(p);
  }
  // The texts in the order shown, without their kinds; tests that care about the kind read
  // fakes.ui.messages.
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    return texts;
  }

  test::FakePlatform fakes;
  test::FakeSoundCard card;
  std::unique_ptr<Station> st;
};

// 0 and 21 lie just outside the codes that have a text of their own, and get the same answer as a
// negative code.
TEST(SoundErrorTexts, CodesMapOntoTheirTexts) {
  struct {
    int code;
    const char* text;
  } const cases[] = {
      {1, "unspecified error"},
      {2, "device ID out of range"},
      {4, "device already allocated"},
      {7, "memory allocation error, could be incorrect samplerate"},
      {12, "handle being used simultaneously on another thread (eg callback)"},
      {20, "driver does not call DriverCallback"},
      {0, "unknown error"},
      {21, "unknown error"},
      {-3, "unknown error"},
  };
  for (const auto& c : cases) EXPECT_EQ(SoundErrorText(c.code), c.text) << c.code;
}

// Preparation has a smaller table of its own: 4 has a text when a device is opened, yet is unknown
// here.
TEST(SoundErrorTexts, PreparationKnowsOnlyThreeCodes) {
  EXPECT_EQ(PrepareErrorText(5), "device handle is invalid");
  EXPECT_EQ(PrepareErrorText(6), "no device driver present");
  EXPECT_EQ(PrepareErrorText(7), "memory allocation error, could be incorrect samplerate");
  for (int code : {1, 2, 4, 8, 20, 99}) EXPECT_EQ(PrepareErrorText(code), "unknown error") << code;
}

// Buffers are numbered from 1: an RXBufNumber of 3 queues 1, 2 and 3, and the input is started
// once.
TEST_F(SoundEngineTest, InputOpensOnTheSetDeviceAndRateAndQueuesEveryBuffer) {
  st->settings.SndRXDevice = 1;
  st->settings.RXSampleRate = 44100;
  st->settings.RXBufNumber = 3;
  card.inputNames = {"a", "b"};
  OpenInput(*st);
  EXPECT_TRUE(st->sound.InputOpen);
  EXPECT_EQ(card.lastInputDevice, 1);
  EXPECT_EQ(card.lastInputRate, 44100u);
  EXPECT_EQ(card.inputQueueLog, (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(card.inputStarts, 1);
  EXPECT_TRUE(fakes.ui.messages.empty());
}

// The open fails first, so no buffer is queued and the input is not started.
TEST_F(SoundEngineTest, DeviceBeyondTheListIsOutOfRange) {
  st->settings.SndRXDevice = 5;
  OpenInput(*st);
  EXPECT_FALSE(st->sound.InputOpen);
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(fakes.ui.messages[0].text, "Error opening wave input device (device ID out of range)");
  // One line more says what to do about it.
  EXPECT_EQ(fakes.ui.notices,
            (std::vector<std::string>{"There is no sound device 5: tonewright --list-devices "
                                      "lists them, and SndRXDeviceName in [Init] picks one by a "
                                      "part of its name"}));
  EXPECT_TRUE(card.inputQueueLog.empty());
  EXPECT_EQ(card.inputStarts, 0);
}

// kSoundErrorReported is still a failed open, but the card has told the user the reason, and a
// second message would only repeat it.
TEST_F(SoundEngineTest, AFailureTheCardHasExplainedGetsNoDeviceErrorOfItsOwn) {
  card.openInputResult = kSoundErrorReported;
  OpenInput(*st);
  EXPECT_FALSE(st->sound.InputOpen);
  EXPECT_TRUE(fakes.ui.messages.empty());
  EXPECT_TRUE(fakes.ui.notices.empty());
}

TEST_F(SoundEngineTest, BufferThatCannotBePreparedIsReportedAndSkipped) {
  st->settings.RXBufNumber = 4;
  // Buffer number to error code: 6 has a text for preparation, 11 has none. Buffers 1 and 4 are
  // still queued.
  card.prepareInputResult = {{2, 6}, {3, 11}};
  OpenInput(*st);
  EXPECT_TRUE(st->sound.InputOpen);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Error adding buffer 2 device (no device driver present)",
                            "Error adding buffer 3 device (unknown error)"}));
  EXPECT_EQ(card.inputQueueLog, (std::vector<int>{1, 4}));
  EXPECT_EQ(card.inputStarts, 1);
}

// Of the three closes of the input, only the one right after the open reaches the card.
TEST_F(SoundEngineTest, ClosingWhatIsNotOpenDoesNothing) {
  CloseInput(*st);
  CloseOutput(*st, 1);
  EXPECT_EQ(card.inputCloses, 0);
  EXPECT_TRUE(card.outputsClosed.empty());
  OpenInput(*st);
  CloseInput(*st);
  CloseInput(*st);
  EXPECT_EQ(card.inputCloses, 1);
  EXPECT_FALSE(st->sound.InputOpen);
}

TEST_F(SoundEngineTest, WithoutASoundCardTheStationStaysDeafAndSaysWhy) {
  // No card is put into this platform, so the open has to end in a message instead of a call to a
  // card.
  Platform p = fakes.Wire();
  auto deaf = MakeStation(p);
  OpenInput(*deaf);
  EXPECT_FALSE(deaf->sound.InputOpen);
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].text, "Error opening wave input device (no device driver present)");
}

TEST_F(SoundEngineTest, OutputOpensPrimesAndClosesPerChannel) {
  st->settings.TXBufNumber = 3;
  st->settings.TXSampleRate = 44100;
  st->settings.SndTXDevice = 0;
  OpenOutput(*st, 1);
  OpenOutput(*st, 2);
  ASSERT_EQ(card.outputsOpened.size(), 2u);
  EXPECT_EQ(card.outputsOpened[0].channel, 1);
  EXPECT_EQ(card.outputsOpened[0].sampleRate, 44100u);
  EXPECT_EQ(card.outputsOpened[1].channel, 2);
  EXPECT_NE(card.outputsOpened[0].handle, card.outputsOpened[1].handle);
  EXPECT_EQ(card.outputsOpened[1].device, card.outputsOpened[0].device) << "one device, two handles";
  EXPECT_EQ(st->sound.TxState[1], 2);
  EXPECT_EQ(st->sound.TxState[2], 2);
  EXPECT_EQ(st->sound.OutputHandle[1], card.outputsOpened[0].handle);
  // Every buffer is primed while the modulator still has audio.
  EXPECT_EQ(card.outputsQueuedTotal[card.outputsOpened[0].handle], 3);
  // Three buffers are written and none is reported as played yet.
  EXPECT_EQ(st->tx.TxWriteIndex[1], 3);
  EXPECT_EQ(st->tx.TxDoneIndex[1], 0);

  // Each channel has its own handle, so closing channel 1 leaves channel 2 in state 2.
  CloseOutput(*st, 1);
  EXPECT_EQ(card.outputsClosed, std::vector<int>{card.outputsOpened[0].handle});
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput);
  EXPECT_EQ(st->sound.TxState[2], 2);
}

TEST_F(SoundEngineTest, OpeningAnOutputThatIsSendingDoesNothing) {
  OpenOutput(*st, 1);
  // Taken before the second call, so the test holds for any default number of buffers.
  const int queued = card.outputsQueuedTotal[card.outputsOpened[0].handle];
  OpenOutput(*st, 1);
  EXPECT_EQ(card.outputsOpened.size(), 1u);
  EXPECT_EQ(card.outputsQueuedTotal[card.outputsOpened[0].handle], queued);
}

// The state has to be 0 afterwards: OpenOutput does nothing on a channel that is sending, so a
// leftover 2 would block the next try.
TEST_F(SoundEngineTest, FailedOutputOpenLeavesTheChannelIdle) {
  card.openOutputResult = 4;
  OpenOutput(*st, 1);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput);
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Error);
  EXPECT_EQ(fakes.ui.messages[0].text, "Error opening wave output device (device already allocated)");
}

TEST_F(SoundEngineTest, OutputBufferThatCannotBePreparedIsReported) {
  st->settings.TXBufNumber = 3;
  // Buffer 2 fails with code 7; 1 and 3 keep their numbers in the queue.
  card.prepareOutputResult = {{2, 7}};
  OpenOutput(*st, 1);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Error adding buffer 2 device (memory allocation error, could be "
                            "incorrect samplerate)"}));
  std::vector<int> numbers;
  for (const auto& q : card.outputQueue[card.outputsOpened[0].handle]) numbers.push_back(q.number);
  EXPECT_EQ(numbers, (std::vector<int>{1, 3}));
}

}  // namespace
}  // namespace tw
