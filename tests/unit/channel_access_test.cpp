#include "modem/frame_collector.h"
#include "ax25/channel_access.h"

#include <gtest/gtest.h>

#include "modem/ax25_demod.h"
#include "station/station.h"
#include "base/modem_type.h"
#include "host/host_notice.h"
#include "fake_devices.h"
#include "fake_sound.h"
#include "support.h"

namespace tw {
namespace {

Frame UiFrame(const char* text) {
  return BuildFrame(std::string_view(text), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

struct AccessBench {
  AccessBench() {
    Platform p = fakes.Wire();
    p.sound = &card;
    p.random = &random;
    st = MakeStation(p);
    st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
    LoadSettings(*st);
    Clear(1);
    Clear(2);
  }
  void Clear(int ch) {
    st->demod.Channel(ch).Collector->Carrier.DcdCount = 1;
    st->demod.Channel(ch).Collector->Carrier.DcdFlag = 0;
  }
  void Busy(int ch) { st->demod.Channel(ch).Collector->Carrier.DcdCount = 0; }
  // Runs blocks until the channel starts sending; returns the block number of
  // the start (1 based), 0 when none came within `limit` blocks.
  int BlocksUntilStart(int ch, int limit = 1000) {
    for (int block = 1; block <= limit; ++block) {
      ChannelAccess(st->link, ch, 512);
      if (st->sound.TxState[ch] == 2) return block;
    }
    return 0;
  }
  void EndTransmission(int ch) {
    StopTransmit(*st, ch);
    st->l2.TxQueue[ch].clear();
  }

  // The station is wired to these three objects, so they are declared before it and are destroyed
  // after it.
  test::FakePlatform fakes;
  test::FakeSoundCard card;
  test::ScriptedRandom random;
  std::unique_ptr<Station> st;
};

class ChannelAccessTest : public ::testing::Test, public AccessBench {};

// Each expected value is (256 / persist) squared, rounded to the nearest whole number: 48 gives
// 28.4, so 28, and 100 gives 6.55, so 7.
TEST(PersistSlots, FollowsPersist) {
  struct {
    int persist;
    int slots;
  } const cases[] = {{32, 64}, {48, 28}, {64, 16}, {80, 10}, {96, 7},  {100, 7},
                     {128, 4}, {160, 3}, {192, 2}, {200, 2}, {224, 1}, {255, 1}};
  for (const auto& c : cases) EXPECT_EQ(PersistSlots(c.persist), c.slots) << c.persist;
}

TEST_F(ChannelAccessTest, BlockTimeAt48000) {
  ChannelAccess(st->link, 1, 512);
  EXPECT_FLOAT_EQ(st->access.SlotTimer[1], 10.666667f);
}

TEST_F(ChannelAccessTest, Persist255GrantsAfterOneSlotTimeOfClearChannel) {
  st->settings.Persist[1] = 255;
  st->l2.TxQueue[1].push_back(UiFrame("one"));
  // 10 blocks reach 106.7 ms >= 100 ms and enter the wait; the next one grants.
  EXPECT_EQ(BlocksUntilStart(1), 11);
  EXPECT_EQ(random.bounds, std::vector<std::uint32_t>{1});
}

// The wait of 0 to 3 steps of 50 ms adds to the time already counted, so the grant falls on the
// first block where the total reaches 100 + 50 * draw ms. For a draw of 2, 18 blocks give 192 ms
// and 19 give 202.7 ms, hence 19; counting afresh from block 10 would give 20. A draw of 0 still
// needs block 11, as block 10 only enters the wait.
TEST_F(ChannelAccessTest, Persist128WaitsZeroToThreeHalfSlots) {
  struct {
    std::uint32_t draw;
    int block;
  } const cases[] = {{0, 11}, {1, 15}, {2, 19}, {3, 24}};
  for (const auto& c : cases) {
    AccessBench fresh;
    fresh.random.values = {c.draw};
    fresh.st->l2.TxQueue[1].push_back(UiFrame("one"));
    EXPECT_EQ(fresh.BlocksUntilStart(1), c.block) << "draw " << c.draw;
    EXPECT_FLOAT_EQ(fresh.st->access.PersistWait[1], 50.0f * c.draw);
    EXPECT_EQ(fresh.random.bounds, std::vector<std::uint32_t>{4});
  }
}

TEST_F(ChannelAccessTest, CarrierDuringTheWaitStartsItOverWithANewDraw) {
  random.values = {3, 0};
  st->l2.TxQueue[1].push_back(UiFrame("one"));
  for (int block = 1; block <= 15; ++block) ChannelAccess(st->link, 1, 512);
  ASSERT_EQ(st->access.PersistState[1], 1);
  Busy(1);
  ChannelAccess(st->link, 1, 512);
  EXPECT_EQ(st->access.PersistState[1], 0);
  EXPECT_EQ(st->access.SlotTimer[1], 0.0f);
  EXPECT_TRUE(fakes.ui.dcdLamp[1]);
  Clear(1);
  EXPECT_EQ(BlocksUntilStart(1), 11);
  EXPECT_FALSE(fakes.ui.dcdLamp[1]);
  EXPECT_EQ(random.bounds, (std::vector<std::uint32_t>{4, 4}));
}

TEST_F(ChannelAccessTest, CarrierFlagAloneHoldsTheChannel) {
  st->settings.Persist[1] = 255;
  st->l2.TxQueue[1].push_back(UiFrame("one"));
  st->demod.Channel(1).Collector->Carrier.DcdFlag = 1;
  EXPECT_EQ(BlocksUntilStart(1, 200), 0);
  EXPECT_TRUE(fakes.ui.dcdLamp[1]);
}

TEST_F(ChannelAccessTest, NothingQueuedStartsNothing) {
  st->settings.Persist[1] = 255;
  EXPECT_EQ(BlocksUntilStart(1, 100), 0);
  EXPECT_TRUE(card.outputsOpened.empty());
}

TEST_F(ChannelAccessTest, ResponseDelayActsOnlyWithTwoLinksOpen) {
  st->settings.Persist[1] = 255;
  st->settings.RespTime[1] = 2000;
  for (int openLinks : {1, 2}) {
    AccessBench t;
    t.st->settings.Persist[1] = 255;
    t.st->l2.TxQueue[1].push_back(UiFrame("one"));
    ASSERT_EQ(t.BlocksUntilStart(1), 11);
    for (int i = 0; i < openLinks; ++i) t.st->l2.Links[1][i].State = kLink;
    // The links are opened after the first start, which they therefore can't delay; the next count
    // runs from the end of this transmission.
    t.EndTransmission(1);
    t.st->l2.TxQueue[1].push_back(UiFrame("two"));
    const int next = t.BlocksUntilStart(1);
    if (openLinks == 1) {
      EXPECT_EQ(next, 11);
    } else {
      // 2000 ms are 187.5 blocks; the grant comes at the first slot after that.
      EXPECT_GE(next, 188);
      EXPECT_LE(next, 188 + 11);
    }
  }
}

// Channel 1 is put in the sending state by hand. Channel 2 would be due at block 11, so 100 blocks
// without a start show that rotation holds it back.
TEST_F(ChannelAccessTest, TxRotateLetsOneChannelSendAtATime) {
  for (bool rotate : {true, false}) {
    AccessBench t;
    t.st->settings.TXRotate = rotate;
    t.st->settings.Persist[2] = 255;
    t.st->sound.TxState[1] = 2;
    t.st->l2.TxQueue[2].push_back(UiFrame("two"));
    EXPECT_EQ(t.BlocksUntilStart(2, 100) != 0, !rotate) << rotate;
  }
}

// A frame in TxQueue is reason enough to transmit, yet the pass over the links still has to move
// on by one, from 5 to 6. Otherwise steady host traffic could keep the links from getting their
// turn.
TEST_F(ChannelAccessTest, QueuedHostFramesStillLetThePassVisitOneLink) {
  st->settings.Persist[1] = 255;
  st->access.NextLink[1] = 5;
  st->l2.TxQueue[1].push_back(UiFrame("host"));
  ASSERT_EQ(BlocksUntilStart(1), 11);
  EXPECT_EQ(st->access.NextLink[1], 6);
}

TEST_F(ChannelAccessTest, OneGrantMovesTheFramesOfOneLinkRoundRobin) {
  st->settings.Persist[1] = 255;
  // The output fails, so the channel stays idle and every 11th block grants.
  card.openOutputResult = 2;
  const Frame a = UiFrame("link three");
  const Frame b = UiFrame("link five");
  st->l2.Links[1][3].PendingFrames = {a};
  st->l2.Links[1][5].PendingFrames = {b};
  for (int block = 0; block < 11; ++block) ChannelAccess(st->link, 1, 512);
  EXPECT_EQ(st->l2.TxQueue[1], std::deque<Frame>{a});
  EXPECT_EQ(st->access.NextLink[1], 4);
  EXPECT_TRUE(st->l2.Links[1][3].PendingFrames.empty());
  EXPECT_EQ(st->l2.Links[1][5].PendingFrames.size(), 1u);
  st->l2.TxQueue[1].clear();
  for (int block = 0; block < 11; ++block) ChannelAccess(st->link, 1, 512);
  EXPECT_EQ(st->l2.TxQueue[1], std::deque<Frame>{b});
  EXPECT_EQ(st->access.NextLink[1], 6);
  EXPECT_EQ(card.outputsOpened.size(), 0u);
}

TEST_F(ChannelAccessTest, ALinkWhoseFramesAreAllPrunedDoesNotEndThePass) {
  st->settings.Persist[1] = 255;
  card.openOutputResult = 2;
  // A SABM of a link that is not being set up is pruned away.
  st->l2.Links[1][3].PendingFrames = {
      BuildFrame(std::string_view(), "B1-0,A1-0", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1)};
  const Frame b = UiFrame("link five");
  st->l2.Links[1][5].PendingFrames = {b};
  st->access.NextLink[1] = 3;
  for (int block = 0; block < 11; ++block) ChannelAccess(st->link, 1, 512);
  EXPECT_EQ(st->l2.TxQueue[1], std::deque<Frame>{b});
  EXPECT_TRUE(st->l2.Links[1][3].PendingFrames.empty());
  EXPECT_TRUE(st->l2.Links[1][5].PendingFrames.empty());
  EXPECT_EQ(st->access.NextLink[1], 6);
}

TEST_F(ChannelAccessTest, KissFramesJoinTheQueueAndAcksBecomeReadyAtTheGrant) {
  st->settings.Persist[1] = 255;
  st->settings.KissServer = true;
  const Frame host = UiFrame("from kiss");
  st->kiss.KissTxQueue[1].push_back(host);
  st->kiss.KissAckPending[1].push_back(KissAck{7, {0x12, 0x34}, host});
  ASSERT_EQ(BlocksUntilStart(1), 11);
  EXPECT_TRUE(st->kiss.KissTxQueue[1].empty());
  EXPECT_TRUE(st->kiss.KissAckPending[1].empty());
  ASSERT_EQ(st->kiss.KissAckReady[1].size(), 1u);
}

TEST(ChannelAccessShare, KissHostsGetTheGrantedFramesOnlyWhenSharedNeverTheirOwn) {
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "ShareHostFrames=1" : "ShareHostFrames=0");
    AccessBench b;
    b.st->settings.Persist[1] = 255;
    b.st->settings.KissServer = true;
    b.st->settings.ShareHostFrames = share;
    b.card.openOutputResult = 2;
    KissClientConnect(b.st->host, 9);
    const Frame link = UiFrame("from a link");
    const Frame host = UiFrame("from kiss");
    b.st->l2.Links[1][2].PendingFrames = {link};
    b.st->kiss.KissTxQueue[1].push_back(host);
    for (int block = 0; block < 11; ++block) ChannelAccess(b.st->link, 1, 512);
    EXPECT_EQ(b.st->l2.TxQueue[1], (std::deque<Frame>{link, host}));
    EXPECT_EQ(b.fakes.kissServer.Take(9), share ? KissEncodeFrame(1, link) : Bytes{});
  }
}

TEST_F(ChannelAccessTest, KissFramesWaitWhileTheKissServerIsOff) {
  st->settings.Persist[1] = 255;
  st->kiss.KissTxQueue[1].push_back(UiFrame("from kiss"));
  EXPECT_EQ(BlocksUntilStart(1, 50), 0);
  EXPECT_EQ(st->kiss.KissTxQueue[1].size(), 1u);
}

TEST_F(ChannelAccessTest, LampsFollowEachChannel) {
  Busy(2);
  ChannelAccess(st->link, 1, 512);
  ChannelAccess(st->link, 2, 512);
  EXPECT_FALSE(fakes.ui.dcdLamp[1]);
  EXPECT_TRUE(fakes.ui.dcdLamp[2]);
}

// ---- KISS optimisation ----

Frame IFrame(const char* path, std::uint8_t ns) {
  return BuildFrame(std::string_view("data"), path, 0xF0, 0, ns, kClassI, kTypeI, 0, 1);
}

Frame RrCommand(const char* path) {
  return BuildFrame(std::string_view(), path, 0xF0, 2, 0, kClassS, kTypeRR, 1, 1);
}

Frame Lower(Frame f) {
  for (auto& b : f)
    if (b >= 'A' && b <= 'Z') b = static_cast<std::uint8_t>(b + 32);
  return f;
}

// Host frames fit while the queued frames (TxQueue and the KISS list together)
// stay within three minutes of worst-case air and 256 KiB at 64 bytes a frame.
TEST(HostFrameFits, BoundsOfLengthAirTimeAndBytes) {
  struct Case {
    const char* name;
    std::size_t frameBytes;
    std::size_t inTxQueue;
    std::size_t inKissQueue;
    HostFrameFit expected;
  } cases[] = {
      {"LongestKept", 4097, 0, 0, HostFrameFit::Fits},
      {"OneByteLonger", 4098, 0, 0, HostFrameFit::TooLong},
      // 218-byte frames: 218.83 ms each, 822 fit in 180 s.
      {"AirTimeLastFits", 218, 500, 321, HostFrameFit::Fits},
      {"AirTimeFull", 218, 500, 322, HostFrameFit::QueueFull},
      // 19-byte frames: 83 bytes each counted, 3158 fit in 256 KiB.
      {"BytesLastFits", 19, 3157, 0, HostFrameFit::Fits},
      {"BytesFull", 19, 3000, 158, HostFrameFit::QueueFull},
  };
  for (const Case& c : cases) {
    AccessBench b;
    const Frame frame(c.frameBytes, 0x40);
    b.st->l2.TxQueue[1].assign(c.inTxQueue, frame);
    b.st->kiss.KissTxQueue[1].assign(c.inKissQueue, frame);
    EXPECT_EQ(HostFrameFits(b.st->host, 1, frame), c.expected) << c.name;
    EXPECT_EQ(HostFrameFits(b.st->host, 2, Frame(19, 0x40)), HostFrameFit::Fits) << c.name;
  }
}

// A frame that alone outlasts TXTimeLimit would be cut in every transmission:
// it is refused, said once per client. On AFSK-300 (300 bit/s; TxDelay 250
// and TxTail 50 at its ModemRate of 300 give 0.3 s) 1864 bytes with FCS and a
// flag take 59.67 s stuffed, 59.97 s with preamble and tail; 1865 take 60.01 s.
TEST(HostFrameFits, AFrameLongerThanTheTimeLimitIsRefused) {
  struct Case {
    int modem;
    int limit;
    std::size_t frameBytes;
    HostFrameFit expected;
  } cases[] = {
      {kModemAfsk300, 60, 1864, HostFrameFit::Fits},
      {kModemAfsk300, 60, 1865, HostFrameFit::LongerThanTimeLimit},
      {kModemAfsk300, 0, 4000, HostFrameFit::Fits},
      {kModemVelta9600, 1, 900, HostFrameFit::Fits},
      {kModemVelta9600, 1, 1000, HostFrameFit::LongerThanTimeLimit},
  };
  for (const Case& c : cases) {
    AccessBench b;
    ApplyModemPreset(b.st->settings, 1, c.modem);
    b.st->settings.TXTimeLimit = c.limit;
    EXPECT_EQ(HostFrameFits(b.st->host, 1, Frame(c.frameBytes, 0x40)), c.expected)
        << kModemTypes[c.modem].name << " " << c.frameBytes;
  }
  AccessBench b;
  ApplyModemPreset(b.st->settings, 1, kModemAfsk300);
  HostDropsNoticed noticed = 0;
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(AdmitHostFrame(b.st->host, noticed, "KISS client 2", 1, Frame(2000, 0x40)));
  EXPECT_EQ(b.fakes.ui.notices,
            std::vector<std::string>{"KISS client 2 sent a frame of 1998 bytes, which takes longer "
                                     "on channel A than TXTimeLimit allows a transmission (60 s); "
                                     "dropped"});
}

// The result says whether the new frame may be queued. The check may erase queued frames that the
// new one replaces, but adding the new frame is left to the caller.
TEST(KissOptimizeCheck, EmptyQueuePasses) {
  std::deque<Frame> queue;
  EXPECT_TRUE(KissOptimizeCheck(IFrame("B1-0,A1-0", 0), queue));
}

TEST(KissOptimizeCheck, SecondIdenticalFrameIsDropped) {
  const Frame f = IFrame("B1-0,A1-0", 0);
  std::deque<Frame> queue{f};
  EXPECT_FALSE(KissOptimizeCheck(f, queue));
  EXPECT_EQ(queue.size(), 1u);
}

TEST(KissOptimizeCheck, FramesEqualButForLetterCaseCountAsIdentical) {
  const Frame f = UiFrame("Hello");
  std::deque<Frame> queue{Lower(f)};
  EXPECT_FALSE(KissOptimizeCheck(f, queue));
}

TEST(KissOptimizeCheck, NewerIFrameMakesTheQueuedPollOfItsLinkRedundant) {
  const Frame poll = RrCommand("B1-0,A1-0");
  const Frame other = RrCommand("C1-0,A1-0");
  std::deque<Frame> queue{poll, other};
  EXPECT_TRUE(KissOptimizeCheck(IFrame("B1-0,A1-0", 1), queue));
  EXPECT_EQ(queue, std::deque<Frame>{other});
}

TEST(KissOptimizeCheck, NoPollBehindAnIFrameOfTheSameLink) {
  std::deque<Frame> queue{IFrame("B1-0,A1-0", 1)};
  EXPECT_FALSE(KissOptimizeCheck(RrCommand("B1-0,A1-0"), queue));
  EXPECT_TRUE(KissOptimizeCheck(RrCommand("C1-0,A1-0"), queue));
  EXPECT_EQ(queue.size(), 1u);
}

// Frames this short can't hold two addresses and a control byte, so they must pass without being
// matched against the queued poll or removing it.
TEST(KissOptimizeCheck, ShortGarbageIsNeitherPollNorIFrame) {
  std::deque<Frame> queue{RrCommand("B1-0,A1-0"), Frame{0x01, 0x02}};
  EXPECT_TRUE(KissOptimizeCheck(Frame{0x03}, queue));
  EXPECT_EQ(queue.size(), 2u);
}

}  // namespace
}  // namespace tw
