// HDLC framing, scrambler, stages and the transmit band-pass of the
// VELTA-9600 transmitter, and the stage machine every transmitter shares.
#include "modem/ax25_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <new>
#include <deque>
#include <optional>
#include <vector>

#include "station/tx_cycle.h"
#include "modem/fir_filter.h"
#include "modem/tx_stages.h"
#include "signal_helpers.h"

// Counts the allocations of this test program, to show that a transmitter
// allocates nothing per block; not under the sanitizers, which keep their
// own allocator.
#if defined(__SANITIZE_ADDRESS__)
#define TW_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TW_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef TW_COUNT_ALLOCATIONS
#define TW_COUNT_ALLOCATIONS 1
#endif

namespace {
std::size_t gAllocations = 0;
}  // namespace

#if TW_COUNT_ALLOCATIONS
#if defined(__GNUC__) && !defined(__clang__)
// The replacements below pair malloc with free, which GCC cannot see.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  ++gAllocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif

namespace tw {
namespace {

using test::FakePlatform;
using test::MakeModemStation;

std::vector<int> Bits(std::uint8_t v) {
  std::vector<int> b;
  for (int i = 0; i < 8; ++i) b.push_back((v >> i) & 1);
  return b;
}

// Frames handed out in order, as the transmit queue does.
struct FrameList {
  std::deque<Frame> frames;

  static bool Take(void* owner, int, Frame& frame) {
    auto& list = static_cast<FrameList*>(owner)->frames;
    if (list.empty()) return false;
    frame = list.front();
    list.pop_front();
    return true;
  }
  TxFrameSource Source() { return {Take, this}; }
};

VeltaTransmitter& VeltaOf(Station& st, int ch) {
  return static_cast<VeltaTransmitter&>(st.mod.Of(ch, kModemVelta9600));
}

// Unscrambled bits produced at each symbol boundary until the transmission
// is done, the frames coming from `next` (the channel's TxQueue by default).
std::vector<int> TransmissionBits(Station& st, int ch, std::optional<TxFrameSource> source = {}) {
  const TxFrameSource next = source ? *source : QueuedFrames(st);
  VeltaTransmitter& tx = VeltaOf(st, ch);
  const TxContext cx = TxContextOf(st.modem);
  const TxPlan plan = tx.PlanOf(cx);
  std::vector<int> bits;
  tx.Start();
  for (int guard = 0; guard < 2'000'000 && !tx.Done(); ++guard) {
    const float before = tx.State().symPhase;
    tx.NextSample(cx, plan, next);
    if (tx.State().symPhase < before) bits.push_back(tx.State().bit);
  }
  return bits;
}

// The frame sender's bits up to and with the closing flag.
std::vector<int> SenderBits(const TxFraming& framing, FrameList& list, int most) {
  FrameSender sender;
  std::vector<int> bits;
  bool closed = false;
  for (int i = 0; i < most && !closed; ++i)
    bits.push_back(sender.NextBit(framing, list.Source(), closed).bit);
  EXPECT_TRUE(closed);
  return bits;
}

TEST(Modulator, EmptyQueueIsPreambleOneFlagTailAndFlush) {
  FakePlatform fake;
  auto st = MakeModemStation(fake, [](Settings& s) {
    s.TxDelay[1] = 1;  // Round(2.4) = 2 bits
    s.TxTail[1] = 1;
  });
  const std::vector<int> bits = TransmissionBits(*st, 1);
  std::vector<int> expect = {0, 0};
  for (int b : Bits(0x7E)) expect.push_back(b);
  expect.insert(expect.end(), {0, 0, 0});  // two tail bits, then the boundary that ends the tail
  ASSERT_GE(bits.size(), expect.size());
  EXPECT_EQ(std::vector<int>(bits.begin(), bits.begin() + static_cast<long>(expect.size())), expect);
  for (std::size_t i = expect.size(); i < bits.size(); ++i) EXPECT_EQ(bits[i], 0);
  // The flush lasts 256 samples: about 51 symbols at 48 kHz.
  EXPECT_LE(bits.size() - expect.size(), 52u);
  EXPECT_TRUE(fake.ui.monitor.empty());
}

TEST(Modulator, PreambleBitsFollowModemRateNotSymbolRate) {
  EXPECT_EQ(ModemBits(2400, 1), 2u);
  EXPECT_EQ(ModemBits(2400, 250), 600u);
  EXPECT_EQ(ModemBits(2400, 50), 120u);
  EXPECT_EQ(ModemBits(300, 5), 2u);  // 1.5 rounds to even
}

struct StuffCase {
  const char* name;
  Frame frame;
  std::vector<int> body;  // sent bits between the two flags
};

TEST(FrameSender, StuffingAcrossBytes) {
  auto cat = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  const StuffCase cases[] = {
      // 0xFF after a 0: five 1s, a 0, three 1s; the count of 3 carries into
      // 0x03, whose two 1s make five and get a stuffed 0.
      {"0xFF after a zero", {0x00, 0xFF, 0x03},
       cat({Bits(0x00), {1, 1, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 0, 0, 0, 0, 0, 0, 0}})},
      {"0xFF 0xFF", {0xFF, 0xFF},
       cat({{1, 1, 1, 1, 1, 0, 1, 1, 1}, {1, 1, 0, 1, 1, 1, 1, 1, 0, 1}})},
      // A frame ending in five 1s sends the stuffed 0 before the closing flag.
      {"ends in five ones", {0xF8}, {0, 0, 0, 1, 1, 1, 1, 1, 0}},
      {"no stuffing", {0x7E}, {0, 1, 1, 1, 1, 1, 0, 1, 0}},
  };
  for (const StuffCase& c : cases) {
    FrameList list{{c.frame}};
    const std::vector<int> bits = SenderBits(TxFraming{}, list, 200);
    const std::vector<int> expect = cat({Bits(0x7E), c.body, Bits(0x7E)});
    EXPECT_EQ(bits, expect) << c.name;
  }
}

// With FX25Check set, each frame goes out as its tag and block, unstuffed,
// a plain frame opens with its flag as ever, and the closing flag follows
// the last; a frame too long for FX.25 goes out plain.
TEST(FrameSender, Fx25FramesAreTheirTagAndBlock) {
  FakePlatform fake;
  auto st = MakeModemStation(fake, [](Settings& s) { s.FX25Check[1] = 16; });
  if (!st->fx25.Available()) GTEST_SKIP() << "built without libfec: FX.25 is unavailable";
  const Frame a = test::UiFrame("APTW01,N0CALL", "first");
  const Frame b = test::UiFrame("APTW01,N0CALL", "second");
  Frame tooLong = test::UiFrame("APTW01,N0CALL", std::string(240, 'x'));
  Bytes txA, txB;
  ASSERT_TRUE(BuildFx25Transmission(st->fx25, a, 16, txA));
  ASSERT_TRUE(BuildFx25Transmission(st->fx25, b, 16, txB));
  FrameList list{{a, tooLong, b}};
  TxFraming framing;
  framing.fx25Check = 16;
  framing.fx25 = &st->fx25;
  const std::vector<int> bits = SenderBits(framing, list, 20000);
  std::vector<int> expect;
  for (std::uint8_t v : txA)
    for (int k : Bits(v)) expect.push_back(k);
  for (int k : Bits(0x7E)) expect.push_back(k);  // the plain frame's opening flag
  int ones = 0;
  for (std::uint8_t v : tooLong)
    for (int k : Bits(v)) {
      expect.push_back(k);
      ones = k ? ones + 1 : 0;
      if (ones == 5) {
        expect.push_back(0);
        ones = 0;
      }
    }
  for (std::uint8_t v : txB)
    for (int k : Bits(v)) expect.push_back(k);
  for (int k : Bits(0x7E)) expect.push_back(k);  // the closing flag
  EXPECT_EQ(bits, expect);
}

TEST(FrameSender, EveryFrameTakenIsShownAsSent) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  const Frame a = test::UiFrame("APTW01,N0CALL", "one");
  const Frame b = test::UiFrame("APTW01,N0CALL", "two");
  st->l2.TxQueue[1] = {a, b};
  TransmissionBits(*st, 1);
  EXPECT_TRUE(st->l2.TxQueue[1].empty());
  ASSERT_EQ(fake.ui.monitor.size(), 2u);
  EXPECT_EQ(fake.ui.monitor[0].colour, MonitorColour::Maroon);
  EXPECT_NE(fake.ui.monitor[0].text.find("one"), std::string::npos);
  EXPECT_NE(fake.ui.monitor[1].text.find("two"), std::string::npos);
}

// The modulator sends what its source gives and never reads the transmit
// queue or writes the monitors itself.
TEST(FrameSender, WithoutASourceTheQueueIsLeftAlone) {
  FakePlatform fake;
  auto st = MakeModemStation(fake, [](Settings& s) {
    s.TxDelay[1] = 1;
    s.TxTail[1] = 1;
  });
  const Frame queued = test::UiFrame("APTW01,N0CALL", "stays");
  st->l2.TxQueue[1].push_back(queued);
  const std::vector<int> bits = TransmissionBits(*st, 1, TxFrameSource{});
  std::vector<int> expect = {0, 0};
  for (int b : Bits(0x7E)) expect.push_back(b);
  expect.insert(expect.end(), {0, 0, 0});
  ASSERT_GE(bits.size(), expect.size());
  EXPECT_EQ(std::vector<int>(bits.begin(), bits.begin() + static_cast<long>(expect.size())), expect);
  ASSERT_EQ(st->l2.TxQueue[1].size(), 1u);
  EXPECT_EQ(st->l2.TxQueue[1].front(), queued);
  EXPECT_TRUE(fake.ui.monitor.empty());
}

TEST(Modulator, ScramblerFromZeroReversesEverySymbolOfThePreamble) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  int reversals = 0, symbols = 0;
  VeltaTransmitter& tx = VeltaOf(*st, 1);
  const TxContext cx = TxContextOf(st->modem);
  const TxPlan plan = tx.PlanOf(cx);
  tx.Start();
  float peak = 0.0f;
  bool sawJump = false;
  for (int i = 0; i < 48000 / 20; ++i) {
    const float before = tx.State().symPhase;
    const float ampBefore = tx.State().amp;
    const float x = tx.NextSample(cx, plan, QueuedFrames(*st));
    peak = std::max(peak, std::fabs(x));
    if (tx.State().symPhase < before) {
      ++symbols;
      reversals += tx.State().reversing;
    }
    if (ampBefore == 1.0f && tx.State().amp < -0.99f) sawJump = true;
  }
  EXPECT_EQ(reversals, symbols);
  EXPECT_GT(symbols, 400);
  EXPECT_LE(peak, 1.0f);
  // The first reversal after start-up goes from +1 straight to about -1.
  EXPECT_TRUE(sawJump);
}

TEST(Modulator, FilterHistoryIsPrimedWithTheFirstSamples) {
  FakePlatform a, b;
  auto st = MakeModemStation(a);
  auto twin = MakeModemStation(b);
  st->l2.TxQueue[1].push_back(test::UiFrame("APTW01,N0CALL", "prime"));
  twin->l2.TxQueue[1].push_back(test::UiFrame("APTW01,N0CALL", "prime"));
  StartModulator(st->modem, 1);
  std::vector<float> out(512);
  RunModulator(st->modem, 1, out.data(), 512, QueuedFrames(*st));
  // By hand: 256 samples of history, then the block.
  VeltaTransmitter& tx = VeltaOf(*twin, 1);
  const TxContext cx = TxContextOf(twin->modem);
  const TxPlan plan = tx.PlanOf(cx);
  tx.Start();
  std::vector<float> hist(256 + 512, 0.0f), mod(512), expect(512);
  for (int j = 0; j < 256; ++j) hist[512 + j] = tx.NextSample(cx, plan, QueuedFrames(*twin));
  for (int i = 0; i < 512; ++i) mod[i] = tx.NextSample(cx, plan, QueuedFrames(*twin));
  FirFilter(mod.data(), 512, 256, twin->filters.TxBandPassCoef[1].data(), expect.data(),
            hist.data());
  EXPECT_EQ(out, expect);
  EXPECT_NE(out[0], 0.0f);  // no ramp from silence
}

// The stage machine's bits for a whole transmission without frames, and
// the stage after each.
std::vector<int> StageBits(TxStageMachine& m, const TxPlan& plan, FrameList& list,
                           std::vector<std::uint8_t>* stages = nullptr, int most = 400) {
  std::vector<int> bits;
  for (int i = 0; i < most && !m.Done(); ++i) {
    bits.push_back(m.NextBit(plan, list.Source()).bit);
    if (stages) stages->push_back(m.Stage());
    if (plan.flushUnit == TxFlushUnit::kSamples && m.Stage() == kTxFlush) break;
  }
  return bits;
}

std::vector<int> Cat(std::vector<std::vector<int>> parts) {
  std::vector<int> all;
  for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Flags before and after, and a flush counted in symbols as the pulse
// shaper of FSK-9600 needs: its bits follow the flush's own count.
TEST(TxStageMachine, FlagsAndAFlushInSymbols) {
  TxPlan plan;
  plan.delayBits = 8;
  plan.tailBits = 8;
  plan.fill = TxFill::kFlags;
  plan.flushUnit = TxFlushUnit::kSymbols;
  plan.flushLength = 4;
  TxStageMachine m;
  FrameList none;
  std::vector<std::uint8_t> stages;
  const std::vector<int> bits = StageBits(m, plan, none, &stages);
  EXPECT_EQ(bits, Cat({Bits(0x7E), Bits(0x7E), Bits(0x7E), {1, 1, 1, 0}}));
  ASSERT_EQ(stages.size(), 28u);
  EXPECT_EQ(stages[7], kTxDelayStage);
  EXPECT_EQ(stages[8], kTxFrames);
  EXPECT_EQ(stages[15], kTxTailStage);  // the closing flag's last bit starts the tail
  EXPECT_EQ(stages[24], kTxFlush);
  EXPECT_EQ(stages[27], kTxDone);
  // Once done the line rests.
  EXPECT_EQ(m.NextBit(plan, none.Source()).bit, 0);
  EXPECT_TRUE(m.Done());
}

// Zeros before and after, and a flush counted in output samples as a
// band-pass needs.
TEST(TxStageMachine, ZerosAndAFlushInSamples) {
  TxPlan plan;
  plan.delayBits = 2;
  plan.tailBits = 3;
  plan.flushUnit = TxFlushUnit::kSamples;
  plan.flushLength = 5;
  TxStageMachine m;
  FrameList none;
  const std::vector<int> bits = StageBits(m, plan, none);
  // The boundary that ends the tail carries a 0 as well.
  EXPECT_EQ(bits, Cat({{0, 0}, Bits(0x7E), {0, 0, 0, 0}}));
  ASSERT_EQ(m.Stage(), kTxFlush);
  for (int i = 0; i < 4; ++i) m.CountSample(plan);
  EXPECT_FALSE(m.Done());
  m.CountSample(plan);
  EXPECT_TRUE(m.Done());
}

// A transmission cut off inside a frame drops that frame; the next one
// starts clean with the frame after it.
TEST(TxStageMachine, AbandonDropsTheFrameInHand) {
  const Frame a = test::UiFrame("APTW01,N0CALL", "cut off");
  const Frame b = test::UiFrame("APTW01,N0CALL", "next");
  TxPlan plan;
  plan.delayBits = 4;
  plan.tailBits = 1;
  plan.flushUnit = TxFlushUnit::kSamples;
  plan.flushLength = 1;
  TxStageMachine m;
  FrameList list{{a, b}};
  for (int i = 0; i < 40; ++i) m.NextBit(plan, list.Source());
  m.Abandon();
  EXPECT_TRUE(m.Done());
  m.Start();
  TxStageMachine fresh;
  FrameList onlyB{{b}};
  EXPECT_EQ(StageBits(m, plan, list, nullptr, 4000), StageBits(fresh, plan, onlyB, nullptr, 4000));
}

// A transmission runs to its end on the transmitter of the type it started
// with, whatever the settings say meanwhile.
TEST(Transmitters, ATransmissionEndsOnTheTypeItStartedWith) {
  FakePlatform fa, fb;
  auto changed = MakeModemStation(fa);
  auto kept = MakeModemStation(fb);
  std::vector<std::vector<float>> blocks[2];
  Station* stations[2] = {changed.get(), kept.get()};
  for (int k = 0; k < 2; ++k) {
    Station& st = *stations[k];
    st.l2.TxQueue[1].push_back(test::UiFrame("APTW01,N0CALL", "one type"));
    StartModulator(st.modem, 1);
    for (int n = 0; n < 400 && !ModulatorDone(st.modem, 1); ++n) {
      std::vector<float> out(512);
      RunModulator(st.modem, 1, out.data(), 512, QueuedFrames(st));
      blocks[k].push_back(out);
      if (k == 0 && n == 1) st.settings.ModemType[1] = kModemAfsk1200;
    }
  }
  EXPECT_GT(blocks[1].size(), 3u);
  EXPECT_EQ(blocks[0], blocks[1]);
}

// Every transmitter's blocks, the frames taken among them, allocate
// nothing once the transmission runs.
TEST(Transmitters, NothingIsAllocatedPerBlock) {
  if (!TW_COUNT_ALLOCATIONS) GTEST_SKIP() << "allocations are not counted under the sanitizers";
  struct Case {
    std::int32_t type;
    int fx25;
  };
  for (const Case c : {Case{kModemVelta9600, 0}, Case{kModemVelta9600, 16}, Case{kModemAfsk1200, 0},
                       Case{kModemAfsk300, 16}, Case{kModemFsk9600, 0}}) {
    FakePlatform fake;
    auto st = MakeModemStation(fake, [&](Settings& s) {
      ApplyModemPreset(s, 1, c.type);
      s.RXFreq[1] = ModemTypeOf(c.type)->defaultFreq;
      s.FX25Check[1] = static_cast<std::uint8_t>(c.fx25);
    });
    if (c.fx25 != 0 && !st->fx25.Available()) continue;
    FrameList list{{test::UiFrame("APTW01,N0CALL", "one"), test::UiFrame("APTW01,N0CALL", "two"),
                    test::UiFrame("APTW01,N0CALL", std::string(200, 'z'))}};
    std::vector<float> out(512);
    StartModulator(st->modem, 1);
    RunModulator(st->modem, 1, out.data(), 512, list.Source());  // the first frame taken
    const std::size_t before = gAllocations;
    int blocks = 0;
    while (!ModulatorDone(st->modem, 1) && blocks < 2000) {
      RunModulator(st->modem, 1, out.data(), 512, list.Source());
      ++blocks;
    }
    EXPECT_EQ(gAllocations - before, 0u) << ModemTypeOf(c.type)->name << " FX.25 " << c.fx25;
    EXPECT_GT(blocks, 4) << ModemTypeOf(c.type)->name;
    EXPECT_TRUE(list.frames.empty());
  }
}

}  // namespace
}  // namespace tw
