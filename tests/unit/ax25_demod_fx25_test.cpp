// FX.25 in the shared bit path: blocks decoded beside the plain deframer,
// each frame handed on once with its FX.25 tag, corrections with and
// without the decisions' margins, and bad blocks.
#include "modem/ax25_demod_fx25.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/rx_cycle.h"
#include "modem/ax25_demod_internal.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::FakePlatform;
using test::FrameRecorder;
using test::MakeModemStation;
using test::UiFrame;

// Descrambled bits as a sender puts them on the air, and their margins.
struct Air {
  std::vector<std::uint8_t> bits;
  std::vector<float> margins;
  // Raw decisions the detector gets wrong (after scrambling).
  std::vector<std::size_t> rawErrors;

  void Flags(int n) {
    for (int i = 0; i < n; ++i) Byte(0x7E);
  }
  void Byte(std::uint8_t b, float margin = 1.0f) {
    for (int k = 0; k < 8; ++k) {
      bits.push_back(static_cast<std::uint8_t>((b >> k) & 1));
      margins.push_back(margin);
    }
  }
  void Bytes(const tw::Bytes& bytes) {
    for (std::uint8_t b : bytes) Byte(b);
  }
  // Plain AX.25: opening flag, stuffed frame, closing flag.
  void Plain(const Frame& f) {
    Flags(1);
    int ones = 0;
    for (std::uint8_t byte : f)
      for (int k = 0; k < 8; ++k) {
        const int b = (byte >> k) & 1;
        bits.push_back(static_cast<std::uint8_t>(b));
        margins.push_back(1.0f);
        ones = b ? ones + 1 : 0;
        if (ones == 5) {
          bits.push_back(0);
          margins.push_back(1.0f);
          ones = 0;
        }
      }
    Flags(1);
  }
  // Changes byte `at` of what has been put so far (counted from `from`,
  // the bit where the bytes start), with the margin of its bits.
  void Spoil(std::size_t from, int at, std::uint8_t mask, float margin) {
    for (int k = 0; k < 8; ++k) {
      const std::size_t i = from + 8 * static_cast<std::size_t>(at) + static_cast<std::size_t>(k);
      bits[i] = static_cast<std::uint8_t>(bits[i] ^ ((mask >> k) & 1));
      margins[i] = margin;
    }
  }
};

// The raw decisions behind descrambled bits: scrambled with 1 + x^12 + x^17.
std::vector<std::uint8_t> Scramble(const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> raw(plain.size());
  for (std::size_t n = 0; n < plain.size(); ++n) {
    const int s12 = n >= 12 ? raw[n - 12] : 0;
    const int s17 = n >= 17 ? raw[n - 17] : 0;
    raw[n] = static_cast<std::uint8_t>(plain[n] ^ s12 ^ s17);
  }
  return raw;
}

class Fx25ReceiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeModemStation(fake);
    if (!st->fx25.Available()) GTEST_SKIP() << "built without libfec: FX.25 is unavailable";
    rec.Attach(*st);
  }

  // The bits through detector (receiver, variant 0) of channel 1 in
  // stretches of a block's bits, the channel's frames handed on after each;
  // with `margins` false the detector gives no margins.
  void Receive(const Air& air, int receiver = 0, bool margins = true) {
    Receive(std::vector<const Air*>{&air}, receiver, margins);
  }
  // Several detectors side by side, each a stretch at a time.
  void Receive(const std::vector<const Air*>& airs, int firstReceiver = 0, bool margins = true) {
    std::vector<std::vector<std::uint8_t>> raws;
    std::size_t longest = 0;
    for (const Air* a : airs) {
      raws.push_back(Scramble(a->bits));
      for (std::size_t i : a->rawErrors) raws.back()[i] ^= 1;
      longest = std::max(longest, a->bits.size());
    }
    for (std::size_t at = 0; at < longest; at += kStretch) {
      for (std::size_t k = 0; k < airs.size(); ++k) {
        if (at >= raws[k].size()) continue;
        const int n = static_cast<int>(std::min(kStretch, raws[k].size() - at));
        ProcessBits(st->modem, false, 1, firstReceiver + static_cast<int>(k), 0,
                    raws[k].data() + at, n, margins ? airs[k]->margins.data() + at : nullptr);
      }
      DeliverFrames(*st, 1);
    }
  }

  std::vector<std::string> Tags() const {
    std::vector<std::string> t;
    for (const DeliveredFrame& f : rec.frames) t.push_back(f.tag);
    return t;
  }

  // 512 samples at 48000 Hz hold about 102 bits at 9600 bit/s.
  static constexpr std::size_t kStretch = 102;
  FakePlatform fake;
  std::unique_ptr<Station> st;
  FrameRecorder rec;
  const Frame frame = UiFrame("APTW01,N0CALL", "FX.25 through the shared path, 0123456789");
};

// Flags, the FX.25 transmission of `f` with `check` check bytes, flags.
// `blockStart` gets the bit where the block (after the tag) starts.
Air Fx25Air(const Fx25Codecs& codecs, const Frame& f, int check, std::size_t* blockStart = nullptr) {
  Air air;
  air.Flags(20);
  tw::Bytes tx;
  EXPECT_TRUE(BuildFx25Transmission(codecs, f, check, tx));
  if (blockStart) *blockStart = air.bits.size() + 64;
  air.Bytes(tx);
  air.Flags(20);
  return air;
}

TEST_F(Fx25ReceiveTest, CleanBlockGivesItsFrameOnceAsFx25) {
  for (int check : {16, 32, 64}) {
    rec.frames.clear();
    Receive(Fx25Air(st->fx25, frame, check));
    ASSERT_EQ(rec.frames.size(), 1u) << check;
    EXPECT_EQ(rec.frames[0].frame, frame);
    EXPECT_TRUE(rec.frames[0].fx25);
    EXPECT_EQ(rec.frames[0].fx25Corrected, 0);
    EXPECT_EQ(rec.frames[0].tag, "FX.25");
  }
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesFx25, 3u);
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesDelivered, 3u);
}

TEST_F(Fx25ReceiveTest, ByteErrorsAreCorrectedAndCounted) {
  std::size_t start = 0;
  Air air = Fx25Air(st->fx25, frame, 32, &start);  // RS(96,64)
  // The plain copy is broken too: errors in the frame and in the check bytes.
  for (int at : {3, 10, 20, 30, 40, 70, 80, 90}) air.Spoil(start, at, 0x18, 1.0f);
  Receive(air);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame, frame);
  EXPECT_EQ(rec.frames[0].fx25Corrected, 8);
  EXPECT_EQ(Tags(), std::vector<std::string>{"FX.25, 8 bytes corrected"});
}

// A wrong raw decision spoils three descrambled bits (in three bytes here);
// the detector was unsure of it, and of nothing else.
TEST_F(Fx25ReceiveTest, TheLeastSureBytesAreErasedWhenErrorsAloneFail) {
  std::size_t start = 0;
  Air air = Fx25Air(st->fx25, frame, 16, &start);  // RS(80,64): 8 errors alone
  for (std::size_t i = 0; i < 4; ++i) {
    const std::size_t at = start + 8 * (2 + 5 * i);
    air.rawErrors.push_back(at);
    air.margins[at] = 0.05f;
  }
  Receive(air, 0, false);
  EXPECT_TRUE(rec.frames.empty()) << "errors alone correct 8 bytes at most";
  Receive(air, 1, true);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame, frame);
  EXPECT_EQ(rec.frames[0].tag, "FX.25, 12 bytes corrected");
}

// A detector that missed the tag hands on the plain copy first; the block
// decoded by another detector later is the same frame.
TEST_F(Fx25ReceiveTest, PlainCopyFromAnotherDetectorIsTheSameFrame) {
  Air good = Fx25Air(st->fx25, frame, 64);
  Air noTag = good;
  for (int i = 0; i < 12; ++i) noTag.bits[20 * 8 + 5 * static_cast<std::size_t>(i)] ^= 1;
  Receive({&noTag, &good}, 3);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame, frame);
  EXPECT_EQ(rec.frames[0].tag, "") << "the plain copy came first";
}

TEST_F(Fx25ReceiveTest, UncorrectableBlockStillGivesItsPlainFrame) {
  std::size_t start = 0;
  Air air = Fx25Air(st->fx25, frame, 16, &start);
  for (int at = 64; at < 80; ++at) air.Spoil(start, at, 0xFF, 1.0f);  // every check byte
  Receive(air);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame, frame);
  EXPECT_EQ(rec.frames[0].tag, "");
  EXPECT_FALSE(rec.frames[0].fx25);
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesFx25, 0u);
}

TEST_F(Fx25ReceiveTest, GarbageAfterATagGivesNothingAndTheNextFrameComes) {
  Air air;
  air.Flags(10);
  for (int i = 0; i < 8; ++i) air.Byte(static_cast<std::uint8_t>(kFx25Codes[4].Tag >> (8 * i)));
  for (int i = 0; i < 255; ++i) air.Byte(static_cast<std::uint8_t>(i * 37 + 11));
  air.Flags(4);
  air.Plain(frame);
  air.Flags(4);
  Receive(air);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].tag, "");
  EXPECT_EQ(st->demod.Channel(1).Collector->Fx25.BlocksFailed, 1u);
}

TEST_F(Fx25ReceiveTest, BackToBackBlocksGiveBothFrames) {
  const Frame second = UiFrame("APTW01,N0CALL-2", "the second frame");
  Air air;
  air.Flags(10);
  tw::Bytes a, b;
  ASSERT_TRUE(BuildFx25Transmission(st->fx25, frame, 16, a));
  ASSERT_TRUE(BuildFx25Transmission(st->fx25, second, 32, b));
  air.Bytes(a);
  air.Bytes(b);
  air.Flags(10);
  Receive(air);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[0].frame, frame);
  EXPECT_EQ(rec.frames[1].frame, second);
  EXPECT_EQ(Tags(), (std::vector<std::string>{"FX.25", "FX.25"}));
}

// The input ends inside a block: nothing comes of the block; a frame
// whose data part was complete comes plain once the held frames are
// released at the end.
TEST_F(Fx25ReceiveTest, BlockCutOffByTheEndOfTheInput) {
  std::size_t start = 0;
  const Air air = Fx25Air(st->fx25, frame, 64, &start);
  for (std::size_t cut : {start - 30, start + 8 * 20, start + 8 * 70}) {
    rec.frames.clear();
    Air part = air;
    part.bits.resize(cut);
    part.margins.resize(cut);
    Receive(part);
    EXPECT_TRUE(rec.frames.empty()) << cut;
    ReleaseHeldFrames(st->modem, 1);
    DeliverFrames(*st, 1);
    if (cut > start + 8 * 64) {
      ASSERT_EQ(rec.frames.size(), 1u) << cut;
      EXPECT_EQ(rec.frames[0].tag, "");
    } else {
      EXPECT_TRUE(rec.frames.empty()) << cut;
    }
  }
}

TEST_F(Fx25ReceiveTest, TextSaysHowManyBytesWereCorrected) {
  EXPECT_EQ(Fx25TagText(0), "FX.25");
  EXPECT_EQ(Fx25TagText(1), "FX.25, 1 byte corrected");
  EXPECT_EQ(Fx25TagText(32), "FX.25, 32 bytes corrected");
}

}  // namespace
}  // namespace tw
