// FX.25: the code table, tag matching, transmissions byte for byte as a
// peer sends them, the block collector, and decoding with errors, erasures
// and garbage.
#include "modem/fx25.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace tw {
namespace {

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

Bytes TagBytes(int code) {
  Bytes out;
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<std::uint8_t>(kFx25Codes[static_cast<std::size_t>(code)].Tag >> (8 * i)));
  return out;
}

// "N0CALL>APRS:Hello FX.25 world" and a line feed, with its FCS.
const Frame kHello = FromHex(
    "82a0a4a64040e09c6086829898e103f048656c6c6f2046582e323520776f726c640a8360");
// The 64 data bytes that frame fills, as a peer's sender puts them in a block.
const std::string kHelloData =
    "7e82a0a4a64040e09c6086829898e103e091cad8d8de408cb05c646a40eedee4d8c81406c1"
    "fcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfcfc";

class Fx25Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codecs.Available()) GTEST_SKIP() << "built without libfec: FX.25 is unavailable";
  }
  Fx25Codecs codecs;
};

// A frame of `info` bytes of information after two addresses, with its FCS.
Frame TestFrame(std::size_t info, std::uint32_t seed) {
  Frame f = FromHex("82a0a4a64040e09c6086829898e103f0");
  std::mt19937 rng(seed);
  for (std::size_t i = 0; i < info; ++i) f.push_back(static_cast<std::uint8_t>(rng()));
  const std::uint16_t fcs = ComputeFcs(f, f.size());
  f.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  f.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return f;
}

// Bytes fed to the receiver least significant bit first, every bit with
// margin 1; returns how many bits completed a block (the last at *end).
int Feed(Fx25Receiver& rx, const Bytes& bytes, int* end = nullptr) {
  int blocks = 0;
  for (std::size_t i = 0; i < 8 * bytes.size(); ++i)
    if (Fx25ReceiveBit(rx, (bytes[i / 8] >> (i % 8)) & 1, 1.0f)) {
      ++blocks;
      if (end) *end = static_cast<int>(i);
    }
  return blocks;
}

// The receiver holding `tx` (tag and block) as received.
Fx25Receiver Received(const Bytes& tx) {
  Fx25Receiver rx;
  Bytes air = tx;
  air.insert(air.begin(), 8, 0x7E);
  EXPECT_EQ(Feed(rx, air), 1);
  return rx;
}

TEST(Fx25Codes, TagsLieFarEnoughApartForTheTolerance) {
  for (std::size_t i = 0; i < kFx25Codes.size(); ++i)
    for (std::size_t j = i + 1; j < kFx25Codes.size(); ++j)
      EXPECT_GE(std::popcount(kFx25Codes[i].Tag ^ kFx25Codes[j].Tag), 2 * kFx25TagTolerance + 1)
          << i << " " << j;
}

TEST(Fx25Codes, TagMatchesWithinTheToleranceOnly) {
  const std::uint64_t tag7 = kFx25Codes[6].Tag;
  struct Case {
    std::uint64_t window;
    int code;
  } cases[] = {
      {kFx25Codes[0].Tag, 0},
      {kFx25Codes[10].Tag, 10},
      {tag7, 6},
      {tag7 ^ 0x7FULL, 6},                    // 7 bits off
      {tag7 ^ 0x8000'0000'0000'003FULL, 6},   // 7 bits off at both ends
      {tag7 ^ 0xFFULL, -1},                   // 8 bits off
      {0x566ED2717946107EULL, -1},            // the reserved tag is never sent
      {0x7E7E7E7E7E7E7E7EULL, -1},            // flags
      {0, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchFx25Tag(c.window), c.code) << std::hex << c.window;
}

TEST(Fx25Codes, SmallestCodeOfTheChosenCheckBytesHoldingTheFrame) {
  struct Case {
    int check;
    std::size_t bytes;
    int code;
  } cases[] = {
      {16, 1, 3},   {16, 32, 3},  {16, 33, 2},  {16, 64, 2},  {16, 65, 1},
      {16, 128, 1}, {16, 129, 0}, {16, 239, 0}, {16, 240, -1}, {32, 32, 7},
      {32, 33, 6},  {32, 128, 5}, {32, 223, 4}, {32, 224, -1}, {64, 32, 10},
      {64, 64, 10}, {64, 65, 9},  {64, 191, 8}, {64, 192, -1}, {0, 10, -1},
      {24, 10, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ChooseFx25Code(c.check, c.bytes), c.code) << c.check << " " << c.bytes;
}

// The same frame as a peer's sender sends it with 16, 32 and 64 check bytes.
TEST_F(Fx25Test, TransmissionMatchesThePeersBlocksByteForByte) {
  struct Case {
    int check;
    int code;
    std::string checkBytes;
  } cases[] = {
      {16, 2, "cf155e9df2de762239a1a5418f09dae8"},
      {32, 6, "e53ab70ca33cf6a7fc53348b75b66a52d9bafb5aee549d019d4f57aee7ed9170"},
      {64, 10,
       "12d94703a48ac57c574d31a37285a098a6fa4c50a98608dc76d900fd731528068291ef13cee9ce242cec6a3c0f81"
       "1e2d65a831a166e922f7c011d1692ec5c746"},
  };
  for (const Case& c : cases) {
    Bytes out;
    ASSERT_TRUE(BuildFx25Transmission(codecs, kHello, c.check, out));
    Bytes want = TagBytes(c.code);
    for (std::uint8_t b : FromHex(kHelloData + c.checkBytes)) want.push_back(b);
    EXPECT_EQ(out, want) << c.check;
  }
}

TEST_F(Fx25Test, PlainWhenNotChosenOrTooLong) {
  Bytes out{1, 2, 3};
  EXPECT_FALSE(BuildFx25Transmission(codecs, kHello, 0, out));
  EXPECT_TRUE(out.empty());
  // 239 data bytes hold 16 + 16 frame bits with stuffing: 220 random bytes
  // do, 240 bytes of frame do not.
  EXPECT_TRUE(BuildFx25Transmission(codecs, TestFrame(200, 1), 16, out));
  EXPECT_EQ(out.size(), 8u + 255u);
  EXPECT_FALSE(BuildFx25Transmission(codecs, TestFrame(240, 1), 16, out));
  EXPECT_TRUE(out.empty());
  EXPECT_FALSE(BuildFx25Transmission(codecs, TestFrame(190, 1), 64, out));
}

TEST_F(Fx25Test, StuffedFrameAndTheFlagsAfterItFillTheDataPart) {
  // 0xFF bytes stuff a zero after every five ones.
  Frame f(20, 0xFF);
  Bytes out;
  ASSERT_TRUE(BuildFx25Transmission(codecs, f, 32, out));
  ASSERT_EQ(out.size(), 8u + 64u);
  Frame back;
  ASSERT_TRUE(ExtractFx25Frame(out.data() + 8, 32, back));
  EXPECT_EQ(back, f);
  // 8 + 160 + 32 stuffed + 8 = 208 bits, then flags from bit 208 on.
  for (int i = 208; i < 256; ++i)
    EXPECT_EQ((out[8 + i / 8] >> (i % 8)) & 1, (0x7E >> ((i - 208) % 8)) & 1) << i;
}

TEST_F(Fx25Test, ReceiverCollectsTheBlockAfterATagAFewBitsOff) {
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, kHello, 32, tx));
  for (int flips : {0, 3, 7, 8}) {
    Bytes air(6, 0x7E);
    Bytes tag = TagBytes(6);
    for (int i = 0; i < flips; ++i) tag[static_cast<std::size_t>(i % 8)] ^= static_cast<std::uint8_t>(1u << (i / 8 + 1));
    air.insert(air.end(), tag.begin(), tag.end());
    air.insert(air.end(), tx.begin() + 8, tx.end());
    Fx25Receiver rx;
    int end = -1;
    const int blocks = Feed(rx, air, &end);
    if (flips > kFx25TagTolerance) {
      EXPECT_EQ(blocks, 0);
      continue;
    }
    ASSERT_EQ(blocks, 1) << flips;
    EXPECT_EQ(end, 8 * (6 + 8 + 96) - 1);
    EXPECT_EQ(rx.Code, 6);
    EXPECT_TRUE(std::equal(rx.Block.begin(), rx.Block.begin() + 96, tx.begin() + 8));
    Fx25DecodeWork work;
    Fx25Decoded got;
    ASSERT_TRUE(DecodeFx25Block(codecs, rx, {}, work, got));
    EXPECT_EQ(got.frame, kHello);
    EXPECT_EQ(got.Corrected, 0);
    EXPECT_FALSE(got.Erased);
  }
}

// Every bit of a byte (unscrambled) with the same margin.
void SetByteMargin(Fx25Receiver& rx, int byte, float margin) {
  for (int k = 0; k < 8; ++k) rx.Raw[static_cast<std::size_t>(kFx25Lead + 8 * byte + k)] = margin;
}

TEST_F(Fx25Test, ReceiverKeepsEachBitsMargin) {
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, kHello, 16, tx));
  Fx25Receiver rx;
  for (int i = 0; i < 64; ++i) Fx25ReceiveBit(rx, (tx[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1, 1.0f);
  ASSERT_EQ(rx.Code, 2);
  for (int i = 0; i < 8 * 80; ++i) {
    const float margin = i == 8 * 5 + 3 ? 0.25f : i == 8 * 9 ? 0.5f : 2.0f;
    Fx25ReceiveBit(rx, (tx[static_cast<std::size_t>(8 + i / 8)] >> (i % 8)) & 1, margin);
  }
  EXPECT_EQ(rx.Raw[kFx25Lead + 8 * 5 + 3], 0.25f);
  EXPECT_EQ(rx.Raw[kFx25Lead + 8 * 9], 0.5f);
  EXPECT_EQ(rx.Raw[kFx25Lead + 8 * 5 + 2], 2.0f);
  EXPECT_EQ(rx.Raw[kFx25Lead + 8 * 80 - 1], 2.0f);
}

// Every code, with byte errors up to its limit, errors alone.
TEST_F(Fx25Test, CorrectsUpToHalfTheCheckBytesInEveryCode) {
  std::mt19937 rng(7);
  for (int code = 0; code < kFx25CodeCount; ++code) {
    const Fx25Code& c = kFx25Codes[static_cast<std::size_t>(code)];
    // The longest frame sent with this code.
    Frame f;
    Bytes tx;
    for (std::size_t info = 0; info < 240; ++info) {
      Frame g = TestFrame(info, static_cast<std::uint32_t>(code));
      Bytes t;
      if (BuildFx25Transmission(codecs, g, c.CheckBytes(), t) &&
          t.size() == 8u + static_cast<std::size_t>(c.BlockBytes)) {
        f = g;
        tx = t;
      }
    }
    ASSERT_FALSE(f.empty()) << code;
    for (int errors : {c.CheckBytes() / 2, c.CheckBytes() / 2 + 1}) {
      Bytes bad = tx;
      std::vector<int> hit;
      while (static_cast<int>(hit.size()) < errors) {
        const int at = static_cast<int>(rng() % static_cast<unsigned>(c.BlockBytes));
        if (std::find(hit.begin(), hit.end(), at) != hit.end()) continue;
        hit.push_back(at);
        bad[8 + static_cast<std::size_t>(at)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
      }
      Fx25Receiver rx = Received(bad);
      Fx25DecodeWork work;
      Fx25Decoded got;
      const bool ok = DecodeFx25Block(codecs, rx, {.Erasures = false}, work, got);
      if (errors <= c.CheckBytes() / 2) {
        ASSERT_TRUE(ok) << code;
        EXPECT_EQ(got.frame, f);
        EXPECT_EQ(got.Corrected, errors);
      } else {
        EXPECT_FALSE(ok) << code;
        EXPECT_TRUE(got.frame.empty());
      }
    }
  }
}

// Errors beyond what errors alone correct, on the bytes the detector was
// least sure of: the erasure tries get the frame back.
TEST_F(Fx25Test, ErasingTheLeastSureBytesCorrectsBeyondHalfTheCheckBytes) {
  const Frame f = TestFrame(40, 3);
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, f, 32, tx));  // RS(96,64)
  struct Case {
    int weakErrors;    // on bytes with low margins
    int strongErrors;  // on bytes with full margins
    bool decoded;
  } cases[] = {
      {17, 0, true},   // 4 erased + 13 errors: 4 + 26 <= 32 on the first try
      {24, 0, true},   // the 24 least sure erased
      {26, 1, true},   // 28 erased, 1 error
      {25, 4, false},  // at most 30 erased: 4 errors need 8 more check bytes
  };
  for (const Case& c : cases) {
    Bytes bad = tx;
    Fx25Receiver rx = Received(bad);
    std::mt19937 rng(11);
    for (int i = 0; i < 96; ++i) SetByteMargin(rx, i, 1.0f + static_cast<float>(rng() % 100));
    // Weak bytes at every third place, strong errors elsewhere.
    for (int i = 0; i < c.weakErrors; ++i) {
      rx.Block[static_cast<std::size_t>(3 * i)] ^= 0x5A;
      SetByteMargin(rx, 3 * i, 0.01f * static_cast<float>(i + 1));
    }
    for (int i = 0; i < c.strongErrors; ++i) rx.Block[static_cast<std::size_t>(3 * i + 1)] ^= 0xA5;
    Fx25DecodeWork work;
    Fx25Decoded got;
    Fx25Decoded plainOnly;
    EXPECT_FALSE(DecodeFx25Block(codecs, rx, {.Erasures = false}, work, plainOnly));
    ASSERT_EQ(DecodeFx25Block(codecs, rx, {}, work, got), c.decoded) << c.weakErrors;
    if (!c.decoded) continue;
    EXPECT_EQ(got.frame, f);
    EXPECT_TRUE(got.Erased);
    EXPECT_EQ(got.Corrected, c.weakErrors + c.strongErrors);
  }
}

// Behind a scrambler one wrong raw decision spoils three bytes: with seven
// of them in an RS(80, 64) block (21 bytes) no erasure try can succeed, but
// turning the seven least sure decisions over mends them, leaving errors
// alone the bytes spoiled elsewhere.
TEST_F(Fx25Test, TurningTheLeastSureDecisionsOverMendsTheirBytes) {
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, kHello, 16, tx));
  ASSERT_EQ(tx.size(), 8u + 80u);
  struct Case {
    int strongErrors;  // bytes wrong where every decision was sure
    bool decoded;
  } cases[] = {{0, true}, {8, true}, {9, false}};
  for (const Case& c : cases) {
    Fx25Receiver rx = Received(tx);
    rx.Scrambled = true;
    rx.Raw.fill(10.0f);
    for (int i = 0; i < 7; ++i) {
      // Bits r, r + 12 and r + 17 lie in bytes 5i, 5i + 1 and 5i + 2.
      const int r = 40 * i + 3;
      for (int t : {r, r + 12, r + 17})
        rx.Block[static_cast<std::size_t>(t / 8)] ^= static_cast<std::uint8_t>(1u << (t % 8));
      rx.Raw[static_cast<std::size_t>(kFx25Lead + r)] = 0.1f * static_cast<float>(i + 1);
    }
    for (int j = 0; j < c.strongErrors; ++j) rx.Block[static_cast<std::size_t>(50 + 2 * j)] ^= 0x81;
    Fx25DecodeWork work;
    Fx25Decoded got;
    Fx25DecodeOptions noFlips;
    noFlips.FlippedDecisions = 0;
    EXPECT_FALSE(DecodeFx25Block(codecs, rx, noFlips, work, got)) << c.strongErrors;
    ASSERT_EQ(DecodeFx25Block(codecs, rx, {}, work, got), c.decoded) << c.strongErrors;
    if (!c.decoded) {
      EXPECT_TRUE(got.frame.empty());
      continue;
    }
    EXPECT_EQ(got.frame, kHello);
    EXPECT_TRUE(got.Erased);
    EXPECT_EQ(got.Corrected, 21 + c.strongErrors);
  }
}

// A bit clock that slipped: the block's bits after the slip all shifted by
// one. Undone where the bits are the decisions themselves, at a weak
// decision or anywhere (a bit taken twice or one lost, or two taken
// twice); behind a scrambler (where a slip also spoils what descrambles
// from it) and with the realignment off, not.
TEST_F(Fx25Test, BlockAfterASlippedBitClockIsRealigned) {
  const Frame frame = TestFrame(100, 3);
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, frame, 32, tx));
  struct Slip {
    int at;      // bit of the block
    bool extra;  // taken twice, else lost
  };
  struct Case {
    std::vector<Slip> slips;
    bool weak;  // the decisions at the slips were the least sure
    bool scrambled;
    bool decoded;
  } cases[] = {
      {{{300, true}}, true, false, true},
      {{{517, false}}, true, false, true},
      {{{200, true}, {901, true}}, true, false, true},
      {{{300, true}}, false, false, true},
      {{{300, true}}, true, true, false},
  };
  for (const Case& c : cases) {
    for (bool realign : {true, false}) {
      Fx25Receiver rx;
      for (int i = 0; i < 8 * 8; ++i) Fx25ReceiveBit(rx, (tx[static_cast<std::size_t>(i / 8)] >> (i % 8)) & 1, 1.0f);
      ASSERT_GE(rx.Code, 0);
      std::size_t next = 0;
      bool done = false;
      // The block's bits, then flags, until the receiver has a block's worth.
      for (int i = 0; !done && i < 8 * static_cast<int>(tx.size() + 4); ++i) {
        const int bit = i < 8 * static_cast<int>(tx.size()) - 64
                            ? (tx[static_cast<std::size_t>(8 + i / 8)] >> (i % 8)) & 1
                            : (0x7E >> (i % 8)) & 1;
        const bool slip = next < c.slips.size() && c.slips[next].at == i;
        const float margin = slip && c.weak ? 0.05f : 1.0f;
        if (slip && !c.slips[next++].extra) {
          // lost: the next bit comes in its place, marked weak
          continue;
        }
        done = Fx25ReceiveBit(rx, bit, margin);
        if (slip && !done) done = Fx25ReceiveBit(rx, bit, margin);
      }
      ASSERT_TRUE(done);
      // The weak mark of a lost bit falls on the bit after it.
      for (const Slip& s : c.slips)
        if (!s.extra && c.weak) rx.Raw[static_cast<std::size_t>(kFx25Lead + s.at)] = 0.05f;
      rx.Scrambled = c.scrambled;
      Fx25DecodeOptions options;
      options.SlippedClock = realign;
      Fx25DecodeWork work;
      Fx25Decoded got;
      const bool decoded = DecodeFx25Block(codecs, rx, options, work, got);
      EXPECT_EQ(decoded, c.decoded && realign) << c.slips[0].at << " " << realign;
      if (decoded) {
        EXPECT_EQ(got.frame, frame);
        EXPECT_TRUE(got.Erased);
      }
    }
  }
}

// Random bytes with random margins after each code's tag: every try of the
// decoder (errors, erasures, turned-over decisions, slips) ends in a word
// whose frame the FCS must turn away. Without that check about two blocks in
// three give a frame, so ten blocks of each code show it; each block costs
// the whole ladder of tries, some 6 ms.
TEST_F(Fx25Test, GarbageAfterATagGivesNoFrame) {
  std::mt19937 rng(5);
  Fx25DecodeWork work;
  int frames = 0;
  for (int trial = 0; trial < 10 * kFx25CodeCount; ++trial) {
    const int code = trial % kFx25CodeCount;
    Bytes air = TagBytes(code);
    for (int i = 0; i < kFx25Codes[static_cast<std::size_t>(code)].BlockBytes; ++i)
      air.push_back(static_cast<std::uint8_t>(rng()));
    Fx25Receiver rx = Received(air);
    for (float& m : rx.Raw) m = static_cast<float>(rng() % 1000);
    Fx25Decoded got;
    if (DecodeFx25Block(codecs, rx, {}, work, got)) ++frames;
  }
  EXPECT_EQ(frames, 0);
}

TEST_F(Fx25Test, BlocksWithoutAFrameGiveNone) {
  // All zeros is a codeword, but holds no flag; all flags hold no frame.
  for (std::uint8_t fill : {std::uint8_t{0x00}, std::uint8_t{0x7E}, std::uint8_t{0xFF}}) {
    Bytes air = TagBytes(7);
    air.insert(air.end(), 64, fill);
    Fx25Receiver rx = Received(air);
    Fx25DecodeWork work;
    Fx25Decoded got;
    EXPECT_FALSE(DecodeFx25Block(codecs, rx, {}, work, got)) << int{fill};
    EXPECT_TRUE(got.frame.empty());
  }
}

TEST_F(Fx25Test, TruncatedBlockCompletesNothing) {
  Bytes tx;
  ASSERT_TRUE(BuildFx25Transmission(codecs, kHello, 64, tx));
  Fx25Receiver rx;
  tx.resize(tx.size() - 1);
  EXPECT_EQ(Feed(rx, tx), 0);
  Bytes tagOnly = TagBytes(0);
  Fx25Receiver atEnd;
  EXPECT_EQ(Feed(atEnd, tagOnly), 0);
  EXPECT_EQ(atEnd.Code, 0);
}

TEST(Fx25Extract, FirstFrameBetweenFlags) {
  struct Case {
    std::string data;
    bool found;
    std::string frame;
  } cases[] = {
      {"7e0102037e", true, "010203"},
      {"7e7e0102037e7e", true, "010203"},  // back-to-back flags open nothing
      {"000102037e", false, ""},           // no opening flag
      {"7e010203", false, ""},             // no closing flag
  };
  for (const Case& c : cases) {
    const Bytes data = FromHex(c.data);
    Frame out;
    EXPECT_EQ(ExtractFx25Frame(data.data(), static_cast<int>(data.size()), out), c.found) << c.data;
    EXPECT_EQ(out, FromHex(c.frame)) << c.data;
  }
}

}  // namespace
}  // namespace tw
