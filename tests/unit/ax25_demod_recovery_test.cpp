// Bit recovery: retries of failed candidates guided by the decisions'
// margins, the well-formedness check, noise, and the receiver without it.
#include "modem/ax25_demod_recovery.h"

#include <gtest/gtest.h>

#include <bit>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "modem/ax25_demod_internal.h"
#include "modem/ax25_mod.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::FakePlatform;
using test::FrameRecorder;
using test::MakeModemStation;
using test::UiFrame;

// Data bits of HDLC pieces, first bit first.
using Bits = std::vector<std::uint8_t>;

void AppendByte(Bits& out, std::uint8_t byte) {
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<std::uint8_t>((byte >> k) & 1));
}

void AppendFlags(Bits& out, int n) {
  for (int i = 0; i < n; ++i) AppendByte(out, 0x7E);
}

// The bytes with a zero stuffed after every five ones.
void AppendStuffed(Bits& out, const Frame& frame) {
  int ones = 0;
  for (std::uint8_t byte : frame)
    for (int k = 0; k < 8; ++k) {
      const int b = (byte >> k) & 1;
      out.push_back(static_cast<std::uint8_t>(b));
      ones = b ? ones + 1 : 0;
      if (ones == 5) {
        out.push_back(0);
        ones = 0;
      }
    }
}

// The raw decisions that descramble (1 + x^12 + x^17) into these bits.
Bits Scrambled(const Bits& plain) {
  Bits raw(plain.size());
  for (std::size_t n = 0; n < plain.size(); ++n) {
    const int s12 = n >= 12 ? raw[n - 12] : 0;
    const int s17 = n >= 17 ? raw[n - 17] : 0;
    raw[n] = static_cast<std::uint8_t>(plain[n] ^ s12 ^ s17);
  }
  return raw;
}

// The raw decisions a detector makes for a frame sent cleanly: flags, the
// stuffed frame, flags.
std::vector<std::uint8_t> RawDecisions(const Frame& frame) {
  Bits plain;
  AppendFlags(plain, 6);
  AppendStuffed(plain, frame);
  AppendFlags(plain, 3);
  return Scrambled(plain);
}

// Where the frame's first bit sits in RawDecisions.
constexpr int kFrameStart = 48;

struct Receiver {
  FakePlatform fake;
  std::unique_ptr<Station> st;
  FrameRecorder rec;
  explicit Receiver(bool recovery) {
    st = MakeModemStation(fake, [recovery](Settings& s) { s.BitRecovery[1] = recovery ? 1 : 0; });
    rec.Attach(*st);
  }
  // Decisions through receiver 0's variant-0 pipeline, then the block's delivery.
  void Feed(const std::vector<std::uint8_t>& bits, const std::vector<float>& margins) {
    if (RecoveryOn(st->modem, 1))
      ProcessBitsRecovering(st->modem, false, 1, 0, 0, bits.data(), margins.data(),
                            static_cast<int>(bits.size()));
    else
      ProcessBits(st->modem, false, 1, 0, 0, bits.data(), static_cast<int>(bits.size()));
    DeliverFrames(*st, 1);
  }
};

struct FlipCase {
  const char* name;
  std::vector<int> flipped;  // raw decisions made wrong, from the frame's start
  std::vector<int> weak;     // decisions with a small margin
  bool recovery;
  bool recovered;
};

void PrintTo(const FlipCase& c, std::ostream* os) { *os << c.name; }

class Flips : public ::testing::TestWithParam<FlipCase> {};

TEST_P(Flips, RecoveredOnlyWhereTheDetectorWasUnsure) {
  const FlipCase& c = GetParam();
  const Frame sent = UiFrame("APTW01,N0CALL-7", "recovery of a frame with a wrong decision");
  std::vector<std::uint8_t> bits = RawDecisions(sent);
  std::vector<float> margins(bits.size(), 1.0f);
  for (int i : c.flipped) bits[static_cast<std::size_t>(kFrameStart + i)] ^= 1;
  for (int i : c.weak) margins[static_cast<std::size_t>(kFrameStart + i)] = 0.02f;
  Receiver r(c.recovery);
  r.Feed(bits, margins);
  if (!c.recovered) {
    EXPECT_TRUE(r.rec.frames.empty());
    EXPECT_EQ(r.st->demod.Channel(1).Collector->FramesRecovered, 0u);
    return;
  }
  ASSERT_EQ(r.rec.frames.size(), 1u);
  EXPECT_EQ(r.rec.frames[0].frame, sent);
  EXPECT_TRUE(r.rec.frames[0].recovered);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->FramesDelivered, 1u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->FramesRecovered, 1u);
}

std::vector<int> ManyWeak() {
  // More weak (but right) decisions than the retries draw from.
  std::vector<int> w;
  for (int i = 0; i < 4 * kWeakestDecisions; ++i) w.push_back(21 + 3 * i);
  return w;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Flips,
    ::testing::Values(
        FlipCase{"one flip at the weakest decision", {200}, {200}, true, true},
        FlipCase{"one flip among a few weak ones", {333}, {90, 333, 410, 12}, true, true},
        // The confident one makes the pair as unlikely as a confident flip.
        FlipCase{"two adjacent flips, one weak", {150, 151}, {151}, true, false},
        FlipCase{"two adjacent flips, both weak", {150, 151}, {150, 151}, true, true},
        FlipCase{"two flips apart, both weak", {60, 300}, {60, 300}, true, true},
        FlipCase{"a flip in the address field", {30}, {30}, true, true},
        FlipCase{"a flip spoiling the FCS", {446}, {446}, true, true},
        FlipCase{"one flip at a confident decision", {200}, ManyWeak(), true, false},
        FlipCase{"one flip at the weakest decision, recovery off", {200}, {200}, false, false},
        FlipCase{"three flips apart", {60, 200, 300}, {60, 200, 300}, true, true},
        FlipCase{"four flips apart", {60, 200, 300, 400}, {60, 200, 300, 400}, true, false}));

TEST(Recovery, WrongCorrectionIsRefusedByItsOdds) {
  // The decisions of a frame never sent, with three of them made wrong:
  // flipping those three back gives a frame that passes its FCS and is
  // well-formed AX.25, a wrong frame. They are weak, and three right
  // decisions are weaker still. The event's budget goes to cheaper
  // corrections; a search wide enough to find the three flips finds the
  // frame and refuses it, as the weak decisions left make a wrong frame
  // that passes too likely; only with the bound lifted is it delivered.
  // The same decisions with one wrong flip at the weakest decision are
  // recovered.
  const Frame unsent = UiFrame("APTW01,N0CALL-7", "a frame nobody sent, three flips away");
  const std::vector<int> wrong = {40, 170, 300};
  std::vector<std::uint8_t> bits = RawDecisions(unsent);
  std::vector<float> margins(bits.size(), 1.0f);
  for (int i : wrong) {
    bits[static_cast<std::size_t>(kFrameStart + i)] ^= 1;
    margins[static_cast<std::size_t>(kFrameStart + i)] = 0.05f;
  }
  for (int k = 0; k < 3; ++k)
    margins[static_cast<std::size_t>(kFrameStart + 60 + 25 * k)] = 0.01f + 0.001f * k;
  Receiver r(true);
  r.st->demod.Channel(1).Collector->Recovery.Budget = 12;
  r.Feed(bits, margins);
  EXPECT_TRUE(r.rec.frames.empty());
  EXPECT_EQ(r.st->demod.Channel(1).Collector->FramesRecovered, 0u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Events, 1u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Retries, 12u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Untrusted, 0u);

  auto wide = [&](double maxOdds) {
    auto w = std::make_unique<Receiver>(true);
    w->st->demod.Channel(1).Collector->Recovery.Budget = 120;
    w->st->demod.Channel(1).Collector->Recovery.MaxCost = 1e9f;
    w->st->demod.Channel(1).Collector->Recovery.MaxWrongOdds = maxOdds;
    w->Feed(bits, margins);
    return w;
  };
  const auto refused = wide(kMaxWrongOdds);
  EXPECT_TRUE(refused->rec.frames.empty());
  EXPECT_EQ(refused->st->demod.Channel(1).Collector->Recovery.Untrusted, 1u);
  const auto unbounded = wide(1e9);
  ASSERT_EQ(unbounded->rec.frames.size(), 1u);
  EXPECT_EQ(unbounded->rec.frames[0].frame, unsent);

  std::vector<std::uint8_t> one = RawDecisions(unsent);
  one[kFrameStart + 260] ^= 1;
  margins[kFrameStart + 260] = 0.002f;
  Receiver near(true);
  near.Feed(one, margins);
  ASSERT_EQ(near.rec.frames.size(), 1u);
  EXPECT_EQ(near.rec.frames[0].frame, unsent);
  EXPECT_TRUE(near.rec.frames[0].recovered);
}

TEST(Recovery, FrameTooUnsureIsNotHandedOn) {
  // A frame that passes its FCS with forty weak decisions: right as sent,
  // but as likely as not a wrong frame that passed by chance would look
  // the same. Kept decisions (recovery on) drop it; without them it is
  // delivered as before.
  const Frame sent = UiFrame("APTW01,N0CALL", "passes its check, barely trusted");
  const std::vector<std::uint8_t> bits = RawDecisions(sent);
  std::vector<float> margins(bits.size(), 1.0f);
  for (int k = 0; k < 40; ++k) margins[static_cast<std::size_t>(kFrameStart + 5 + 7 * k)] = 0.05f;
  Receiver on(true);
  on.Feed(bits, margins);
  EXPECT_TRUE(on.rec.frames.empty());
  EXPECT_EQ(on.st->demod.Channel(1).Collector->Recovery.Untrusted, 1u);
  Receiver off(false);
  off.Feed(bits, margins);
  ASSERT_EQ(off.rec.frames.size(), 1u);
  EXPECT_EQ(off.rec.frames[0].frame, sent);
}

// Data bits of pieces of a stream.
Bits Flags(int n) {
  Bits b;
  AppendFlags(b, n);
  return b;
}

Bits ByteBits(std::initializer_list<std::uint8_t> bytes) {
  Bits b;
  for (std::uint8_t v : bytes) AppendByte(b, v);
  return b;
}

Bits Stuffed(const Frame& f) {
  Bits b;
  AppendStuffed(b, f);
  return b;
}

Bits Joined(std::initializer_list<Bits> parts) {
  Bits b;
  for (const Bits& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

// How a frame sits among the bits around it: `before`, its opening flag,
// the frame, its closing flag (whose fourth raw decision gets margin
// `flagMargin`), `after`.
struct BoundaryCase {
  const char* name;
  Bits before;
  Bits after;
  float flagMargin;
  bool delivered;  // with recovery on (without it, always)
};

void PrintTo(const BoundaryCase& c, std::ostream* os) { *os << c.name; }

class Boundaries : public ::testing::TestWithParam<BoundaryCase> {};

const Frame kOther = UiFrame("APTW01,N0CALL-2", "the frame before");
// What a flag made by a wrong decision inside a frame has beside it: the
// rest of that frame.
const Frame kMore{'m', 'o', 'r', 'e', ' ', 'o', 'f', ' ', 'i', 't'};

TEST_P(Boundaries, FrameCutByAFalseFlagIsNotHandedOn) {
  const BoundaryCase& c = GetParam();
  const Frame sent = UiFrame("APTW01,N0CALL-7", "a frame and what is around it");
  const Bits plain = Joined({c.before, Flags(1), Stuffed(sent), Flags(1), c.after});
  const Bits raw = Scrambled(plain);
  std::vector<float> margins(raw.size(), 1.0f);
  const std::size_t at = c.before.size() + 8 + Stuffed(sent).size() + 3;
  margins[at] = c.flagMargin;
  for (bool recovery : {true, false}) {
    Receiver r(recovery);
    r.Feed(raw, margins);
    std::vector<Frame> got;
    for (const DeliveredFrame& f : r.rec.frames)
      if (f.frame != kOther) got.push_back(f.frame);
    if (!recovery || c.delivered) {
      ASSERT_EQ(got.size(), 1u) << (recovery ? "recovery on" : "recovery off");
      EXPECT_EQ(got[0], sent);
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Boundaries,
    ::testing::Values(
        BoundaryCase{"between flags", Flags(3), Flags(2), 1.0f, true},
        BoundaryCase{"between flags, a weak closing flag", Flags(3), Flags(2), 0.02f, true},
        BoundaryCase{"between idle zeros", ByteBits({0, 0, 0, 0}), ByteBits({0, 0, 0, 0}), 0.02f, true},
        BoundaryCase{"more data after a weak closing flag", Flags(3),
                     Joined({Stuffed(kMore), Flags(3)}), 0.02f, false},
        BoundaryCase{"more data after a sure closing flag", Flags(3),
                     Joined({Stuffed(kMore), Flags(3)}), 1.0f, true},
        BoundaryCase{"data before the opening flag", Joined({Flags(4), Stuffed(kMore)}), Flags(2),
                     1.0f, false},
        BoundaryCase{"a wrong bit in the flag before the opening one",
                     Joined({Flags(3), ByteBits({0x7A})}), Flags(2), 1.0f, true},
        BoundaryCase{"opening flag shared with a frame that passed",
                     Joined({Flags(4), Stuffed(kOther)}), Flags(2), 1.0f, true}));

// An AFSK receiver's deframer (no scrambler), receiver 0's variant 0.
struct PlainReceiver {
  FakePlatform fake;
  std::unique_ptr<Station> st;
  FrameRecorder rec;
  explicit PlainReceiver(bool recovery) {
    st = MakeModemStation(fake, [recovery](Settings& s) {
      ApplyModemPreset(s, 1, kModemAfsk1200);
      s.BitRecovery[1] = recovery ? 1 : 0;
    });
    rec.Attach(*st);
  }
  void Feed(int receiver, const Bits& bits, const std::vector<float>& margins) {
    ProcessPlainBits(st->modem, false, 1, receiver, 0, bits.data(), margins.data(),
                     static_cast<int>(bits.size()));
  }
};

// The same frames for AFSK's data bits, and where its clock may slip a
// bit in the preamble while it settles.
class PlainBoundaries : public ::testing::TestWithParam<BoundaryCase> {};

TEST_P(PlainBoundaries, FrameAfterASpoiledPreambleIsHandedOnAsWithoutRecovery) {
  const BoundaryCase& c = GetParam();
  const Frame sent = UiFrame("APTW01,N0CALL-7", "a frame and what is around it");
  const Bits bits = Joined({c.before, Flags(1), Stuffed(sent), Flags(1), c.after});
  const std::vector<float> margins(bits.size(), 1.0f);
  for (bool recovery : {true, false}) {
    PlainReceiver r(recovery);
    r.Feed(0, bits, margins);
    DeliverFrames(*r.st, 1);
    if (!recovery || c.delivered) {
      ASSERT_EQ(r.rec.frames.size(), 1u) << (recovery ? "recovery on" : "recovery off");
      EXPECT_EQ(r.rec.frames[0].frame, sent);
    } else {
      EXPECT_TRUE(r.rec.frames.empty());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainBoundaries,
    ::testing::Values(
        BoundaryCase{"between flags", Flags(3), Flags(2), 1.0f, true},
        BoundaryCase{"a bit slipped into the flags before the opening one",
                     Joined({Flags(3), Bits{1}}), Flags(2), 1.0f, true},
        BoundaryCase{"a bit slipped out of the flag before the opening one",
                     Joined({Flags(3), Bits{0, 1, 1, 1, 1, 1, 1}}), Flags(2), 1.0f, true},
        BoundaryCase{"three spoiled bytes after the preamble",
                     Joined({Flags(3), ByteBits({0x5A, 0xA5, 0x3C})}), Flags(2), 1.0f, true},
        BoundaryCase{"data before the opening flag", Joined({Flags(4), Stuffed(kMore)}), Flags(2),
                     1.0f, false}));

TEST(PlainDeframer, BitsThatMakeNoWholeOctetsAreNoFrame) {
  // The frame's bytes pass their check, but a bit more comes before the
  // closing flag: not an HDLC frame, with or without recovery.
  const Frame sent = UiFrame("APTW01,N0CALL-7", "one bit too many");
  const Bits bits = Joined({Flags(3), Stuffed(sent), Bits{0}, Flags(3)});
  const std::vector<float> margins(bits.size(), 1.0f);
  for (bool recovery : {true, false}) {
    PlainReceiver r(recovery);
    r.Feed(0, bits, margins);
    DeliverFrames(*r.st, 1);
    DeliverFrames(*r.st, 1);
    EXPECT_TRUE(r.rec.frames.empty()) << (recovery ? "recovery on" : "recovery off");
  }
}

// On AFSK every frame found within one transmission's span is a copy of
// one frame: three detectors find F, a fourth a different frame passing its
// check `blocksLater` blocks on (or the same F again). Only F is handed on,
// once, unless the other comes a whole frame later.
struct CopyCase {
  const char* name;
  bool same;  // the fourth finds F itself
  int blocksLater;
  bool delivered;
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.name; }

class TransmissionCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(TransmissionCopies, OnlyTheFrameMostDetectorsFoundIsHandedOnOnce) {
  const CopyCase& c = GetParam();
  const Frame f = UiFrame("APTW01,N0CALL-7", "the frame sent");
  const Frame g = c.same ? f : UiFrame("APTW01,N0CALL-7", "the frame spoilt");
  const Bits bitsF = Joined({Flags(4), Stuffed(f), Flags(4)});
  const Bits bitsG = Joined({Flags(4), Stuffed(g), Flags(4)});
  for (bool recovery : {false, true}) {
    PlainReceiver r(recovery);
    // The odd one runs first in the block.
    if (c.blocksLater == 0) r.Feed(3, bitsG, std::vector<float>(bitsG.size(), 1.0f));
    for (int det = 0; det < 3; ++det) r.Feed(det, bitsF, std::vector<float>(bitsF.size(), 1.0f));
    DeliverFrames(*r.st, 1);
    for (int b = 1; b < c.blocksLater; ++b) DeliverFrames(*r.st, 1);
    if (c.blocksLater > 0) r.Feed(3, bitsG, std::vector<float>(bitsG.size(), 1.0f));
    DeliverFrames(*r.st, 1);
    DeliverFrames(*r.st, 1);
    std::vector<Frame> got;
    for (const DeliveredFrame& d : r.rec.frames) got.push_back(d.frame);
    std::vector<Frame> want{f};
    if (c.delivered) want.push_back(g);
    EXPECT_EQ(got, want) << (recovery ? "recovery on" : "recovery off");
  }
}

// At 48 kHz a block is 12.8 bits of AFSK-1200; the shortest frame 136.
INSTANTIATE_TEST_SUITE_P(
    Cases, TransmissionCopies,
    ::testing::Values(CopyCase{"another frame in the same block", false, 0, false},
                      CopyCase{"another frame in the next block", false, 1, false},
                      CopyCase{"the same frame three blocks on", true, 3, false},
                      CopyCase{"another frame a whole frame later", false, 12, true},
                      CopyCase{"the same frame a whole frame later", true, 12, true}));

// A frame found by one detector, and another detector's copy of it with a
// bit slipped in (its clock took one bit twice) and weak decisions around:
// `blocksLater` blocks after the frame was found, the copy is retried only
// once no copy of that transmission could still come.
struct SlipCase {
  const char* name;
  int blocksLater;
  bool retried;
};

void PrintTo(const SlipCase& c, std::ostream* os) { *os << c.name; }

class SlippedCopy : public ::testing::TestWithParam<SlipCase> {};

TEST_P(SlippedCopy, IsNotRetriedWhileItsFrameIsFresh) {
  const SlipCase& c = GetParam();
  const Frame sent = UiFrame("APTW01,N0CALL-7", "one transmission, two detectors, one slip");
  const Bits bits = Joined({Flags(6), Stuffed(sent), Flags(4)});
  const std::vector<float> sure(bits.size(), 1.0f);
  Bits slipped = bits;
  const std::size_t at = 48 + 200;
  slipped.insert(slipped.begin() + static_cast<long>(at), slipped[at]);
  std::vector<float> margins(slipped.size(), 1.0f);
  for (std::size_t k = 0; k < 6; ++k) margins[at - 40 + 17 * k] = 0.05f;
  PlainReceiver r(true);
  r.Feed(0, bits, sure);
  DeliverFrames(*r.st, 1);
  for (int b = 0; b < c.blocksLater; ++b) DeliverFrames(*r.st, 1);
  r.Feed(1, slipped, margins);
  DeliverFrames(*r.st, 1);
  DeliverFrames(*r.st, 1);
  ASSERT_EQ(r.rec.frames.size(), 1u);
  EXPECT_EQ(r.rec.frames[0].frame, sent);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Candidates, 1u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Events, c.retried ? 1u : 0u);
}

// At 48 kHz a block is 12.8 bits of AFSK-1200; the shortest frame 136.
INSTANTIATE_TEST_SUITE_P(
    Cases, SlippedCopy,
    ::testing::Values(SlipCase{"in the same block", 0, false},
                      SlipCase{"in the next block", 1, false},
                      SlipCase{"three blocks on", 3, false},
                      SlipCase{"a whole frame later", 12, true}));

TEST(Recovery, OneBudgetForAllDetectorsOfATransmission) {
  // Three detectors close the same frame in one block, each with its own
  // confident wrong decision and ten weak right ones: one event, and no
  // more retries than its budget over all three.
  const Frame sent = UiFrame("APTW01,N0CALL", "heard by three detectors");
  Receiver r(true);
  r.st->demod.Channel(1).Collector->Recovery.Budget = 12;
  for (int det = 0; det < 3; ++det) {
    std::vector<std::uint8_t> bits = RawDecisions(sent);
    std::vector<float> margins(bits.size(), 1.0f);
    bits[static_cast<std::size_t>(kFrameStart + 100 + 50 * det)] ^= 1;
    for (int k = 0; k < 10; ++k) margins[static_cast<std::size_t>(kFrameStart + 7 + 13 * k)] = 0.05f;
    ProcessBitsRecovering(r.st->modem, false, 1, det, 0, bits.data(), margins.data(),
                          static_cast<int>(bits.size()));
  }
  DeliverFrames(*r.st, 1);
  EXPECT_TRUE(r.rec.frames.empty());
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Candidates, 3u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Events, 1u);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->Recovery.Retries, 12u);
}

TEST(Recovery, CandidateThatOnlyPassesAsNonAx25IsDropped) {
  // PID 0x55 is none the receive path takes as AX.25: the flip back passes
  // the FCS, and the frame still is not recovered; sent cleanly it is
  // delivered as any checked frame is.
  const Frame sent = BuildFrame(std::string("not an AX.25 layer 3"), "APTW01,N0CALL", 0x55, 0, 0,
                                kClassU, kTypeUI, 0, 1);
  std::vector<std::uint8_t> bits = RawDecisions(sent);
  std::vector<float> margins(bits.size(), 1.0f);
  margins[kFrameStart + 100] = 0.01f;
  Receiver clean(true);
  clean.Feed(bits, margins);
  ASSERT_EQ(clean.rec.frames.size(), 1u);
  EXPECT_FALSE(clean.rec.frames[0].recovered);

  bits[kFrameStart + 100] ^= 1;
  Receiver r(true);
  r.Feed(bits, margins);
  EXPECT_TRUE(r.rec.frames.empty());
  EXPECT_GE(r.st->demod.Channel(1).Collector->Recovery.Retries, 1u);  // it was retried, and refused
}

TEST(Recovery, FrameFoundCleanlyToo) {
  // One detector recovers the frame, another decodes it cleanly in the
  // same block: delivered once, not counted as recovered.
  const Frame sent = UiFrame("APTW01,N0CALL", "found twice");
  std::vector<std::uint8_t> bits = RawDecisions(sent);
  std::vector<float> margins(bits.size(), 1.0f);
  margins[kFrameStart + 80] = 0.01f;
  std::vector<std::uint8_t> bad = bits;
  bad[kFrameStart + 80] ^= 1;
  Receiver r(true);
  const int n = static_cast<int>(bits.size());
  ProcessBitsRecovering(r.st->modem, false, 1, 1, 0, bad.data(), margins.data(), n);
  ProcessBitsRecovering(r.st->modem, false, 1, 0, 0, bits.data(), margins.data(), n);
  DeliverFrames(*r.st, 1);
  ASSERT_EQ(r.rec.frames.size(), 1u);
  EXPECT_EQ(r.rec.frames[0].frame, sent);
  EXPECT_FALSE(r.rec.frames[0].recovered);
  EXPECT_EQ(r.st->demod.Channel(1).Collector->FramesRecovered, 0u);
}

Frame WithFcs(Bytes body) {
  const std::uint16_t fcs = ComputeFcs(body, body.size());
  body.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  body.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return Frame(body.begin(), body.end());
}

// An address field from a path, then these bytes, then the FCS.
Frame Built(const std::string& path, Bytes rest) {
  Bytes b = EncodeAddress(path, 1);
  b.insert(b.end(), rest.begin(), rest.end());
  return WithFcs(b);
}

struct FormCase {
  const char* name;
  Frame frame;
  bool wellFormed;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class Form : public ::testing::TestWithParam<FormCase> {};

TEST_P(Form, WellFormedAx25) {
  EXPECT_EQ(IsWellFormedAx25(GetParam().frame), GetParam().wellFormed);
}

Frame Tweaked(Frame f, std::size_t at, std::uint8_t value) {
  f[at] = value;
  Bytes body(f.begin(), f.end() - 2);
  return WithFcs(body);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Form,
    ::testing::Values(
        FormCase{"UI", UiFrame("APTW01,N0CALL-7", "hello"), true},
        FormCase{"UI via digipeaters", UiFrame("APTW01,N0CALL,WIDE1-1,WIDE2-2", "x"), true},
        FormCase{"I frame", Built("N0CALL,KB1XYZ", {0x22, 0xF0, 'h', 'i'}), true},
        FormCase{"RR", Built("N0CALL,KB1XYZ", {0x41}), true},
        FormCase{"SABM", Built("N0CALL,KB1XYZ", {0x3F}), true},
        FormCase{"UI without info", Built("N0CALL,KB1XYZ", {0x03, 0xF0}), true},
        FormCase{"SABM with info", Built("N0CALL,KB1XYZ", {0x3F, 0xF0, 'x'}), false},
        FormCase{"RR with info", Built("N0CALL,KB1XYZ", {0x41, 'x'}), false},
        FormCase{"unknown U control", Built("N0CALL,KB1XYZ", {0x07}), false},
        FormCase{"UI without PID", Built("N0CALL,KB1XYZ", {0x03}), false},
        FormCase{"UI with unknown PID", Built("N0CALL,KB1XYZ", {0x03, 0x55, 'x'}), false},
        FormCase{"info of 257 bytes", UiFrame("APTW01,N0CALL", std::string(257, 'a')), false},
        FormCase{"info of 256 bytes", UiFrame("APTW01,N0CALL", std::string(256, 'a')), true},
        FormCase{"lower-case callsign", Tweaked(UiFrame("APTW01,N0CALL", "x"), 8, 'o' << 1),
                 false},
        FormCase{"space inside a callsign", Tweaked(UiFrame("APTW01,N0CALL", "x"), 8, ' ' << 1),
                 false},
        FormCase{"odd callsign byte", Tweaked(UiFrame("APTW01,N0CALL", "x"), 2, ('T' << 1) | 1),
                 false},
        FormCase{"address ends after one", Tweaked(UiFrame("APTW01,N0CALL", "x"), 6, 0xE1),
                 false},
        FormCase{"address never ends",
                 Tweaked(UiFrame("APTW01,N0CALL", std::string(80, 'A')), 13, 0x60), false},
        FormCase{"too short", WithFcs(Bytes(14, 'A' << 1)), false}));

// A delivered frame with the block it came in.
struct BlockFrame {
  std::size_t block;
  DeliveredFrame f;
};

TEST(Recovery, NoiseAloneGivesNoFrame) {
  // A minute of noise through a pair and all variants (9 detectors),
  // recovery on: no AX.25 frame and nothing recovered (now and then a
  // non-AX.25 one passes its FCS by chance, as without recovery). Ten
  // minutes through the full layout are measured by fer_bench.
  FakePlatform fake;
  auto st = MakeModemStation(fake, [](Settings& s) {
    s.NRRcvrPairs[1] = 1;
    s.PreEmphasisAll[1] = true;
    s.BitRecovery[1] = 1;
  });
  FrameRecorder rec;
  rec.Attach(*st);
  std::vector<float> noise(48000 * 60, 0.0f);
  AddWhiteNoise(noise, 3000.0, 77);
  test::ReceiveSamples(*st, 1, noise);
  for (const DeliveredFrame& f : rec.frames) EXPECT_FALSE(IsWellFormedAx25(f.frame));
  EXPECT_EQ(st->demod.Channel(1).Collector->FramesRecovered, 0u);
}

struct OffCase {
  int pairs;
  bool all;
};

void PrintTo(const OffCase& c, std::ostream* os) {
  *os << c.pairs << " pairs" << (c.all ? ", all variants" : "");
}

class OffPath : public ::testing::TestWithParam<OffCase> {};

std::uint64_t StateHash(const Station& st, int pairs) {
  // FNV-1a over every detector's registers, timing, branches and energies.
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      h ^= (v >> (8 * k)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  auto mixf = [&mix](float f) { mix(std::bit_cast<std::uint32_t>(f)); };
  Modem& modem = const_cast<Station&>(st).modem;
  FrameCollector& fc = CollectorOf(modem, 1);
  for (int v = 0; v < kEmphasisVariants; ++v)
    for (int r = 0; r <= 2 * pairs; ++r) {
      const TDetector& d = VeltaOf(modem, 1).Detector(v, r);
      const DeframerLane& lane = fc.Lane(v, r);
      mix(lane.ScramblerReg);
      mix(lane.HdlcReg | lane.ByteAcc << 8 | lane.OnesCount << 16 | lane.BitCount << 24);
      mix(lane.InFrame | d.SymPos << 8);
      mix(d.PeakPos);
      for (float f : {d.PrevPeakSin, d.PrevPeakCos, d.PeakSin, d.PeakCos, d.PeakLevel,
                      d.SymClock, d.AgcLevel, d.LoPhase, d.EmphPrev1, d.EmphPrev2})
        mixf(f);
      for (std::uint8_t b : lane.FrameBuf) mix(b);
      for (std::size_t j = 0; j < kPhaseEnergyCap; ++j) mixf(d.PhaseEnergy[j]);
    }
  const CarrierDetect& cd = fc.Carrier;
  mix(static_cast<std::uint32_t>(cd.DcdCount));
  mix(cd.DcdFlag | cd.DcdHold << 8);
  mix(cd.FlagReg);
  mixf(cd.TimingMean);
  mixf(cd.TimingDev);
  return h;
}

TEST_P(OffPath, RecoveryChangesNothingButTheFramesItAdds) {
  // Noisy traffic through a receiver without recovery and one with it:
  // block after block the detectors and the carrier detect are the same to
  // the bit; every frame the first delivers, the second delivers in the
  // same block (or earlier), and what it adds is marked recovered. The
  // first keeps no decisions at all.
  const OffCase c = GetParam();
  FakePlatform tx, fa, fb;
  auto sender = MakeModemStation(tx);
  auto make = [&c](FakePlatform& f, bool recovery) {
    return MakeModemStation(f, [&c, recovery](Settings& s) {
      s.NRRcvrPairs[1] = static_cast<std::uint8_t>(c.pairs);
      s.PreEmphasisAll[1] = c.all;
      s.BitRecovery[1] = recovery ? 1 : 0;
    });
  };
  auto off = make(fa, false);
  auto on = make(fb, true);
  std::vector<BlockFrame> offFrames, onFrames;
  std::size_t block = 0;
  off->demod.OnFrameDelivered = [&](const DeliveredFrame& f) { offFrames.push_back({block, f}); };
  on->demod.OnFrameDelivered = [&](const DeliveredFrame& f) { onFrames.push_back({block, f}); };
  std::vector<float> air;
  for (int i = 0; i < 12; ++i) {
    auto t = test::ToFloat(ModulateTransmission(
        *sender, 1, {UiFrame("APTW01,N0CALL", "off path " + std::to_string(i) + std::string(60, 'x'))}));
    air.insert(air.end(), t.begin(), t.end());
    air.insert(air.end(), 900, 0.0f);
  }
  AddWhiteNoise(air, NoiseSigma(MeanPower(air), 48000.0, 8.5), 21);
  std::vector<float> a(2048, 0.0f), b(2048, 0.0f);
  for (std::size_t start = 0; start + 512 <= air.size(); start += 512, ++block) {
    std::copy(air.begin() + start, air.begin() + start + 512, a.begin());
    std::copy(a.begin(), a.end(), b.begin());
    ReceiveBlock(*off, 1, a.data());
    ReceiveBlock(*on, 1, b.data());
    ASSERT_EQ(StateHash(*off, c.pairs), StateHash(*on, c.pairs)) << "block " << block;
  }
  std::size_t j = 0;
  for (const BlockFrame& f : offFrames) {
    EXPECT_FALSE(f.f.recovered);
    while (j < onFrames.size() && onFrames[j].f.frame != f.f.frame) {
      EXPECT_TRUE(onFrames[j].f.recovered) << j;
      ++j;
    }
    ASSERT_LT(j, onFrames.size()) << "a frame without recovery is missing with it";
    // The same block; or one later, as a frame waits for the bits after
    // its closing flag when decisions are kept; or, found by recovery, one
    // earlier than a slower receiver found it.
    const BlockFrame& g = onFrames[j];
    EXPECT_TRUE((!g.f.recovered && (g.block == f.block || g.block == f.block + 1)) ||
                (g.f.recovered && (g.block == f.block || g.block + 1 == f.block)))
        << "block " << g.block << " against " << f.block;
    ++j;
  }
  for (; j < onFrames.size(); ++j) EXPECT_TRUE(onFrames[j].f.recovered) << j;
  EXPECT_GT(on->demod.Channel(1).Collector->Recovery.Candidates,
            0u);  // this noise leaves work for recovery
  EXPECT_EQ(off->demod.Channel(1).Collector->Recovery.Trail(0, 0).Count, 0);
  EXPECT_EQ(off->demod.Channel(1).Collector->Recovery.Candidates, 0u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OffPath,
                         ::testing::Values(OffCase{0, false}, OffCase{2, true}, OffCase{8, true}));

}  // namespace
}  // namespace tw
