// HDLC framing, scrambler, stages and the transmit band-pass of the modulator.
#include "modem/ax25_mod.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <vector>

#include "station/tx_cycle.h"
#include "modem/fir_filter.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::FakePlatform;
using test::MakeModemStation;

std::vector<int> Bits(std::uint8_t v) {
  std::vector<int> b;
  for (int i = 0; i < 8; ++i) b.push_back((v >> i) & 1);
  return b;
}

// Unscrambled bits produced at each symbol boundary until the stage is 3,
// the frames coming from `next` (the channel's TxQueue by default).
std::vector<int> TransmissionBits(Station& st, int ch, std::optional<TxFrameSource> source = {}) {
  const TxFrameSource next = source ? *source : QueuedFrames(st);
  std::vector<int> bits;
  st.mod.TxStage[ch] = kTxStart;
  for (int guard = 0; guard < 2'000'000 && st.mod.TxStage[ch] != kTxDone; ++guard) {
    const float before = st.mod.TxSymPhase[ch];
    NextTxSample(st.modem, ch, next);
    if (st.mod.TxSymPhase[ch] < before) bits.push_back(st.mod.TxBit[ch]);
  }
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
    FakePlatform fake;
    auto st = MakeModemStation(fake);
    st->l2.TxQueue[1].push_back(c.frame);
    st->mod.TxStage[1] = kTxFrames;
    std::vector<int> bits;
    for (int i = 0; i < 200 && st->mod.TxStage[1] == kTxFrames; ++i)
      bits.push_back(NextFrameBit(st->modem, 1, QueuedFrames(*st)));
    const std::vector<int> expect = cat({Bits(0x7E), c.body, Bits(0x7E)});
    EXPECT_EQ(bits, expect) << c.name;
    EXPECT_EQ(st->mod.TxStage[1], kTxTailStage) << c.name;
    EXPECT_EQ(st->mod.TxTailCount[1], 0u);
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
  st->l2.TxQueue[1] = {a, tooLong, b};
  st->mod.TxStage[1] = kTxFrames;
  std::vector<int> bits;
  for (int i = 0; i < 20000 && st->mod.TxStage[1] == kTxFrames; ++i)
    bits.push_back(NextFrameBit(st->modem, 1, QueuedFrames(*st)));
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
  EXPECT_EQ(st->mod.TxStage[1], kTxTailStage);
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
  st->mod.TxStage[1] = kTxStart;
  float peak = 0.0f;
  bool sawJump = false;
  for (int i = 0; i < 48000 / 20; ++i) {
    const float before = st->mod.TxSymPhase[1];
    const float ampBefore = st->mod.TxAmp[1];
    const float x = NextTxSample(st->modem, 1, QueuedFrames(*st));
    peak = std::max(peak, std::fabs(x));
    if (st->mod.TxSymPhase[1] < before) {
      ++symbols;
      reversals += st->mod.TxReversing[1];
    }
    if (ampBefore == 1.0f && st->mod.TxAmp[1] < -0.99f) sawJump = true;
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
  st->mod.TxStage[1] = kTxStart;
  twin->mod.TxStage[1] = kTxStart;
  std::vector<float> out(512);
  ModulateBlock(st->modem, 1, out.data(), 512, QueuedFrames(*st));
  // By hand: 256 samples of history, then the block.
  std::vector<float> hist(256 + 512, 0.0f), mod(512), expect(512);
  for (int j = 0; j < 256; ++j) hist[512 + j] = NextTxSample(twin->modem, 1, QueuedFrames(*twin));
  for (int i = 0; i < 512; ++i) mod[i] = NextTxSample(twin->modem, 1, QueuedFrames(*twin));
  FirFilter(mod.data(), 512, 256, twin->filters.TxBandPassCoef[1].data(), expect.data(),
            hist.data());
  EXPECT_EQ(out, expect);
  EXPECT_NE(out[0], 0.0f);  // no ramp from silence
}

}  // namespace
}  // namespace tw
