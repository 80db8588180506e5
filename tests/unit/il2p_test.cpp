// IL2P: the published example packets byte for byte, every frame kind
// through encoder and decoder, the trailing CRC's correction and refusal,
// byte errors, and the bit receiver in both polarities.
#include "modem/il2p.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace tw {
namespace {

Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

Frame WithFcs(Bytes f) {
  const std::uint16_t fcs = ComputeFcs(f, f.size());
  f.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  f.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return f;
}

class Il2pTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!codecs.Available()) GTEST_SKIP() << "built without libfec: IL2P is unavailable";
  }
  Il2pCodecs codecs;
};

struct Example {
  const char* what;
  const char* ax25;  // no FCS
  const char* il2p;  // with the trailing CRC, no sync word
};
const Example kExamples[] = {
    {"RR, KK4HEJ-7 to KA2DEW-2", "96 82 64 88 8A AE E4 96 96 68 90 8A 94 6F 81",
     "26 57 4D 57 F1 D2 A8 F0 6A F2 7B AD 23 BD C0 7F 00 1D 2B"},
    {"UI, KK4HEJ-15 to CQ, no information", "86 A2 40 40 40 40 60 96 96 68 90 8A 94 FF 03 F0",
     "6A EA 9C C2 01 11 FC 14 1F DA 6E F2 53 91 BD 47 6C 54 54"},
    {"I, PID CF, \"012345678\"",
     "96 82 64 88 8A AE E4 96 96 68 90 8A 94 65 B8 CF 30 31 32 33 34 35 36 37 38",
     "26 13 6D 02 8C FE FB E8 AA 94 2D 6A 34 43 35 3C 69 9F 0C 75 5A 38 A1 7F A5 DA D8 F6 EA 57 "
     "37 3D B1 2A B0 DE 44 A8 20 D0 1D 5A 2B 38"},
};

TEST_F(Il2pTest, ExamplePacketsEncodeAndDecodeByteExact) {
  for (const Example& e : kExamples) {
    SCOPED_TRACE(e.what);
    const Frame frame = WithFcs(FromHex(e.ax25));
    const Bytes air = FromHex(e.il2p);
    Bytes built;
    ASSERT_TRUE(BuildIl2pPacket(codecs, frame, true, built, false));
    EXPECT_EQ(built, air);
    ASSERT_TRUE(BuildIl2pPacket(codecs, frame, false, built, false));
    EXPECT_EQ(built, Bytes(air.begin(), air.end() - kIl2pCrcBytes));
    // As sent: the same header but for the strong-code bit.
    ASSERT_TRUE(BuildIl2pPacket(codecs, frame, true, built));
    std::array<std::uint8_t, kIl2pHeaderData> sentHeader{}, draftHeader{};
    Il2pDescramble(built.data(), kIl2pHeaderData, sentHeader.data());
    Il2pDescramble(air.data(), kIl2pHeaderData, draftHeader.data());
    draftHeader[0] |= 0x80;
    EXPECT_EQ(sentHeader, draftHeader);
    Il2pDecoded sent;
    ASSERT_TRUE(DecodeIl2pPacket(codecs, built.data(), static_cast<int>(built.size()), sent));
    EXPECT_EQ(sent.frame, frame);

    Bytes rx = air;
    Il2pDecoded d;
    ASSERT_TRUE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d));
    EXPECT_EQ(d.frame, frame);
    EXPECT_TRUE(d.Crc);
    EXPECT_EQ(d.Corrected, 0);
    rx.assign(air.begin(), air.end() - kIl2pCrcBytes);
    ASSERT_TRUE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d));
    EXPECT_EQ(d.frame, frame);
    EXPECT_FALSE(d.Crc);
  }
}

// The I frame's CRC bytes 1D 5A 2B 38 (nibbles D A B 8) with bits turned
// over: one bit in a byte is corrected, two make another nibble and the CRC
// no longer matches, so the frame is only as sure as its RS blocks.
TEST_F(Il2pTest, TrailingCrcCorrectsOneBitAndRefusesMore) {
  struct Case {
    int byte;
    std::uint8_t flip;
    bool crcTaken;
    int corrected;
  };
  const Case cases[] = {
      {0, 0x00, true, 0}, {0, 0x01, true, 1}, {1, 0x40, true, 1}, {3, 0x80, true, 1},
      {2, 0x03, false, 0}, {3, 0x41, false, 0}, {0, 0x70, false, 0}, {1, 0x81, false, 0},
  };
  const Example& e = kExamples[2];
  const Frame frame = WithFcs(FromHex(e.ax25));
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << c.byte << " flip " << int{c.flip});
    Bytes rx = FromHex(e.il2p);
    rx[rx.size() - kIl2pCrcBytes + static_cast<std::size_t>(c.byte)] ^= c.flip;
    Il2pDecoded d;
    ASSERT_TRUE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d));
    EXPECT_EQ(d.frame, frame);
    EXPECT_EQ(d.Crc, c.crcTaken);
    EXPECT_EQ(d.Corrected, c.corrected);
  }
}

TEST_F(Il2pTest, CrcBytesAreTheHammingCodewordsOfItsNibbles) {
  EXPECT_EQ(Il2pCrcBytes(0xF0DB), (std::array<std::uint8_t, 4>{0x7F, 0x00, 0x1D, 0x2B}));
  std::uint16_t crc = 0;
  int fixed = 0;
  const std::uint8_t far[4] = {0x7F, 0x00, 0x1D, 0xAA};  // 0xAA: bit 7 and a non-codeword
  EXPECT_FALSE(Il2pReadCrc(far, crc, fixed));
}

TEST_F(Il2pTest, PayloadBlocksSplitAsTheFormatSays) {
  struct Case {
    int count, blocks, small, large, air;
  };
  const Case cases[] = {{0, 0, 0, 0, 0},     {1, 1, 1, 0, 17},       {239, 1, 239, 0, 255},
                        {240, 2, 120, 0, 272}, {241, 2, 120, 1, 273}, {1023, 5, 204, 3, 1103}};
  for (const Case& c : cases) {
    const Il2pLayout l = Il2pPayloadLayout(c.count);
    EXPECT_EQ(l.Blocks, c.blocks) << c.count;
    EXPECT_EQ(l.Small, c.small) << c.count;
    EXPECT_EQ(l.LargeCount, c.large) << c.count;
    EXPECT_EQ(Il2pPayloadAirBytes(c.count), c.air) << c.count;
  }
}

Bytes Address(const char* call, int ssid, bool high, bool last) {
  Bytes out;
  std::string c = call;
  c.resize(6, ' ');
  for (char ch : c) out.push_back(static_cast<std::uint8_t>(ch << 1));
  out.push_back(static_cast<std::uint8_t>((high ? 0x80 : 0) | 0x60 | (ssid << 1) | (last ? 1 : 0)));
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Bytes Info(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<std::uint8_t>(rng());
  return out;
}

// Whether a packet's header is the translated kind.
bool Translated(const Bytes& packet) {
  std::array<std::uint8_t, kIl2pHeaderData> h{};
  Il2pDescramble(packet.data(), kIl2pHeaderData, h.data());
  return (h[1] & 0x80) != 0;
}

TEST_F(Il2pTest, EveryFrameKindComesBackExact) {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  const Bytes rsp = Join({Address("N0CALL", 3, false, false), Address("W1AW", 0, true, true)});
  const Bytes digis = Join({Address("APRS", 0, true, false), Address("W1AW", 9, false, false),
                            Address("WIDE1", 1, true, false), Address("WIDE2", 2, false, true)});
  const Bytes lower = Join({Address("n0call", 0, true, false), Address("W1AW", 0, false, true)});
  struct Case {
    const char* what;
    Bytes frame;  // without FCS
    bool translated;
  };
  const std::vector<Case> cases = {
      {"SABM", Join({cmd, {0x3F}}), true},
      {"DISC", Join({cmd, {0x53}}), true},
      {"UA", Join({rsp, {0x73}}), true},
      {"DM", Join({rsp, {0x0F}}), true},
      {"FRMR", Join({rsp, {0x97, 0x01, 0x02, 0x03}}), true},
      {"SABM as a response", Join({rsp, {0x3F}}), false},
      {"UI command", Join({cmd, {0x03, 0xF0}, Info(40, 1)}), true},
      {"UI response", Join({rsp, {0x13, 0xCC}, Info(1, 2)}), true},
      {"XID", Join({cmd, {0xBF}, Info(23, 3)}), true},
      {"TEST response", Join({rsp, {0xE3}, Info(5, 4)}), true},
      {"RR command", Join({cmd, {0xB1}}), true},
      {"RNR response", Join({rsp, {0x45}}), true},
      {"REJ", Join({cmd, {0x19}}), true},
      {"SREJ", Join({rsp, {0x0D}}), true},
      {"I, empty", Join({cmd, {0x2A, 0xF0}}), true},
      {"I, 1023 bytes", Join({cmd, {0xFE, 0xF0}, Info(1023, 5)}), true},
      {"I, NET/ROM", Join({cmd, {0x10, 0xCF}, Info(100, 6)}), true},
      {"I as a response", Join({rsp, {0x10, 0xF0}, Info(10, 7)}), false},
      {"I, PID 0x22", Join({cmd, {0x10, 0x22}, Info(10, 8)}), false},
      {"SABME", Join({cmd, {0x7F}}), false},
      {"UI with digipeaters", Join({digis, {0x03, 0xF0}, Info(60, 9)}), false},
      {"UI, 1000 bytes with digipeaters", Join({digis, {0x03, 0xF0}, Info(1000 - 31, 10)}), false},
      {"lower-case callsign", Join({lower, {0x03, 0xF0}, Info(3, 11)}), false},
      {"reserved SSID bits clear",
       Join({Bytes{0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x06}, Address("W1AW", 0, false, true),
             {0x03, 0xF0}}),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Frame frame = WithFcs(c.frame);
    for (bool crc : {false, true}) {
      Bytes packet;
      ASSERT_TRUE(BuildIl2pPacket(codecs, frame, crc, packet));
      EXPECT_EQ(Translated(packet), c.translated);
      Il2pDecoded d;
      ASSERT_TRUE(DecodeIl2pPacket(codecs, packet.data(), static_cast<int>(packet.size()), d));
      EXPECT_EQ(d.frame, frame);
      EXPECT_EQ(d.Crc, crc);
    }
  }
}

TEST_F(Il2pTest, FramesTooLongAreNotSent) {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  Bytes packet;
  EXPECT_FALSE(BuildIl2pPacket(codecs, WithFcs(Join({cmd, {0x10, 0xF0}, Info(1024, 1)})), false,
                               packet));
  EXPECT_TRUE(packet.empty());
  const Bytes digis = Join({Address("APRS", 0, true, false), Address("W1AW", 9, false, true)});
  EXPECT_FALSE(BuildIl2pPacket(codecs, WithFcs(Join({digis, {0x03, 0x22}, Info(1023 - 15, 1)})),
                               false, packet));
}

// Byte errors anywhere, up to 8 per payload block and 1 in the header, are
// corrected and counted; one more in a block is refused.
TEST_F(Il2pTest, ByteErrorsAreCorrectedUpToTheCodesStrength) {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  const Frame frame = WithFcs(Join({cmd, {0x10, 0xF0}, Info(300, 12)}));  // 2 blocks of 150
  Bytes packet;
  ASSERT_TRUE(BuildIl2pPacket(codecs, frame, true, packet));
  std::mt19937 rng(7);
  for (int perBlock : {1, 8, 9}) {
    SCOPED_TRACE(perBlock);
    Bytes rx = packet;
    rx[3] ^= 0x5A;  // the header
    for (int b = 0; b < 2; ++b)
      for (int k = 0; k < perBlock; ++k)
        rx[static_cast<std::size_t>(kIl2pHeaderBytes + b * 166 + k * 17 + 2)] ^=
            static_cast<std::uint8_t>(1 + rng() % 255);
    Il2pDecoded d;
    const bool ok = DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d);
    EXPECT_EQ(ok, perBlock <= 8);
    if (ok) {
      EXPECT_EQ(d.frame, frame);
      EXPECT_EQ(d.Corrected, 1 + 2 * perBlock);
      EXPECT_TRUE(d.Crc);
    }
  }
}

// A frame of 100 information bytes: one payload block of 101 + 16 bytes.
Frame HundredByteFrame() {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  return WithFcs(Join({cmd, {0x10, 0xF0}, Info(100, 21)}));
}

// Bytes spoilt where their margins say they are unsure are erased and
// corrected beyond what errors alone reach, as far as the odds of a wrong
// word allow: 14 erased leave two check bytes, which pass a wrong word once
// in 65536, over 8 tries; the CRC (once in 65536 again) lets one error
// more be corrected with them. Erasing all 16 takes any word, which even
// the CRC does not make sure enough.
TEST_F(Il2pTest, UnsureBytesAreErasedAsFarAsTheCrcAllows) {
  struct Case {
    int spoilt;
    bool crc;
    bool decodes;
  };
  const Case kCases[] = {{8, false, true},  {10, false, true}, {12, false, true},
                         {14, false, false}, {14, true, true},  {15, true, true},
                         {15, false, false}, {16, true, false}};
  const Frame frame = HundredByteFrame();
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.spoilt << " spoilt, crc " << c.crc);
    Bytes rx;
    ASSERT_TRUE(BuildIl2pPacket(codecs, frame, c.crc, rx));
    std::vector<float> margin(rx.size(), 10.0f);
    for (int k = 0; k < c.spoilt; ++k) {
      const auto at = static_cast<std::size_t>(kIl2pHeaderBytes + 3 + 7 * k);
      rx[at] = static_cast<std::uint8_t>(~rx[at]);
      margin[at] = 0.1f;
    }
    Il2pDecoded d;
    Il2pDecodeOptions options;
    options.Slips = false;
    const bool ok = DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d,
                                     Il2pMargins{margin.data(), 1.0f}, options);
    EXPECT_EQ(ok, c.decodes);
    if (!ok) continue;
    EXPECT_EQ(d.frame, frame);
    EXPECT_EQ(d.Crc, c.crc);
    EXPECT_EQ(d.Erased, c.spoilt > 8);
    EXPECT_EQ(d.Corrected, c.spoilt);
  }
  // Without margins, errors alone.
  Bytes rx;
  ASSERT_TRUE(BuildIl2pPacket(codecs, frame, true, rx));
  for (int k = 0; k < 10; ++k) rx[static_cast<std::size_t>(kIl2pHeaderBytes + 3 + 7 * k)] ^= 0xFF;
  Il2pDecoded d;
  Il2pDecodeOptions options;
  options.Slips = false;
  EXPECT_FALSE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d, {}, options));
}

// The bits of a packet with one taken twice or one lost at `at`, and four
// idle bytes after it.
Bytes Slipped(const Bytes& packet, int at, bool extra) {
  std::vector<int> bits;
  for (std::uint8_t b : packet)
    for (int k = 7; k >= 0; --k) bits.push_back((b >> k) & 1);
  for (int i = 0; i < 32; ++i) bits.push_back(i & 1);
  if (extra)
    bits.insert(bits.begin() + at, bits[static_cast<std::size_t>(at)]);
  else
    bits.erase(bits.begin() + at);
  Bytes out(bits.size() / 8, 0);
  for (std::size_t i = 0; i < 8 * out.size(); ++i)
    if (bits[i]) out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | (0x80u >> (i % 8)));
  return out;
}

// A bit clock that took a bit twice or lost one shifts the rest of the
// packet: found block by block and undone, the trailing CRC with it.
TEST_F(Il2pTest, ASlippedBitClockIsUndone) {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  const Frame twoBlocks = WithFcs(Join({cmd, {0x10, 0xF0}, Info(300, 5)}));
  struct Case {
    int at;  // bit of the packet
    bool extra;
    bool crc;
  };
  const Case kCases[] = {{8 * (kIl2pHeaderBytes + 40) + 3, true, false},
                         {8 * (kIl2pHeaderBytes + 40) + 3, false, true},
                         {8 * (kIl2pHeaderBytes + 160) + 6, true, true},  // the last byte of block 1
                         {8 * (kIl2pHeaderBytes + 200), false, false}};   // in block 2
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "bit " << c.at << " extra " << c.extra << " crc " << c.crc);
    Bytes packet;
    ASSERT_TRUE(BuildIl2pPacket(codecs, twoBlocks, c.crc, packet));
    Bytes rx = Slipped(packet, c.at, c.extra);
    Il2pDecoded d;
    ASSERT_TRUE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d));
    EXPECT_EQ(d.frame, twoBlocks);
    EXPECT_EQ(d.Crc, c.crc);
    EXPECT_TRUE(d.Erased);
    rx = Slipped(packet, c.at, c.extra);
    Il2pDecodeOptions options;
    options.Slips = false;
    EXPECT_FALSE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d, {}, options));
  }
}

// A frame whose odds of being wrong pass the bound is refused unless its
// CRC came and matched; the odds of a word out of reach landing within a
// few bytes of a codeword.
TEST_F(Il2pTest, FramesBeyondTheOddsBoundNeedTheCrc) {
  EXPECT_DOUBLE_EQ(Il2pStrayOdds(15, 2, 0, 1), (1.0 + 15 * 255) / 65536.0);
  EXPECT_DOUBLE_EQ(Il2pStrayOdds(117, 16, 14, 0), 1.0 / 65536.0);
  const Frame frame = HundredByteFrame();
  for (bool crc : {false, true}) {
    Bytes rx;
    ASSERT_TRUE(BuildIl2pPacket(codecs, frame, crc, rx));
    for (int k = 0; k < 8; ++k) rx[static_cast<std::size_t>(kIl2pHeaderBytes + 3 + 7 * k)] ^= 0x81;
    Il2pDecodeOptions options;
    options.MaxWrongOdds = 1e-10;  // 8 errors in 117 bytes: 9e-9
    Il2pDecoded d;
    EXPECT_EQ(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d, {}, options), crc);
    if (crc) {
      EXPECT_EQ(d.frame, frame);
      EXPECT_GT(d.WrongOdds, 0.0);
      EXPECT_LT(d.WrongOdds, 1e-10);
    }
  }
}

// Two header bytes each one bit off lie one byte from another header
// codeword: the decoder takes that one, with other callsigns. Where bits go
// wrong one at a time (AFSK) the header sent is the likelier, and the frame
// must not be handed on as the other.
TEST_F(Il2pTest, AHeaderMendedIntoOtherCallsignsIsRefused) {
  std::string text = "il2p 249 ";
  while (text.size() < 100) text += static_cast<char>('a' + (text.size() * 7 + 249) % 26);
  const Bytes info(text.begin(), text.end());
  const Frame frame =
      WithFcs(Join({FromHex("82 a0 a8 ae 60 62 60 9c 60 86 82 98 98 ef 03 f0"), info, {'\n'}}));
  Bytes rx;
  ASSERT_TRUE(BuildIl2pPacket(codecs, frame, false, rx));
  // The header as a peer sends this frame (its control bits differ from ours).
  const Bytes peer = FromHex("e0 00 73 79 7b 95 73 90 a1 ab 4d d7 95 ad 4f");
  std::copy(peer.begin(), peer.end(), rx.begin());
  Il2pDecoded d;
  Bytes clean = rx;
  ASSERT_TRUE(DecodeIl2pPacket(codecs, clean.data(), static_cast<int>(clean.size()), d));
  EXPECT_EQ(d.frame, frame);
  rx[11] ^= 0x02;
  rx[13] ^= 0x04;
  // The spoilt bytes look sure; the one between them, which came right, does not.
  std::vector<float> margin(rx.size(), 12.0f);
  margin[12] = 0.0f;
  Il2pDecodeOptions options;
  options.SingleBitErrors = true;
  EXPECT_FALSE(DecodeIl2pPacket(codecs, rx.data(), static_cast<int>(rx.size()), d,
                                {margin.data(), 1.0f}, options))
      << "odds " << d.WrongOdds;
}

void FeedByte(const Il2pCodecs& codecs, Il2pReceiver& rx, std::uint8_t byte, bool invert,
              std::vector<Bytes>& got) {
  for (int k = 7; k >= 0; --k) {
    const int bit = ((byte >> k) & 1) ^ (invert ? 1 : 0);
    if (Il2pReceiveBit(codecs, rx, bit) == Il2pEvent::kPacket)
      got.emplace_back(rx.Buf.begin(), rx.Buf.begin() + rx.Have);
  }
}

void FeedPacket(const Il2pCodecs& codecs, Il2pReceiver& rx, const Bytes& packet, bool invert,
                std::vector<Bytes>& got, std::uint32_t syncError = 0) {
  const std::uint32_t sync = kIl2pSync ^ syncError;
  for (int i = 2; i >= 0; --i)
    FeedByte(codecs, rx, static_cast<std::uint8_t>(sync >> (8 * i)), invert, got);
  for (std::uint8_t b : packet) FeedByte(codecs, rx, b, invert, got);
}

// Packets in both polarities, back to back without the CRC and with it,
// one with a wrong sync bit, each arriving once and decoding.
TEST_F(Il2pTest, ReceiverFindsPacketsInBothPolarities) {
  const Bytes cmd = Join({Address("N0CALL", 3, true, false), Address("W1AW", 0, false, true)});
  std::vector<Frame> frames;
  for (std::size_t n : {0, 1, 100, 239, 600}) frames.push_back(WithFcs(Join({cmd, {0x10, 0xF0}, Info(n, 3)})));
  for (bool invert : {false, true})
    for (bool crc : {false, true}) {
      SCOPED_TRACE(testing::Message() << "inverted " << invert << " crc " << crc);
      Il2pReceiver rx;
      std::vector<Bytes> got;
      for (int i = 0; i < 8; ++i) FeedByte(codecs, rx, 0x55, invert, got);
      for (std::size_t i = 0; i < frames.size(); ++i) {
        Bytes packet;
        ASSERT_TRUE(BuildIl2pPacket(codecs, frames[i], crc, packet));
        FeedPacket(codecs, rx, packet, invert, got, i == 2 ? 0x000400u : 0u);
      }
      for (int i = 0; i < 4; ++i) FeedByte(codecs, rx, 0x55, invert, got);
      ASSERT_EQ(got.size(), frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) {
        Il2pDecoded d;
        ASSERT_TRUE(DecodeIl2pPacket(codecs, got[i].data(), static_cast<int>(got[i].size()), d));
        EXPECT_EQ(d.frame, frames[i]);
        EXPECT_EQ(d.Crc, crc);
      }
    }
}

TEST_F(Il2pTest, ReceiverDropsSyncWithABadHeader) {
  Il2pReceiver rx;
  std::vector<Bytes> got;
  FeedPacket(codecs, rx, Info(200, 4), false, got);
  EXPECT_TRUE(got.empty());
  EXPECT_EQ(rx.At, Il2pReceiver::kSearch);
}

}  // namespace
}  // namespace tw
