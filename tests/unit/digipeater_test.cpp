/*
 * Feeds heard frames to the digipeater of a station built on fakes and judges it by what lands in
 * the transmit queues. A test edits the settings, hands them over with Configure() and then calls
 * Hear(). Nothing here takes a frame off a queue, so Queued() counts the relays since the test
 * began. Time moves through AdvanceDigipeaterClock(), which lets the 30 s window be tested without
 * waiting.
 */
#include "aprs/digipeater.h"

#include <gtest/gtest.h>

#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

Frame Heard(const char* info, const char* path = "APRS,N1ABC,WIDE1-1") {
  return BuildFrame(std::string_view(info), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

class DigipeaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeStation(fakes.Wire());
    // No file can be read from this directory, so the settings of the machine running the tests
    // stay out.
    st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
    LoadSettings(*st);
    st->settings.DigiEnabled = true;
    st->settings.DigiCallsign = "N0DIG-5";
    st->settings.DigiRules[0] = "A A WIDE1-1";
  }
  // An empty list means there is nothing to complain about, not that the digipeater runs: it is
  // also empty when DigiEnabled is false.
  std::vector<std::string> Configure() { return ConfigureDigipeater(st->digi, st->settings); }
  std::size_t Queued(int ch) const { return st->l2.TxQueue[ch].size(); }
  void Hear(const Frame& f, int ch = 1) { DigipeatReceivedFrame(st->link, st->digi, ch, f); }

  test::FakePlatform fakes;
  std::unique_ptr<Station> st;
};

TEST_F(DigipeaterTest, RelaysOnceWithinTheDuplicateWindow) {
  ASSERT_TRUE(Configure().empty());
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 1u);
  // The same frame by another path, 29 s later: a duplicate.
  AdvanceDigipeaterClock(st->digi, 29.0);
  Hear(Heard("one", "APRS,N1ABC,K1XYZ*,WIDE1-1"));
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 1u);
  // Another frame is no duplicate.
  Hear(Heard("two"));
  EXPECT_EQ(Queued(1), 2u);
  // 30 s after it was relayed, the first one goes again.
  AdvanceDigipeaterClock(st->digi, 1.0);
  // The first relay is now 29 + 1 = 30 s old, so the window excludes its end. The copies dropped
  // at 29 s did not restart it, or this one would be dropped too.
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 3u);
}

TEST_F(DigipeaterTest, TheWindowStartsAgainWhenTheRelayGoesOnTheAir) {
  ASSERT_TRUE(Configure().empty());
  Hear(Heard("one"));
  ASSERT_EQ(Queued(1), 1u);
  // The channel was busy for 20 s; then the relay went out.
  AdvanceDigipeaterClock(st->digi, 20.0);
  // Moves the start of the window from 0 s to 20 s. The copy at 49 s is then 29 s old and dropped,
  // the one at 50 s is relayed.
  DigipeaterFrameSent(st->digi, 1, st->l2.TxQueue[1].front());
  AdvanceDigipeaterClock(st->digi, 29.0);
  Hear(Heard("one", "APRS,N1ABC,K1XYZ*,WIDE1-1"));
  EXPECT_EQ(Queued(1), 1u);
  AdvanceDigipeaterClock(st->digi, 1.0);
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 2u);
}

TEST_F(DigipeaterTest, OffByDefaultAndWithBadSettings) {
  Settings defaults;
  EXPECT_FALSE(defaults.DigiEnabled);
  EXPECT_FALSE(defaults.DigiPreemptive);
  EXPECT_EQ(defaults.DigiDupeSeconds, 30);
  st->settings.DigiEnabled = false;
  EXPECT_TRUE(Configure().empty());
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 0u);

  st->settings.DigiEnabled = true;
  st->settings.DigiCallsign = "";
  EXPECT_EQ(Configure(), std::vector<std::string>{"Digipeater: \"\" is no callsign (Callsign in section "
                                                  "Digipeater); the digipeater is off."});
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 0u);

  st->settings.DigiCallsign = "N0DIG-5";
  st->settings.DigiRules[0] = "A C WIDE1-1";
  st->settings.DigiRules[1] = "A B WIDE1-1";
  // One message for each bad rule, in rule order; with both ignored none is left, which adds the
  // third and switches the digipeater off.
  EXPECT_EQ(Configure(),
            (std::vector<std::string>{
                "Digipeater: Rule1 \"A C WIDE1-1\" is ignored: the channels are A or B.",
                "Digipeater: Rule2 is ignored: it sends on channel B, which is not in use (Dual "
                "channel is off).",
                "Digipeater: no rule is set (Rule1 in section Digipeater); the digipeater is off."}));
  EXPECT_FALSE(st->digi.active);
}

TEST_F(DigipeaterTest, ExcludedCallsAreNotDigipeated) {
  ParseExcludedCalls("N1ABC", st->settings.ExcludedCalls[1]);
  ASSERT_TRUE(Configure().empty());
  Hear(Heard("one"));
  Hear(Heard("two", "APRS,N1ABC-1,WIDE1-1"));
  ASSERT_EQ(Queued(1), 1u);
  // The exclusion compares the SSID as well: N1ABC is dropped, N1ABC-1 passes. The digipeater's
  // call stands where WIDE1-1 was.
  EXPECT_EQ(AddressPath(DecodeFrame(st->l2.TxQueue[1].front()).AddressText), "APRS-0,N1ABC-1,N0DIG-5");
}

TEST_F(DigipeaterTest, DuplicatesCountPerChannelSentOn) {
  st->settings.DualChan = true;
  st->settings.DigiRules[1] = "A B WIDE1-1";
  ASSERT_TRUE(Configure().empty());
  EXPECT_EQ(DigipeaterSummary(st->digi),
            "Digipeater N0DIG-5: A>A WIDE1-1; A>B WIDE1-1; duplicates dropped for 30 s");
  Hear(Heard("one"));
  EXPECT_EQ(Queued(1), 1u);
  // One frame goes out once per matching rule; the relay on A does not make the one on B a
  // duplicate.
  EXPECT_EQ(Queued(2), 1u);
  // Heard again on B after B relayed it: not relayed to B again. No rule from B to A.
  Hear(Heard("one"), 2);
  EXPECT_EQ(Queued(1), 1u);
  EXPECT_EQ(Queued(2), 1u);
}

}  // namespace
}  // namespace tw
