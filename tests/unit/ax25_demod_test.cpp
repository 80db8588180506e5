// Demodulator, carrier detect, descrambler, deframer and frame delivery.
#include "modem/ax25_demod_internal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "ax25/channel_access.h"
#include "modem/ax25_mod.h"
#include "signal_helpers.h"

namespace tw {
namespace {

using test::FakePlatform;
using test::FrameRecorder;
using test::MakeModemStation;
using test::ReceiveSamples;
using test::UiFrame;

// Pads every info text to at least infoLength with letters that depend on position and index; at
// size 8 with i = 0 the letter is 'A' + 56 % 26, an E. The "frame i " prefix keeps the texts
// distinct, which matters because the receiver drops repeats of a frame seen in the same or the
// previous block.
std::vector<Frame> SampleFrames(int count, std::size_t infoLength) {
  std::vector<Frame> frames;
  for (int i = 0; i < count; ++i) {
    std::string info = "frame " + std::to_string(i) + " ";
    while (info.size() < infoLength) info += static_cast<char>('A' + (info.size() * 7 + i) % 26);
    // The SSID runs from 0 to 15 and then starts again, so frames 0 and 16 share a source call and
    // differ by their info text.
    frames.push_back(UiFrame("APTW01,N0CALL-" + std::to_string(i % 16), info));
  }
  return frames;
}

// ---- round trip through the modulator and every receiver layout ----

struct Layout {
  // Additional receivers come in twos, one above and one below the centre frequency, so 2 pairs
  // mean five receivers with the main one.
  int pairs;
  bool all;
  // Variant index written to PreEmphasisDB. It is printed for single-variant layouts, and the
  // layouts with all variants leave it at 0.
  int emphasis;
  const char* tag;  // expected tag text of every frame
};

// GoogleTest finds this overload through the argument's namespace and prints the text with a
// failing case, where it would otherwise dump the struct's raw bytes.
void PrintTo(const Layout& c, std::ostream* os) {
  *os << c.pairs << " pairs, " << (c.all ? std::string("all variants") : "variant " + std::to_string(c.emphasis));
}

// The instantiated cases register under Layouts/RoundTrip, so the plain TEST that also uses the
// name RoundTrip further down does not collide with this fixture.
class RoundTrip : public ::testing::TestWithParam<Layout> {};

// Sends each frame as a transmission of its own through the real modulator, joins the audio with
// gaps and runs it through a receiver set up from the layout. Count, order, content, channel and
// tag must all match.
TEST_P(RoundTrip, EveryFrameDeliveredExactlyOnceInOrder) {
  const Layout p = GetParam();
  FakePlatform tx;
  auto sender = MakeModemStation(tx);
  FakePlatform rx;
  auto receiver = MakeModemStation(rx, [&](Settings& s) {
    // Index 1 in the per-channel settings is the channel the samples are fed to below, so the
    // other channel keeps its defaults.
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(p.pairs);
    s.PreEmphasisAll[1] = p.all;
    s.PreEmphasisDB[1] = static_cast<std::uint8_t>(p.emphasis);
  });
  FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = SampleFrames(3, 40);
  std::vector<std::int16_t> air;
  for (const Frame& f : frames) {
    auto t = ModulateTransmission(*sender, 1, {f});
    air.insert(air.end(), t.begin(), t.end());
    // 2000 zero samples are about 42 ms at 48 kHz, a little under four blocks of 512, so
    // consecutive bursts are clearly apart for the carrier detect and the block lists.
    air.insert(air.end(), 2000, 0);
  }
  ReceiveSamples(*receiver, 1, air);
  // An ASSERT, because the loop indexes the recorder by the sent frames and would read past its
  // end if one were lost. A duplicate delivery also fails here.
  ASSERT_EQ(rec.frames.size(), frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(rec.frames[i].frame, frames[i]) << i;
    EXPECT_EQ(rec.frames[i].channel, 1);
    EXPECT_EQ(rec.frames[i].tag, p.tag);
  }
  // The collector's own counter must agree with what the recorder saw, so neither may count a
  // suppressed duplicate from another receiver or variant.
  EXPECT_EQ(receiver->demod.Channel(1).Collector->FramesDelivered, frames.size());
}

// The first three layouts run each emphasis variant alone, the fourth adds receivers only, and the
// last two run all variants. Tags stay empty with a single variant; "+++" says that every variant
// of the main receiver decoded the frame.
INSTANTIATE_TEST_SUITE_P(Layouts, RoundTrip,
                         ::testing::Values(Layout{0, false, 0, ""}, Layout{0, false, 1, ""},
                                           Layout{0, false, 2, ""}, Layout{2, false, 0, ""},
                                           Layout{0, true, 0, "+++"}, Layout{1, true, 0, "+++"}));

// One transmission carries all four frames, so the deframer has to go from one frame to the next
// without a new preamble or a gap in the audio.
TEST(RoundTrip, BackToBackFramesInOneTransmission) {
  FakePlatform tx, rx;
  auto sender = MakeModemStation(tx);
  auto receiver = MakeModemStation(rx);
  FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = SampleFrames(4, 20);
  ReceiveSamples(*receiver, 1, ModulateTransmission(*sender, 1, frames));
  ASSERT_EQ(rec.frames.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(rec.frames[i].frame, frames[i]);
}

// Adds noise at 14 dB to a hundred separate bursts and allows one frame to be lost. Separate
// bursts make the receiver acquire carrier and symbol timing a hundred times, so this measures
// acquisition as well as steady tracking.
TEST(Sensitivity, AtLeast99Of100FramesAt14dB) {
  FakePlatform tx, rx;
  auto sender = MakeModemStation(tx);
  auto receiver = MakeModemStation(rx);
  FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = SampleFrames(100, 100);
  std::vector<float> air;
  std::vector<std::size_t> bursts;
  for (const Frame& f : frames) {
    auto t = test::ToFloat(ModulateTransmission(*sender, 1, {f}));
    air.insert(air.end(), t.begin(), t.end());
    air.insert(air.end(), 1000, 0.0f);
  }
  // Power of the transmissions alone, gaps excluded.
  std::vector<float> signal;
  // Including the silent gaps would lower the mean power and with it the noise, and the frames
  // would then be heard at better than 14 dB. The odd exactly zero sample inside a burst is
  // skipped too, which hardly moves the mean.
  for (float v : air)
    if (v != 0.0f) signal.push_back(v);
  // The noise covers the whole stream, gaps included, so the receiver also has to get through
  // stretches of noise alone without delivering anything from them.
  AddWhiteNoise(air, NoiseSigma(MeanPower(signal), 48000.0, 14.0), 14);
  ReceiveSamples(*receiver, 1, air);
  const int found = rec.CountDelivered(frames);
  EXPECT_GE(found, 99);
  // A false or repeated delivery would make the recorded total larger than the number of sent
  // frames that were found.
  EXPECT_EQ(rec.frames.size(), static_cast<std::size_t>(found));
}

// ---- decisions, timing and AGC ----

TEST(Decision, TimingCorrectionOfAPeakJustPastTheMiddle) {
  // 40 samples per symbol: a peak at 20 gives ratio 20/39 and tri 0.974.
  EXPECT_NEAR(TimingCorrection(20, 40, 1.0f / 32.0f), (2.0 * 19.0 / 39.0 - 1.0) / 32.0, 1e-7);
  // The ratio 20/39 lies past one half, so the triangle is built from the remaining 19/39: 2 *
  // 19/39 = 0.9744, minus 1 is -0.0256, and over 32 that is -0.0008.
  EXPECT_NEAR(TimingCorrection(20, 40, 1.0f / 32.0f), -0.0008, 0.00002);
  // A peak at position 0 has ratio 0 and triangle 0, which leaves the largest correction there is,
  // minus the full gain.
  EXPECT_FLOAT_EQ(TimingCorrection(0, 40, 1.0f / 32.0f), -1.0f / 32.0f);
  // A one-sample symbol gives no correction instead of a division by zero.
  EXPECT_EQ(TimingCorrection(0, 1, 1.0f), 0.0f);
}

TEST(Decision, ReversalIsZeroAndSamePhaseIsOne) {
  // Two phase vectors give 0 when they point in opposite directions and 1 otherwise. The last row
  // is the delicate one: its dot product is -1e-30, a hair beyond a quarter turn, and 1 is still
  // expected, so a bare sign test on the dot product would not pass. Two zero vectors, as in
  // silence, count as 1.
  struct Case {
    float s, c, ps, pc;
    int bit;
  } cases[] = {
      {1, 0, 1, 0, 1},   {1, 0, -1, 0, 0},   {0.3f, 0.4f, 0.3f, 0.4f, 1},
      {0, 1, 1, 0, 1},   // exactly a quarter turn is not a reversal
      {0, 0, 0, 0, 1},   {-0.7f, 0.1f, 0.7f, -0.1f, 0},
      {1, 0, -1e-30f, 1, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(DecideBit(c.s, c.c, c.ps, c.pc), c.bit) << c.s << c.ps;
}

// The last decided bits of a detector sit in its descrambler register.
std::uint32_t LastDecidedBits(Station& st, int receiver = 0) {
  // Dropping the low 7 bits leaves the upper 25 of the 32-bit register, so a run of ones reads
  // 0x1FFFFFF and a run of zeros reads 0.
  return CollectorOf(st.modem, 1).Lane(0, receiver).ScramblerReg >> 7;
}

// An unbroken tone has no phase jump between symbols, so each comparison with the previous symbol
// finds the same phase and decides 1.
TEST(Decision, SteadyCarrierDecidesOne) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  // 4800 samples are 0.1 s, more than nine blocks, so the bits decided while the filters were
  // still filling have long been shifted out of the register.
  std::vector<float> x(48000 / 10);
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<float>(8000.0 * std::sin(2.0 * M_PI * 9600.0 * i / 48000.0));
  ReceiveSamples(*st, 1, x, 0);
  EXPECT_EQ(LastDecidedBits(*st), 0x1FFFFFFu);
}

TEST(Decision, CarrierReversedEverySymbolDecidesZero) {
  // A fresh modulator's preamble reverses the phase on every symbol.
  FakePlatform tx, rx;
  // The long TxDelay makes the preamble outlast the 11 * 512 = 5632 samples kept below, about 117
  // ms, so no flag or frame bit reaches the detector before the register is read.
  auto sender = MakeModemStation(tx, [](Settings& s) { s.TxDelay[1] = 1000; });
  auto receiver = MakeModemStation(rx);
  auto t = ModulateTransmission(*sender, 1, {});
  t.resize(11 * 512);  // well inside the 250 ms preamble, whole blocks
  ReceiveSamples(*receiver, 1, t, 0);
  EXPECT_EQ(LastDecidedBits(*receiver), 0u);
}

// Fills the interpolated buffers by hand with a constant envelope and runs only the symbol
// detector. Since the cosine part is 0, the envelope equals the amplitude, and DetectSymbols must
// scale the buffer in place or leave it alone.
TEST(Agc, WeakEnvelopeIsLeftAloneStrongOneIsNormalised) {
  struct Case {
    float amplitude;
    float expectLast;
  } cases[] = {{0.5f, 0.5f}, {1000.0f, 1.0f}};
  for (const Case& c : cases) {
    FakePlatform fake;
    auto st = MakeModemStation(fake);
    TDetector& d = VeltaOf(st->modem, 1).Detector(0, 0);
    for (int i = 0; i < 4096; ++i) {
      d.InterpSin[i] = c.amplitude;
      d.InterpCos[i] = 0.0f;
    }
    // Called directly, past the filters, mixer and interpolator, which would overwrite the
    // hand-filled buffers. 4096 is one block of 512 samples after interpolation by 8.
    DetectSymbols(st->modem, true, 1, 0, 0, 4096);
    EXPECT_NEAR(d.InterpSin[4095], c.expectLast, 1e-3) << c.amplitude;
    // The tolerance on the last sample could hide a tiny rescaling, so the weak case also asks for
    // an exactly unchanged first sample.
    if (c.amplitude < 1.0f) {
      EXPECT_EQ(d.InterpSin[0], c.amplitude);
    }
    // The level may approach a constant envelope from below but must not overshoot it.
    EXPECT_LE(d.AgcLevel, c.amplitude);
  }
}

// The clock advances 1/40 per sample. A symbol that starts at 1/32 stands at 0.981 after 38
// samples and at 1.006 after 39, hence the length of 39. As 40 + 104 * 39 = 4096, the 105th symbol
// ends exactly on the last sample of the block.
TEST(CarrierDetect, SilenceFromStartCountsNoCarrier) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  std::vector<float> zeros(512, 0.0f);
  ReceiveSamples(*st, 1, zeros, 0);
  const TDetector& d = VeltaOf(st->modem, 1).Detector(0, 0);
  EXPECT_EQ(st->demod.Channel(1).Collector->Carrier.TimingDev, 0.0f);
  // A value becomes the peak only when strictly higher than the one held, and silence offers
  // nothing above zero.
  EXPECT_EQ(d.PeakLevel, 0.0f);
  // The peak never moves off position 0, so every symbol is advanced by
  // 1/32: 40 samples, then 39 each, give 105 symbol ends in 4096 samples,
  // each a no-carrier vote.
  EXPECT_EQ(st->demod.Channel(1).Collector->Carrier.DcdCount, 105);
  EXPECT_EQ(d.PeakPos, 0u);
}

// Feeds the same blocks to a plain station and to one with four additional receivers and all
// variants. Carrier detect belongs to the channel and not to a detector, so it must be driven by
// one detector only; any extra vote would make the two counts drift apart.
TEST(CarrierDetect, AdditionalReceiversAndVariantsLeaveItAlone) {
  FakePlatform tx, a, b;
  auto sender = MakeModemStation(tx);
  auto plain = MakeModemStation(a);
  auto busy = MakeModemStation(b, [](Settings& s) {
    s.NRRcvrPairs[1] = 2;
    s.PreEmphasisAll[1] = true;
  });
  auto air = test::ToFloat(ModulateTransmission(*sender, 1, SampleFrames(2, 30)));
  std::vector<float> block(2048, 0.0f);
  bool sawCarrier = false;
  // Takes whole blocks only; a remainder shorter than 512 samples at the end is not fed.
  for (std::size_t start = 0; start + 512 <= air.size(); start += 512) {
    std::copy(air.begin() + start, air.begin() + start + 512, block.begin());
    // Both stations read the same buffer one after the other, so the comparison also relies on the
    // first call leaving the samples as they were.
    ReceiveBlock(*plain, 1, block.data());
    ReceiveBlock(*busy, 1, block.data());
    ASSERT_EQ(plain->demod.Channel(1).Collector->Carrier.DcdCount,
              busy->demod.Channel(1).Collector->Carrier.DcdCount)
        << start;
    ASSERT_EQ(plain->demod.Channel(1).Collector->Carrier.DcdHold,
              busy->demod.Channel(1).Collector->Carrier.DcdHold);
    ASSERT_EQ(plain->demod.Channel(1).Collector->Carrier.FlagReg,
              busy->demod.Channel(1).Collector->Carrier.FlagReg);
    ASSERT_EQ(plain->demod.Channel(1).Collector->Carrier.DcdFlag,
              busy->demod.Channel(1).Collector->Carrier.DcdFlag);
    // No-carrier votes raise the count, so a value at or below zero after a block shows that the
    // signal was noticed. Without this check two stations that both heard nothing would pass.
    sawCarrier = sawCarrier || plain->demod.Channel(1).Collector->Carrier.DcdCount <= 0;
  }
  EXPECT_TRUE(sawCarrier);
}

// ---- flag watcher ----

TEST(FlagWatcher, PatternsThatSetTheFlag) {
  // Each case feeds bits one by one and looks at the watcher straight after the last. The flag is
  // set by two flags in a row, by a flag that follows sixteen zeros, or by 24 zeros; a single flag
  // after ones or a run of 23 zeros is not enough.
  struct Case {
    const char* name;
    std::vector<int> bits;  // oldest first
    bool sets;
  };
  // Least significant bit first, the order HDLC sends. 0x7E reads the same in both directions, so
  // the order makes no difference to a flag.
  auto byteBits = [](std::uint8_t v) {
    std::vector<int> b;
    for (int i = 0; i < 8; ++i) b.push_back((v >> i) & 1);
    return b;
  };
  auto cat = [](std::vector<std::vector<int>> parts) {
    std::vector<int> all;
    for (auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  // Thirty-two ones push out the watcher's starting contents. Without them zeros left from the
  // start could complete a pattern, and the case of 23 zeros would no longer test the limit.
  std::vector<int> ones(32, 1);
  const Case cases[] = {
      {"two flags", cat({ones, byteBits(0x7E), byteBits(0x7E)}), true},
      {"flag after sixteen zeros", cat({ones, std::vector<int>(16, 0), byteBits(0x7E)}), true},
      {"24 zeros", cat({ones, std::vector<int>(24, 0)}), true},
      {"23 zeros", cat({ones, std::vector<int>(23, 0)}), false},
      {"one flag", cat({ones, byteBits(0x7E)}), false},
  };
  for (const Case& c : cases) {
    // A new watcher for each case, so that a hold left from one pattern cannot make the next case
    // look as if it had matched.
    CarrierDetect cd;
    for (int b : c.bits) WatchFlags(cd, b);
    EXPECT_EQ(cd.DcdFlag == 1, c.sets) << c.name;
    // 48 is the value at the moment of a match and every later bit lowers it, so each matching
    // case has to end on the very bit that completes its pattern.
    EXPECT_EQ(cd.DcdHold == 48, c.sets) << c.name;
  }
}

TEST(FlagWatcher, HoldCountsDownPerBit) {
  CarrierDetect cd;
  for (int i = 0; i < 24; ++i) WatchFlags(cd, 0);
  // The last zero leaves the hold at 48. This one and the nine that follow complete no pattern and
  // take one off each, giving 48 - 10 = 38, while the flag stays set.
  WatchFlags(cd, 1);
  for (int i = 0; i < 9; ++i) WatchFlags(cd, 1);
  EXPECT_EQ(cd.DcdHold, 38);
  EXPECT_EQ(cd.DcdFlag, 1);
}

// ---- deframer over descrambled bit streams ----

// Scrambles HDLC bits as the sender does and feeds them to one detector.
class BitFeeder {
 public:
  // The defaults feed the main receiver's variant 0 as the detector that also drives the carrier
  // detect.
  BitFeeder(Station& st, int receiver = 0, int variant = 0, bool main = true)
      : st_(st), receiver_(receiver), variant_(variant), main_(main) {}
  // Records the scrambled bits in `out` instead of feeding them.
  explicit BitFeeder(Station& st, std::vector<std::uint8_t>& out) : BitFeeder(st) { out_ = &out; }
  // Self-synchronising scrambler: the sent bit is the data bit combined with the bits sent 17 and
  // 12 steps earlier. As the register holds sent bits, a descrambler that starts with other
  // contents is in step once 17 bits have arrived. From the start value 0x1ABCD both taps are 1,
  // so a first data bit 0 is sent as 0 and the register becomes 0x3579A.
  void Bit(int d) {
    const int s = (d ^ (reg_ >> 16) ^ (reg_ >> 11)) & 1;
    reg_ = (reg_ << 1) | static_cast<std::uint32_t>(s);
    if (out_ != nullptr)
      out_->push_back(static_cast<std::uint8_t>(s));
    else
      ProcessBit(st_.modem, main_, 1, receiver_, variant_, s);
  }
  // Goes past the bit stuffing on purpose. The six ones in a row are what tell a flag from frame
  // data, and Stuffed would break them up.
  void Flag() {
    for (int i = 0; i < 8; ++i) Bit((0x7E >> i) & 1);
  }
  // Sends the bytes least significant bit first and inserts a 0 after each five ones, so frame
  // data cannot look like a flag or an abort. The frame must already carry its FCS, since none is
  // added here.
  void Stuffed(const Frame& f) {
    // Counts across byte boundaries: two 0xFF bytes are sixteen ones and get three inserted zeros,
    // with one 1 left in the count for the next byte. Resetting it per byte would let six ones
    // through.
    int ones = 0;
    for (std::uint8_t byte : f)
      for (int i = 0; i < 8; ++i) {
        const int b = (byte >> i) & 1;
        Bit(b);
        ones = b ? ones + 1 : 0;
        if (ones == 5) {
          Bit(0);
          ones = 0;
        }
      }
  }
  // Zeros before scrambling. A run of at least 17 ahead of the first flag also fills the receiving
  // descrambler with sent bits, so the flag is recognised; the tests below begin with 30 or more.
  void Idle(int n) {
    for (int i = 0; i < n; ++i) Bit(0);
  }

 private:
  Station& st_;
  int receiver_, variant_;
  bool main_;
  // Must not be zero. With an empty register an idle run of zeros would be scrambled into plain
  // zeros, and the descrambler would have nothing to undo.
  std::uint32_t reg_ = 0x1ABCD;
  // Borrowed from the caller, whose vector has to outlive the feeder. When null, the bits go
  // straight to the deframer.
  std::vector<std::uint8_t>* out_ = nullptr;
};

// Copies the frames collected since the last delivery. Only the first BlockCount entries belong to
// the current block, so the list must not be read by its size alone.
std::vector<Frame> BlockList(Station& st, int ch = 1) {
  const auto& l = st.demod.Channel(ch).Collector->BlockFrames;
  return std::vector<Frame>(
      l.begin(), l.begin() + static_cast<long>(st.demod.Channel(ch).Collector->BlockCount));
}

// Records one scrambled stream, then feeds it bit by bit to one station and in batches to another.
// Their full deframer and carrier state is compared after every batch, not just the frames at the
// end, so a wrong state at a batch edge shows where it arises.
TEST(Deframer, BitsInBatchesAsBitByBit) {
  FakePlatform fakeA, fakeB;
  auto one = MakeModemStation(fakeA);
  auto batch = MakeModemStation(fakeB);
  std::vector<std::uint8_t> bits;
  // The station is needed by the constructor only; in recording mode no bit reaches it, and both
  // stations start the comparison untouched.
  BitFeeder rec(*one, bits);
  rec.Idle(30);  // 24 zeros: the flag watcher fires
  // The info fields are 20, 27, 34 and 41 bytes of 0xFF, long runs of ones that need an inserted
  // zero after every fifth bit and so put many of them near batch edges.
  for (int k = 0; k < 4; ++k) {
    rec.Flag();
    rec.Flag();
    rec.Stuffed(UiFrame("APTW01,N0CALL", std::string(20 + 7 * k, static_cast<char>(0xFF))));
    rec.Flag();
    for (int i = 0; i < 9; ++i) rec.Bit(1);  // an abort
    rec.Idle(13);
  }
  // The second pass goes on from the state the first one left. As nothing is delivered in between,
  // it meets the same four frames again and the block list has to stay at four.
  for (const bool main : {true, false}) {
    std::size_t at = 0;
    // Batch lengths run 1, 6, 11 and so on to 41, then 9, 14 and onwards. They range from 1 to 41,
    // so the edges fall at changing places within flags, inserted zeros, aborts and bytes.
    for (std::size_t n = 1; at < bits.size(); n = n % 37 + 5) {
      const std::size_t end = std::min(bits.size(), at + n);
      // ProcessBit and ProcessBits take the receiver before the variant, while Lane takes the
      // variant first: receiver 3 with variant 2 is Lane(2, 3).
      for (std::size_t i = at; i < end; ++i) ProcessBit(one->modem, main, 1, 3, 2, bits[i]);
      ProcessBits(batch->modem, main, 1, 3, 2, bits.data() + at, static_cast<int>(end - at));
      at = end;
      const DeframerLane& a = CollectorOf(one->modem, 1).Lane(2, 3);
      const DeframerLane& b = CollectorOf(batch->modem, 1).Lane(2, 3);
      ASSERT_EQ(a.ScramblerReg, b.ScramblerReg) << at;
      ASSERT_EQ(a.HdlcReg, b.HdlcReg) << at;
      ASSERT_EQ(a.InFrame, b.InFrame) << at;
      ASSERT_EQ(a.OnesCount, b.OnesCount) << at;
      ASSERT_EQ(a.BitCount, b.BitCount) << at;
      ASSERT_EQ(a.ByteAcc, b.ByteAcc) << at;
      ASSERT_EQ(a.FrameBuf, b.FrameBuf) << at;
      ASSERT_EQ(one->demod.Channel(1).Collector->Carrier.FlagReg,
                batch->demod.Channel(1).Collector->Carrier.FlagReg)
          << at;
      ASSERT_EQ(one->demod.Channel(1).Collector->Carrier.DcdHold,
                batch->demod.Channel(1).Collector->Carrier.DcdHold)
          << at;
      ASSERT_EQ(one->demod.Channel(1).Collector->Carrier.DcdFlag,
                batch->demod.Channel(1).Collector->Carrier.DcdFlag)
          << at;
    }
    EXPECT_EQ(BlockList(*one), BlockList(*batch));
    EXPECT_EQ(BlockList(*one).size(), 4u);
  }
}

// The middle flag ends the first frame and starts the second. A deframer that left the frame state
// on a closing flag and waited for a new opening one would lose "second".
TEST(Deframer, BackToBackFramesSharingOneFlag) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  BitFeeder feed(*st);
  const Frame a = UiFrame("APTW01,N0CALL", "first");
  const Frame b = UiFrame("APTW01,N0CALL", "second");
  feed.Idle(40);
  feed.Flag();
  feed.Stuffed(a);
  feed.Flag();
  feed.Stuffed(b);
  feed.Flag();
  feed.Idle(8);
  EXPECT_EQ(BlockList(*st), (std::vector<Frame>{a, b}));
}

// Sends one frame per case between two flags to a fresh station and checks whether it reaches the
// block list. The length limits and the FCS are judged at the closing flag, before duplicates or
// delivery come into play.
TEST(Deframer, DropsShortBadAndOversizeFrames) {
  struct Case {
    const char* name;
    Frame frame;
    std::uint16_t minLen;
    bool kept;
  };
  Frame good = UiFrame("APTW01,N0CALL", "x");
  Frame bad = good;
  // Index 16 is the info byte, behind 14 address bytes, control and PID. Flipping one bit after
  // the FCS was computed leaves a frame of the right length whose FCS no longer fits.
  bad[16] ^= 0x01;
  // 4200 info bytes alone exceed the 4097-byte limit, whatever the header adds.
  Frame big = UiFrame("APTW01,N0CALL", std::string(4200, 'z'));
  Frame tiny = {0x12, 0x34};
  tiny = Frame{0x01};
  // The shortest frame here is one data byte plus its FCS, three bytes in all: below a minimum of
  // 17 and above a minimum of 2. The FCS goes low byte first, as on the air.
  const std::uint16_t fcs = ComputeFcs(tiny, 1);
  tiny.push_back(static_cast<std::uint8_t>(fcs));
  tiny.push_back(static_cast<std::uint8_t>(fcs >> 8));
  const Case cases[] = {
      {"good", good, 17, true},
      {"bad fcs", bad, 17, false},
      {"over 4097 bytes", big, 17, false},
      {"below RawPktMinLen", tiny, 17, false},
      {"short but allowed", tiny, 2, true},
  };
  for (const Case& c : cases) {
    FakePlatform fake;
    auto st = MakeModemStation(fake);
    // Changed on the finished station before any bit is fed, so the limit has to be read when a
    // frame closes.
    st->settings.RawPktMinLen = c.minLen;
    BitFeeder feed(*st);
    feed.Idle(40);
    feed.Flag();
    feed.Stuffed(c.frame);
    feed.Flag();
    EXPECT_EQ(BlockList(*st).size(), c.kept ? 1u : 0u) << c.name;
    // Checks the capacity and not the size: the lane's buffer must not have been enlarged for the
    // oversize frame, even for a while.
    EXPECT_LE(CollectorOf(st->modem, 1).Lane(0, 0).FrameBuf.capacity(), kMaxFrameBytes) << c.name;
  }
}

// Sixty idle zeros are far more than the 24 the flag watcher asks for, so the channel counts as
// busy. The deframer waits for a real 0x7E, and a preamble of zeros must not start filling its
// buffer.
TEST(Deframer, IdleZerosSetCarrierFlagButOpenNoFrame) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  BitFeeder feed(*st);
  feed.Idle(60);
  EXPECT_EQ(st->demod.Channel(1).Collector->Carrier.DcdFlag, 1);
  EXPECT_EQ(CollectorOf(st->modem, 1).Lane(0, 0).InFrame, 0);
}

// ---- block lists and delivery ----

TEST(Delivery, SameFrameFromSeveralDetectorsOnce) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  FrameRecorder rec;
  rec.Attach(*st);
  const Frame f = UiFrame("APTW01,N0CALL", "dup");
  // The receiver comes before the variant: an additional receiver finds the frame first, then the
  // main one twice. The order of arrival must not decide how often the frame is delivered.
  CheckFrame(st->modem, 1, 3, 0, f);
  CheckFrame(st->modem, 1, 0, 1, f);
  CheckFrame(st->modem, 1, 0, 0, f);
  DeliverFrames(*st, 1);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].frame, f);
  // With a single emphasis variant in use there is nothing to tell apart, so the tag is empty even
  // though CheckFrame was called for two variants.
  EXPECT_EQ(rec.frames[0].tag, "");
}

TEST(Delivery, PreviousBlockSuppressesOnlyTheNextBlock) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  FrameRecorder rec;
  rec.Attach(*st);
  const Frame f = UiFrame("APTW01,N0CALL", "again");
  const Frame g = UiFrame("APTW01,N0CALL", "other");
  // block 1: f; block 2: f again and g; block 3: nothing; block 4: f.
  CheckFrame(st->modem, 1, 0, 0, f);
  DeliverFrames(*st, 1);
  // A frame that ends near a block edge can be found by a second detector one block later. This
  // repeat stands for that and must be dropped, while g from the same block goes through.
  CheckFrame(st->modem, 1, 2, 0, f);
  CheckFrame(st->modem, 1, 0, 0, g);
  DeliverFrames(*st, 1);
  // An empty delivery counts as a block too. It pushes the earlier f out of the remembered list,
  // so the f of block 4 is a new transmission and is delivered again.
  DeliverFrames(*st, 1);
  CheckFrame(st->modem, 1, 0, 0, f);
  DeliverFrames(*st, 1);
  ASSERT_EQ(rec.frames.size(), 3u);
  EXPECT_EQ(rec.frames[0].frame, f);
  EXPECT_EQ(rec.frames[1].frame, g);
  EXPECT_EQ(rec.frames[2].frame, f);
}

// Character v of the tag is '+' when variant v of the main receiver found a frame in the block and
// '-' when it did not.
TEST(Delivery, EmphasisMarksFromMainReceiverOfEitherChannel) {
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  st->settings.PreEmphasisAll[1] = true;
  FrameRecorder rec;
  rec.Attach(*st);
  const Frame f = UiFrame("APTW01,N0CALL", "marks");
  CheckFrame(st->modem, 1, 0, 0, f);
  CheckFrame(st->modem, 1, 4, 1, f);  // an additional receiver: no mark
  // Found on the other channel by variant 2. Delivering channel 1 does not hand this frame out,
  // yet its mark gives the third '+' of the tag, since the marks are shared by both channels.
  CheckFrame(st->modem, 2, 0, 2, UiFrame("APTW01,N0CALL", "on B"));
  DeliverFrames(*st, 1);
  ASSERT_EQ(rec.frames.size(), 1u);
  EXPECT_EQ(rec.frames[0].tag, "+-+");
  // The marks were cleared by the delivery.
  CheckFrame(st->modem, 1, 0, 1, UiFrame("APTW01,N0CALL", "next"));
  DeliverFrames(*st, 1);
  ASSERT_EQ(rec.frames.size(), 2u);
  EXPECT_EQ(rec.frames[1].tag, "-+-");
}

TEST(Delivery, BadSettingsDoNotStopTheReceiver) {
  // AFC 0 and a one-sample symbol must not turn the symbol clock into NaN.
  FakePlatform tx, rx;
  auto sender = MakeModemStation(tx);
  auto receiver = MakeModemStation(rx);
  receiver->settings.AFC = 0.0;
  FrameRecorder rec;
  rec.Attach(*receiver);
  const auto frames = SampleFrames(1, 10);
  ReceiveSamples(*receiver, 1, ModulateTransmission(*sender, 1, frames));
  // Only the clock is judged. Once it is NaN it stays NaN, because each step adds to it, and the
  // detector would not recover when the settings are put right.
  EXPECT_TRUE(std::isfinite(VeltaOf(receiver->modem, 1).Detector(0, 0).SymClock));
}

// ---- block kernels against their plain definitions ----

std::vector<float> RandomFloats(std::size_t n, std::uint32_t seed, float scale) {
  // A fixed seed gives the same numbers on every run, so a failure can be repeated. The
  // distribution's arithmetic is up to the standard library, and another library may produce other
  // values.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<float> u(-scale, scale);
  std::vector<float> x(n);
  for (float& v : x) v = u(gen);
  return x;
}

// Compares representations and not values: +0 and -0 count as different, and a NaN equals a NaN
// with the same bits, where == would give the opposite answer in both cases.
bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// The receive filters sum in float, each output over its taps in order: the
// vector passes of every width, and both instruction-set clones, must give
// exactly those bits.
TEST(Kernels, FirBlockFilterIsTheFloatSumInTapOrder) {
  // The tap counts lie on and just beside multiples of common vector widths, and the lengths 100
  // and 7 leave tails for the code that finishes a block.
  for (int taps : {8, 16, 39, 40, 128, 256, 511, 512, 1024}) {
    for (int n : {512, 100, 7}) {
      const auto h = RandomFloats(static_cast<std::size_t>(taps), 7u + taps, 0.1f);
      std::vector<float> hist(static_cast<std::size_t>(taps + n), 0.0f);
      std::vector<float> stream;  // every input so far, zeros before
      std::vector<float> y(static_cast<std::size_t>(n));
      // Three blocks in a row, so the later ones depend on what the filter carried over in hist.
      // The first block alone would only see the zeros the history starts with.
      for (int block = 0; block < 3; ++block) {
        const auto x = RandomFloats(static_cast<std::size_t>(n), 100u * taps + n + block, 3e4f);
        stream.insert(stream.end(), x.begin(), x.end());
        FirBlockFilter(x.data(), n, taps, h.data(), y.data(), hist.data());
        for (int i = 0; i < n; ++i) {
          // Output i of this block sees the taps inputs ending one before x[i].
          const long end = static_cast<long>(stream.size()) - n + i;
          float acc = 0.0f;
          for (int j = 0; j < taps; ++j) {
            // The first tap meets the oldest input. With 8 taps and a first block of 7 samples,
            // output 0 covers positions -8 to -1 and is zero, and output 3 covers -5 to 2 and uses
            // the first three inputs.
            const long k = end - taps + j;
            acc += (k >= 0 ? stream[static_cast<std::size_t>(k)] : 0.0f) * h[j];
          }
          ASSERT_TRUE(SameBits(y[i], acc))
              << "taps " << taps << " n " << n << " block " << block << " i " << i;
        }
      }
    }
  }
}

// The low-pass of a group of detectors on lane-major rows: each lane's
// outputs are exactly what that detector's own history gives, for tap
// counts around the kernel's row blocks and block lengths with a tail.
TEST(Kernels, LaneRowFilterIsEachLanesOwnFilter) {
  // With 0 taps the outputs are empty sums, and 1 and 3 taps leave only the kernel's remainder
  // code to run.
  for (int taps : {0, 1, 3, 4, 5, 9, 64, 127, 512}) {
    for (int n : {512, 13, 1}) {
      const int rows = taps + n;
      const auto h = RandomFloats(static_cast<std::size_t>(taps), 5u + taps, 0.1f);
      std::vector<std::vector<float>> hist;
      const float* src[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        hist.push_back(RandomFloats(static_cast<std::size_t>(rows), 40u * taps + n + l, 3e4f));
        // The stored pointer survives later push_back calls: when the outer vector grows, the
        // inner vectors are moved and keep their heap buffers.
        src[l] = hist.back().data();
      }
      // Lane-major means that row r holds sample r of all lanes side by side, with lane l at
      // kLanes * r + l, so one vector register can take a whole row.
      std::vector<float> lanes(static_cast<std::size_t>(rows) * kLanes);
      TransposeToLanes(src, rows, lanes.data());
      for (int r = 0; r < rows; ++r)
        for (int l = 0; l < kLanes; ++l)
          ASSERT_TRUE(SameBits(lanes[static_cast<std::size_t>(kLanes * r + l)], src[l][r]))
              << "rows " << rows << " row " << r << " lane " << l;
      std::vector<float> y(static_cast<std::size_t>(n) * kLanes), own(static_cast<std::size_t>(n));
      // All lanes share one set of coefficients here. The reference filters each lane's own
      // history alone, and the sums must round the same way.
      FilterLaneRows(lanes.data(), n, taps, h.data(), y.data());
      for (int l = 0; l < kLanes; ++l) {
        FilterFirHistory(src[l], n, taps, h.data(), own.data());
        for (int i = 0; i < n; ++i)
          ASSERT_TRUE(SameBits(y[static_cast<std::size_t>(kLanes * i + l)], own[i]))
              << "taps " << taps << " n " << n << " lane " << l << " i " << i;
      }
      // Each lane with coefficients of its own, and the rows back into the
      // lanes' arrays.
      std::vector<std::vector<float>> coef, back;
      const float* coefRows[kLanes];
      float* backRows[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        coef.push_back(RandomFloats(static_cast<std::size_t>(taps), 900u + 16u * taps + l, 0.1f));
        back.emplace_back(static_cast<std::size_t>(n));
        coefRows[l] = coef.back().data();
        backRows[l] = back.back().data();
      }
      std::vector<float> perLane(static_cast<std::size_t>(taps) * kLanes);
      TransposeToLanes(coefRows, taps, perLane.data());
      FilterLaneRowsPerLane(lanes.data(), n, taps, perLane.data(), y.data());
      TransposeFromLanes(y.data(), n, backRows);
      for (int l = 0; l < kLanes; ++l) {
        FilterFirHistory(src[l], n, taps, coefRows[l], own.data());
        for (int i = 0; i < n; ++i)
          ASSERT_TRUE(SameBits(back[l][i], own[i]))
              << "own taps " << taps << " n " << n << " lane " << l << " i " << i;
      }
    }
  }
}

// The x8 interpolator: each output is the held inputs filtered by 16 taps,
// folded into three weights per phase (double partial sums of the taps,
// rounded to float) and summed in float as (w0 x[q-2] + w1 x[q-1]) + w2 x[q].
// Blocks of every length carry the last two inputs over.
TEST(Kernels, InterpolatorIsTheHeldInputsFiltered) {
  const auto h = RandomFloats(16, 91u, 0.2f);
  float w[3][8];
  for (int p = 0; p < 8; ++p) {
    double sum[3] = {0.0, 0.0, 0.0};
    // Tap j at phase p falls on a held copy of input q - 2 + (p + j) / 8. At phase 3, five taps
    // meet x[q-2], eight meet x[q-1] and three meet x[q]. At phase 0 no tap reaches x[q] and its
    // weight is 0.
    for (int j = 0; j < 16; ++j) sum[(p + j) / 8] += h[static_cast<std::size_t>(j)];
    for (int g = 0; g < 3; ++g) w[g][p] = static_cast<float>(sum[g]);
  }
  std::vector<float> hist(kInterpHistCap, 0.0f);
  std::vector<float> stream;  // every input so far
  std::vector<float> y(8 * 512);
  int block = 0;
  // Blocks of 1 input are shorter than the two inputs of history, so after one of them the history
  // must hold one old and one new input. The long blocks in between check that it still lines up.
  for (int n : {512, 1, 2, 3, 512, 1, 512}) {
    const auto x = RandomFloats(static_cast<std::size_t>(n), 500u + block++, 2e4f);
    stream.insert(stream.end(), x.begin(), x.end());
    InterpolateHeld(x.data(), n, 8, 16, h.data(), y.data(), hist.data());
    for (int q = 0; q < n; ++q) {
      const long at = static_cast<long>(stream.size()) - n + q;
      auto in = [&](long k) { return k >= 0 ? stream[static_cast<std::size_t>(k)] : 0.0f; };
      for (int p = 0; p < 8; ++p) {
        // The order of the additions is part of what is tested: (w0 + w1) + w2 rounds differently
        // from w0 + (w1 + w2), and the next check compares bits.
        const float folded = w[0][p] * in(at - 2) + w[1][p] * in(at - 1) + w[2][p] * in(at);
        const float got = y[static_cast<std::size_t>(8 * q + p)];
        ASSERT_TRUE(SameBits(got, folded)) << "block " << block << " q " << q << " p " << p;
        // The held-and-filtered definition, in double: the folding only
        // rounds differently.
        double exact = 0.0, scale = 0.0;
        for (int j = 0; j < 16; ++j) {
          const double v = in(at - 2 + (p + j) / 8);
          exact += h[static_cast<std::size_t>(j)] * v;
          scale += std::fabs(h[static_cast<std::size_t>(j)] * v);
        }
        // The tolerance follows the sum of the absolute terms. Positive and negative terms may
        // cancel to almost nothing, and a limit relative to the result would then be unreachable.
        // The 1e-30 covers outputs made of zeros only.
        ASSERT_NEAR(got, exact, 1e-6 * scale + 1e-30) << "block " << block << " q " << q;
      }
    }
  }
}

// The parameter is the number of lanes asked for.
class LaneKernel : public ::testing::TestWithParam<int> {};

TEST_P(LaneKernel, LanesMatchEachDetectorsOwnStages) {
  // Eight detectors with weak, strong and broken inputs, two stretches in a
  // row: levels, divided magnitudes and the interpolated values at any
  // position must be those of Interpolate, Magnitudes, AgcLevels and
  // DivideByLevel run for each detector alone. Asked for four lanes, the
  // kernel does the first four and leaves the others alone.
  const int lanes = GetParam();
  // The kernel works in widths of four or eight: asked for 3 it does 4, and asked for 7 it does
  // all eight. The lanes it does beyond the request must still be correct.
  const int done = lanes <= 4 ? 4 : kLanes;
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  const float* h = st->filters.InterpCoef[1].data();
  const Polyphase8 w = PolyphaseWeights(h);
  constexpr int nq = 40;
  constexpr int total = 2 * nq;
  std::vector<std::vector<float>> xs(kLanes), xc(kLanes);
  for (int l = 0; l < kLanes; ++l) {
    // Lane 0 stays weak, lane 1 lies around 1, and lanes 2 to 7 reach 1000 to 3500, so
    // neighbouring lanes take different ways through the AGC at the same sample.
    const float scale = l == 0 ? 0.3f : l == 1 ? 1.0f : 500.0f * l;
    // The two extra values in front are the history the interpolator needs before the first real
    // input.
    xs[l] = RandomFloats(total + 2, 70u + l, scale);
    xc[l] = RandomFloats(total + 2, 90u + l, scale);
  }
  // Row 30 is input 28 of the first stretch of 40, so the lane enters the second stretch with a
  // level that is already broken.
  xs[7][30] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> rowsS(kLanes * (total + 2)), rowsC(kLanes * (total + 2));
  for (int r = 0; r < total + 2; ++r)
    for (int l = 0; l < kLanes; ++l) {
      rowsS[kLanes * r + l] = xs[l][r];
      rowsC[kLanes * r + l] = xc[l][r];
    }
  float agc[kLanes], start[kLanes];
  // Each lane starts from a level of its own, from 0 up to 1.75, so a level taken from the wrong
  // lane changes the result.
  for (int l = 0; l < kLanes; ++l) agc[l] = start[l] = 0.25f * l;
  // Magnitudes and levels are not negative, so -7 left in the output can only mean that the kernel
  // did not write there.
  const float untouched = -7.0f;
  std::vector<float> level(kLanes * 8 * total, untouched);
  std::vector<std::vector<float>> mag(kLanes, std::vector<float>(8 * total, untouched));
  for (int part = 0; part < 2; ++part) {
    float* mp[kLanes];
    for (int l = 0; l < kLanes; ++l) mp[l] = mag[l].data() + 8 * nq * part;
    // A stretch of nq inputs is preceded by two history rows. For the second one the pointer moves
    // on by nq rows, so its history is the last two inputs of the first, and agc carries the
    // levels across.
    InterpolateAgcLanes(rowsS.data() + kLanes * nq * part, rowsC.data() + kLanes * nq * part, nq,
                        w, agc, level.data() + kLanes * 8 * nq * part, mp, lanes);
  }
  for (int l = done; l < kLanes; ++l) {
    EXPECT_TRUE(SameBits(agc[l], start[l])) << "lane " << l;
    for (int i = 0; i < 8 * total; ++i) {
      ASSERT_EQ(level[kLanes * i + l], untouched) << "lane " << l << " sample " << i;
      ASSERT_EQ(mag[l][i], untouched) << "lane " << l << " sample " << i;
    }
  }
  for (int l = 0; l < done; ++l) {
    // The reference for one lane begins with the same two history values and takes all 80 inputs
    // in one call. Agreement therefore also shows that splitting the work into stretches changes
    // nothing.
    float histS[2] = {xs[l][0], xs[l][1]}, histC[2] = {xc[l][0], xc[l][1]};
    std::vector<float> a(8 * total), b(8 * total), m(8 * total), lv(8 * total);
    InterpolateHeld(xs[l].data() + 2, total, 8, 16, h, a.data(), histS);
    InterpolateHeld(xc[l].data() + 2, total, 8, 16, h, b.data(), histC);
    Magnitudes(a.data(), b.data(), m.data(), 8 * total);
    const float end = AgcLevels(m.data(), lv.data(), 8 * total, start[l]);
    DivideByLevel(m.data(), lv.data(), 8 * total);
    EXPECT_TRUE(SameBits(agc[l], end)) << "lane " << l;
    for (int i = 0; i < 8 * total; ++i) {
      ASSERT_TRUE(SameBits(level[kLanes * i + l], lv[i])) << "lane " << l << " sample " << i;
      ASSERT_TRUE(SameBits(mag[l][i], m[i])) << "lane " << l << " sample " << i;
      // The kernel does not store interpolated values; InterpolatedAt recomputes one from the
      // input rows when it is wanted. It has to give the bits the full interpolation gives at that
      // sample.
      ASSERT_TRUE(SameBits(InterpolatedAt(rowsS.data(), i, l, w), a[i])) << l << " " << i;
      ASSERT_TRUE(SameBits(InterpolatedAt(rowsC.data(), i, l, w), b[i])) << l << " " << i;
    }
  }
  EXPECT_GT(agc[1], 0.0f);
  if (done == kLanes) {
    EXPECT_TRUE(std::isnan(agc[7]));  // a NaN input stays in its own lane
  }
}

// 8 and 7 use the full width, 4 and 3 the half width with the upper lanes left alone.
INSTANTIATE_TEST_SUITE_P(Widths, LaneKernel, ::testing::Values(8, 7, 4, 3));

TEST(Kernels, LanePairIsEachGroupAlone) {
  // Two groups of eight with their AGC chains side by side: levels, divided
  // magnitudes and AGC levels as each group gives them alone, over two
  // stretches in a row.
  FakePlatform fake;
  auto st = MakeModemStation(fake);
  const Polyphase8 w = PolyphaseWeights(st->filters.InterpCoef[1].data());
  constexpr int nq = 32;
  constexpr int rows = 2 * nq + 2;
  struct Group {
    std::vector<float> xs, xc, level;
    std::vector<std::vector<float>> mag;
    float agc[kLanes];
  };
  Group pair[2], alone[2];
  for (int k = 0; k < 2; ++k) {
    Group& p = pair[k];
    p.xs = RandomFloats(kLanes * rows, 300u + k, 2e3f);
    p.xc = RandomFloats(kLanes * rows, 400u + k, 2e3f);
    // Row 9 of lane 5 in the second group only. Neither the other lanes of that group nor anything
    // in the first group may pick it up.
    if (k == 1) p.xs[kLanes * 9 + 5] = std::numeric_limits<float>::quiet_NaN();
    p.level.assign(kLanes * 8 * 2 * nq, 0.0f);
    p.mag.assign(kLanes, std::vector<float>(8 * 2 * nq, 0.0f));
    // One group starts near zero and the other in the thousands, so a level that strayed into the
    // wrong group could not pass for the right one.
    for (int l = 0; l < kLanes; ++l) p.agc[l] = k == 0 ? 0.5f * l : 3000.0f - 100.0f * l;
    // Copied once the inputs and start levels are in place and before any pointer is taken, so
    // both runs begin equal and each writes to buffers of its own.
    alone[k] = p;
  }
  for (int part = 0; part < 2; ++part) {
    float* mp[2][kLanes];
    float* ma[2][kLanes];
    LaneKernelRows r[2];
    for (int k = 0; k < 2; ++k) {
      for (int l = 0; l < kLanes; ++l) {
        mp[k][l] = pair[k].mag[l].data() + 8 * nq * part;
        ma[k][l] = alone[k].mag[l].data() + 8 * nq * part;
      }
      r[k] = {pair[k].xs.data() + kLanes * nq * part, pair[k].xc.data() + kLanes * nq * part,
              pair[k].agc, pair[k].level.data() + kLanes * 8 * nq * part, mp[k]};
      InterpolateAgcLanes(alone[k].xs.data() + kLanes * nq * part,
                          alone[k].xc.data() + kLanes * nq * part, nq, w, alone[k].agc,
                          alone[k].level.data() + kLanes * 8 * nq * part, ma[k]);
    }
    InterpolateAgcLanePair(r[0], r[1], nq, w);
  }
  for (int k = 0; k < 2; ++k) {
    for (int l = 0; l < kLanes; ++l) {
      EXPECT_TRUE(SameBits(pair[k].agc[l], alone[k].agc[l])) << k << " " << l;
      for (int i = 0; i < 8 * 2 * nq; ++i)
        ASSERT_TRUE(SameBits(pair[k].mag[l][i], alone[k].mag[l][i])) << k << " " << l << " " << i;
    }
    for (std::size_t i = 0; i < pair[k].level.size(); ++i)
      ASSERT_TRUE(SameBits(pair[k].level[i], alone[k].level[i])) << k << " " << i;
  }
}

// The per-sample peak search of the symbol loop: a value replaces the peak
// only when strictly higher.
int RunningPeak(const std::vector<float>& e, float level) {
  // -1 says that nothing in the stretch beat the level handed in. A NaN fails the comparison and
  // so cannot win, and of several equal peaks the first is kept.
  int best = -1;
  for (std::size_t j = 0; j < e.size(); ++j)
    if (e[j] > level) {
      level = e[j];
      best = static_cast<int>(j);
    }
  return best;
}

TEST(Kernels, PhaseEnergyPeakIsTheRunningSearchsChoice) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<float> e, m;
    // The peak found earlier in the same symbol, when this stretch only continues it.
    float level;
  } cases[] = {
      {"rise and fall", {0, 0, 0, 0, 0, 0}, {1, 2, 3, 2, 1, 0}, 0.0f},
      {"tie keeps the first", {0, 0, 0, 0, 0, 0, 0, 0, 0}, {1, 5, 2, 5, 5, 1, 0, 5, 2}, 0.0f},
      {"nothing above the carried peak", {0, 0, 0, 0, 0}, {1, 1, 1, 1, 1}, 1.0f},
      {"equal to the carried peak is not higher", {0, 0, 0, 0}, {20, 20, 20, 20}, 1.0f},
      {"NaN never wins", {0, nan, 0, 0, 0, 0, 0}, {1, 9, 2, 1, 3, 0, 1}, 0.0f},
      {"short stretch", {0.5f, 0.1f}, {0, 8}, 0.2f},
      {"empty", {}, {}, 0.0f},
  };
  for (const Case& c : cases) {
    std::vector<float> expect = c.e;
    // The reference smoothing, 95 % of the old energy plus 5 % of the new magnitude. In the tie
    // case the fives all become 0.25 and position 1 wins; with magnitude 20 the result is exactly
    // 1 and does not beat a carried 1.
    for (std::size_t j = 0; j < expect.size(); ++j) expect[j] = 0.95f * expect[j] + 0.05f * c.m[j];
    std::vector<float> e = c.e;
    const int got = UpdatePhaseEnergy(e.data(), c.m.data(), static_cast<int>(e.size()), c.level);
    EXPECT_EQ(got, RunningPeak(expect, c.level)) << c.name;
    for (std::size_t j = 0; j < e.size(); ++j)
      EXPECT_TRUE(SameBits(e[j], expect[j])) << c.name << " " << j;
  }
  // Long random stretches with many repeated values.
  std::mt19937 gen(3);
  // Energies and magnitudes are whole numbers from 0 to 3, so a stretch has at most 16 different
  // results and many ties. Lengths from 1 to 250 cover every remainder a vector loop can leave.
  for (int trial = 0; trial < 200; ++trial) {
    const int n = 1 + static_cast<int>(gen() % 250);
    std::vector<float> e(static_cast<std::size_t>(n)), m(static_cast<std::size_t>(n));
    for (int j = 0; j < n; ++j) {
      e[j] = static_cast<float>(gen() % 4);
      m[j] = static_cast<float>(gen() % 4);
    }
    std::vector<float> expect = e;
    for (int j = 0; j < n; ++j) expect[j] = 0.95f * expect[j] + 0.05f * m[j];
    const float level = static_cast<float>(gen() % 3);
    EXPECT_EQ(UpdatePhaseEnergy(e.data(), m.data(), n, level), RunningPeak(expect, level)) << trial;
  }
}

// The clock gains one step per sample, and the symbol ends on the sample that brings it to 1 or
// more. The call also stops at the end of the stretch, or when the position reaches 256: from 250
// only 6 samples fit.
TEST(Kernels, SymbolClockStopsAtTheSymbolEndOrTheStretchLimit) {
  struct Case {
    float clock, step;
    int symPos, avail;
    int taken;
    bool ended;
  } cases[] = {
      {0.0f, 0.25f, 0, 100, 4, true},   // 0.25, 0.5, 0.75, 1.0
      {0.9f, 0.25f, 0, 100, 1, true},
      {0.0f, 0.25f, 0, 3, 3, false},    // the block ends first
      {0.0f, 0.001f, 250, 100, 6, false},  // the position byte would wrap
      {-0.5f, 0.5f, 0, 100, 3, true},
  };
  for (const Case& c : cases) {
    float clock = c.clock;
    // Set to the wrong answer first, so the call has to write the result in both directions.
    bool ended = !c.ended;
    EXPECT_EQ(AdvanceSymbolClock(clock, c.step, c.symPos, c.avail, ended), c.taken) << c.clock;
    EXPECT_EQ(ended, c.ended) << c.clock;
    // Added step by step as the clock does it, since start + taken * step could round differently.
    // The clock comes back without the 1 subtracted; starting the next symbol is left to the
    // caller.
    float expect = c.clock;
    for (int k = 0; k < c.taken; ++k) expect += c.step;
    EXPECT_TRUE(SameBits(clock, expect)) << c.clock;
  }
}

// EndSymbolEnergy does in one pass what takes two here: smoothing the last k positions of a symbol
// from symPos on, then decaying the positions up to maxPos that the symbol did not reach. After 40
// samples with maxPos 41, positions 40 and 41 are decayed.
TEST(Kernels, WholeSymbolEnergyIsTheStretchUpdateThenTheDecay) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    int symPos, k, maxPos;
    float level;
    int nanAt;  // magnitude made NaN there (-1: none)
  } cases[] = {
      {"symbol of 40 at 48 kHz", 0, 40, 41, 0.0f, -1},
      {"short symbol, more to decay", 0, 39, 41, 0.0f, -1},
      {"long symbol, nothing to decay", 0, 43, 41, 0.0f, -1},
      {"longest symbol in six vectors", 0, 44, 41, 0.0f, -1},
      {"one position more", 0, 45, 41, 0.0f, -1},
      {"decay reaching the last position of six vectors", 0, 40, 43, 0.0f, -1},
      {"decay one past it", 0, 40, 44, 0.0f, -1},
      {"four whole vectors", 0, 32, 41, 0.0f, -1},
      {"one position short of them", 0, 31, 41, 0.0f, -1},
      {"peak carried from the stretch before, beaten late", 9, 33, 41, 3.9f, -1},
      {"continued from an earlier stretch", 17, 24, 41, 1.5f, -1},
      {"carried peak nothing beats", 0, 40, 41, 1e9f, -1},
      {"NaN never wins", 0, 40, 41, 0.0f, 7},
      {"one sample", 0, 1, 41, 0.0f, -1},
      {"beyond the decayed positions", 50, 30, 41, 0.0f, -1},
  };
  std::mt19937 gen(5);
  for (const Case& c : cases) {
    for (int trial = 0; trial < 20; ++trial) {
      // The 64 random magnitudes behind the stretch are bait: if a vector that reaches past
      // position k let them in, an energy or the chosen peak would change.
      std::vector<float> e(kPhaseEnergyCap), m(static_cast<std::size_t>(c.k) + 64);
      for (float& v : e) v = static_cast<float>(gen() % 5);
      for (float& v : m) v = static_cast<float>(gen() % 5);
      if (c.nanAt >= 0) m[static_cast<std::size_t>(c.nanAt)] = nan;
      std::vector<float> expect = e;
      const int best = UpdatePhaseEnergy(expect.data() + c.symPos, m.data(), c.k, c.level);
      // A symbol longer than maxPos leaves nothing to decay, and the loop does not run, as with 43
      // samples and maxPos 41.
      for (int j = c.symPos + c.k; j <= c.maxPos; ++j) expect[static_cast<std::size_t>(j)] *= 0.95f;
      // The energies here are not negative, so -1 still standing afterwards shows that peak was
      // not written.
      float peak = -1.0f;
      EXPECT_EQ(EndSymbolEnergy(e.data(), c.symPos, m.data(), c.k, c.maxPos, c.level, &peak), best)
          << c.name;
      // The peak's energy comes with it; without a peak it is left alone.
      const float expectPeak =
          best >= 0 ? expect[static_cast<std::size_t>(c.symPos + best)] : -1.0f;
      EXPECT_TRUE(SameBits(peak, expectPeak)) << c.name;
      // Goes over the whole array, so positions before symPos and behind maxPos must also be left
      // unchanged.
      for (std::size_t j = 0; j < e.size(); ++j)
        ASSERT_TRUE(SameBits(e[j], expect[j])) << c.name << " position " << j;
    }
  }
}

// The grouped symbol loops look their clock corrections up: every value the
// table holds must be the computed correction with its sign, for AFC 1 and
// other gains, and lengths or positions outside it must fall back to the
// computation.
TEST(Kernels, CorrectionTableHoldsTheComputedCorrections) {
  // TimingCorrection is zero or negative. It is kept for a peak past the middle and negated for an
  // earlier one, which gives a value that can simply be added to the clock.
  auto computed = [](std::uint32_t peakPos, std::uint8_t symPos, float gain) {
    const float corr = TimingCorrection(peakPos, symPos, gain);
    return PeakRatio(peakPos, symPos) > 0.5f ? corr : -corr;
  };
  struct Case {
    float gain;
    // The symbol length held in row 0 of the table; row r holds firstLength + r.
    int firstLength;
  } cases[] = {
      {1.0f, 37}, {1.0f / 32.0f, 37}, {1.0f / 5.0f, 17}, {1.0f / 3.0f, 1}, {1.0f / 1000.0f, 200},
  };
  for (const Case& c : cases) {
    auto table = std::make_unique<TimingCorrections>();
    BuildTimingCorrections(*table, c.gain, c.firstLength);
    // Tries every value a length byte can take, inside and outside the table, with peaks on both
    // sides of its last position, 63 and 64.
    for (int symPos = 0; symPos < 256; ++symPos)
      for (std::uint32_t peakPos : {0u, 1u, 19u, 20u, 38u, 39u, 40u, 41u, 63u, 64u, 200u, 255u}) {
        const auto len = static_cast<std::uint8_t>(symPos);
        ASSERT_TRUE(SameBits(LookUpSignedCorrection(*table, peakPos, len, c.gain),
                             computed(peakPos, len, c.gain)))
            << "gain " << c.gain << " length " << symPos << " peak " << peakPos;
      }
    for (int row = 0; row < TimingCorrections::kLengths; ++row)
      for (int pos = 0; pos < TimingCorrections::kPositions; ++pos) {
        const int length = c.firstLength + row;
        // A symbol length is kept in a byte. Rows beyond 255 have no length that could ask for
        // them, and the cast would fold them onto short ones.
        if (length > 255) continue;
        const auto len = static_cast<std::uint8_t>(length);
        const auto peak = static_cast<std::uint32_t>(pos);
        // Reads the entries themselves. The lookups above would also pass if the table were wrong
        // and every request fell back to the computation.
        ASSERT_TRUE(SameBits(table->Add[static_cast<std::size_t>(row * 64 + pos)],
                             computed(peak, len, c.gain)))
            << "gain " << c.gain << " length " << length << " peak " << pos;
      }
  }
  // A table never built holds nothing.
  const auto empty = std::make_unique<TimingCorrections>();
  EXPECT_TRUE(SameBits(LookUpSignedCorrection(*empty, 20, 40, 1.0f / 32.0f),
                       computed(20, 40, 1.0f / 32.0f)));
  // The sign: an early peak advances the clock (adds the negated, positive,
  // correction), a late one delays it.
  EXPECT_GT(SignedTimingCorrection(5, 40, 1.0f / 32.0f), 0.0f);
  // Position 30 of 40 gives 2 * 9/39 - 1 = -0.54, which over 32 is -0.017 and stays negative.
  // Position 5 gives -0.74, negated to +0.023.
  EXPECT_LT(SignedTimingCorrection(30, 40, 1.0f / 32.0f), 0.0f);
}

TEST(Kernels, LaneClocksStopWhereEachClockAloneStops) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Lanes: usual clocks, two stopped by their limits, an idle lane, a NaN
  // clock, one already past 1, one that ends on its only sample.
  const float clock0[kLanes] = {0.013f, -0.02f, 0.5f, 0.0f, 0.3f, nan, 1.2f, 0.0249f};
  // The most samples each lane may take. Lane 1 only gets to -0.02 + 40 * 0.025 = 0.98 and lane 2
  // to 0.75, so both stop without a symbol end. A limit of 0 marks a lane with nothing to do.
  const int limit[kLanes] = {300, 40, 10, 0, 200, 50, 5, 1};
  const float step = 1200.0f / 48000.0f;
  float clock[kLanes];
  int taken[kLanes];
  std::copy(clock0, clock0 + kLanes, clock);
  AdvanceLaneClocks(clock, limit, step, taken);
  for (int l = 0; l < kLanes; ++l) {
    float alone = clock0[l];
    bool ended = false;
    // The position is passed as 0 because the limits already stand for whatever ends a stretch. An
    // idle lane is not run at all.
    const int k = limit[l] == 0 ? 0 : AdvanceSymbolClock(alone, step, 0, limit[l], ended);
    EXPECT_EQ(taken[l], k) << "lane " << l;
    // What is left in the clock of an idle lane is not compared.
    if (k > 0) {
      EXPECT_TRUE(SameBits(clock[l], alone)) << "lane " << l;
    }
  }
  EXPECT_EQ(taken[3], 0);
  EXPECT_EQ(taken[5], 1);  // NaN ends a symbol at once
}

TEST(Kernels, EmphasisAndMixerMatchTheSampleBySampleStages) {
  std::mt19937 gen(11);
  std::uniform_real_distribution<float> value(-30000.0f, 30000.0f);
  for (int variant = 0; variant < kEmphasisVariants; ++variant) {
    // 13 leaves a remainder behind full vectors, and 1 is shorter than the two-sample emphasis
    // history, so one old value has to remain in it.
    for (int n : {kDemodBlock, 13, 1}) {
      std::vector<float> x(static_cast<std::size_t>(n)), sine(x.size()), cosine(x.size());
      for (std::size_t i = 0; i < x.size(); ++i) {
        x[i] = value(gen);
        sine[i] = std::sin(0.3f * static_cast<float>(i));
        cosine[i] = std::cos(0.3f * static_cast<float>(i));
      }
      // A random history makes the first outputs depend on the samples carried over, and a start
      // from zeros would hide a mistake there.
      float p1 = value(gen), p2 = value(gen);
      float q1 = p1, q2 = p2;
      std::vector<float> s(x.size()), c(x.size());
      EmphasizeAndMix(variant, x.data(), n, sine.data(), cosine.data(), p1, p2, s.data(),
                      c.data());
      for (std::size_t i = 0; i < x.size(); ++i) {
        const float e = PreEmphasize(variant, x[i], q1, q2);
        ASSERT_TRUE(SameBits(s[i], sine[i] * e)) << variant << " n " << n << " at " << i;
        ASSERT_TRUE(SameBits(c[i], cosine[i] * e)) << variant << " n " << n << " at " << i;
      }
      // The history left behind must match too, otherwise an error would only show in the next
      // block.
      EXPECT_TRUE(SameBits(p1, q1)) << variant << " n " << n;
      EXPECT_TRUE(SameBits(p2, q2)) << variant << " n " << n;
    }
  }
}

// ---- the side-by-side receiver against one variant at a time ----

// Demodulate as its stages read when each variant runs through the whole
// detector before the next one starts, the receiver listening at `freq`.
void DemodulateVariantByVariant(Station& st, int channel, int receiver, double freq,
                                float* samples, bool isMain) {
  // The band-pass runs once per receiver and its output serves all variants; everything after it
  // is kept per variant.
  BandPassReceiver(st.modem, channel, receiver, samples);
  int variants[kEmphasisVariants];
  const int n = VariantsToRun(st.modem, channel, variants);
  for (int k = 0; k < n; ++k) {
    const int v = variants[k];
    MixAndLowPass(st.modem, channel, receiver, v, freq);
    Interpolate(st.modem, channel, receiver, v);
    // One detector alone may drive the carrier detect: with several variants it is variant 0 of
    // the main receiver, with a single one that variant, whichever it is.
    DetectSymbols(st.modem, isMain && !(n > 1 && v != 0), channel, receiver, v,
                  kDemodBlock * InterpolationFactor(st.modem, channel));
  }
  // The main receiver has to be the last call for a block. Delivery closes the block list, so
  // frames the additional receivers find afterwards would count towards the next block.
  if (isMain) {
    DeliverFrames(st, channel);
    ChannelAccess(st.link, channel, kDemodBlock);
  }
}

// A failed ASSERT leaves only this helper and not the test that called it, so `where` has to name
// the block, variant and receiver.
void ExpectSameLane(const DeframerLane& a, const DeframerLane& b, const std::string& where) {
  ASSERT_EQ(a.ScramblerReg, b.ScramblerReg) << where;
  ASSERT_EQ(a.InFrame, b.InFrame) << where;
  ASSERT_EQ(a.FrameBuf, b.FrameBuf) << where;
}

void ExpectSameDetector(const TDetector& a, const TDetector& b, const std::string& where) {
  // Both arrays list the fields in the same order, and a failure reports the index: field 5 is the
  // symbol clock, field 6 the AGC level. A new field has to go to the same place in both.
  const float fa[] = {a.PrevPeakSin, a.PrevPeakCos, a.PeakSin,  a.PeakCos,   a.PeakLevel,
                      a.SymClock,    a.AgcLevel,    a.LoPhase,  a.EmphPrev1, a.EmphPrev2};
  const float fb[] = {b.PrevPeakSin, b.PrevPeakCos, b.PeakSin,  b.PeakCos,   b.PeakLevel,
                      b.SymClock,    b.AgcLevel,    b.LoPhase,  b.EmphPrev1, b.EmphPrev2};
  for (std::size_t i = 0; i < std::size(fa); ++i)
    ASSERT_TRUE(SameBits(fa[i], fb[i])) << where << " field " << i;
  ASSERT_EQ(a.PeakPos, b.PeakPos) << where;
  ASSERT_EQ(a.SymPos, b.SymPos) << where;
  for (std::size_t j = 0; j < 64; ++j)
    ASSERT_TRUE(SameBits(a.PhaseEnergy[j], b.PhaseEnergy[j])) << where << " energy " << j;
}

// |got - exact| in units in the last place of exact.
double UlpError(double got, double exact) {
  // The spacing is taken upwards from |exact|. For an exact 0 it is the smallest subnormal, so a
  // correct 0 gives an error of 0 and not a division by zero.
  const double e = std::fabs(exact);
  const double ulp = std::nextafter(e, std::numeric_limits<double>::infinity()) - e;
  return std::fabs(got - exact) / ulp;
}

TEST(Kernels, OscillatorSineAndCosineMatchTheLibrary) {
  // Phases as the oscillator makes them (float steps over a turn, wrapped),
  // random ones over two turns either side of zero, and the octant edges
  // where sine and cosine series hand over: within 4 ulp of the library in
  // double, and the same float after rounding.
  std::vector<float> phases;
  const double twoPi = 2.0 * 3.14159265358979323846;
  for (double f : {9600.0, 1234.5, 11999.0, 300.0}) {
    float p = 0.0f;
    for (int i = 0; i < 200000; ++i) {
      // Added in double and rounded to float on every step, so the phases carry the same rounding
      // pattern as a running oscillator's.
      p = static_cast<float>(p + twoPi * f / 48000.0);
      if (p > twoPi) p = static_cast<float>(p - twoPi);
      phases.push_back(p);
    }
  }
  std::mt19937 rng(77);
  std::uniform_real_distribution<float> wide(-12.6f, 12.6f);
  // 12.6 is just above 4 pi, so the range takes in two full turns on each side.
  for (int i = 0; i < 400000; ++i) phases.push_back(wide(rng));
  // Sixty-four neighbouring floats on both sides of each multiple of pi/4, from -2 pi to 2 pi. A
  // wrong choice of octant would show only in the few values next to such an edge.
  for (int k = -8; k <= 8; ++k) {
    const float edge = static_cast<float>(k * 3.14159265358979323846 / 4.0);
    float lo = edge, hi = edge;
    for (int j = 0; j < 64; ++j) {
      phases.push_back(lo);
      phases.push_back(hi);
      lo = std::nextafter(lo, -100.0f);
      hi = std::nextafter(hi, 100.0f);
    }
  }
  phases.push_back(0.0f);
  phases.push_back(-0.0f);
  phases.push_back(1e-20f);
  phases.push_back(static_cast<float>(twoPi));

  std::vector<float> s(phases.size()), c(phases.size());
  SinCosBlock(phases.data(), static_cast<int>(phases.size()), s.data(), c.data());
  // Widening a float to double is exact, so both versions and the library get the same angles.
  std::vector<double> ps(phases.begin(), phases.end());
  std::vector<double> s2(ps.size()), c2(ps.size());
  SinCosBlockDouble(ps.data(), static_cast<int>(ps.size()), s2.data(), c2.data());
  double worst = 0.0;
  std::size_t floatMismatches = 0;
  for (std::size_t i = 0; i < phases.size(); ++i) {
    const double es = std::sin(ps[i]), ec = std::cos(ps[i]);
    worst = std::max({worst, UlpError(s2[i], es), UlpError(c2[i], ec)});
    ASSERT_EQ(s[i], static_cast<float>(s2[i])) << phases[i];
    ASSERT_EQ(c[i], static_cast<float>(c2[i])) << phases[i];
    // Counted and not asserted, so a failure tells how many values are off. It needs its own
    // check, since an error of a few double ulp can still tip a value over a float rounding
    // boundary.
    if (static_cast<float>(es) != s[i] || static_cast<float>(ec) != c[i]) ++floatMismatches;
  }
  EXPECT_EQ(floatMismatches, 0u);
  // A block whose length is not a multiple of the vector width: the tail
  // goes through the same evaluation.
  float tailS[7], tailC[7];
  SinCosBlock(phases.data() + 3, 7, tailS, tailC);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(tailS[i], s[3 + i]) << i;
    EXPECT_EQ(tailC[i], c[3 + i]) << i;
  }
  EXPECT_LE(worst, 4.0);
}

// Receiver layouts for the grouped chain: groups of eight detectors with a
// remainder of seven or three, a group with one detector run alone, one
// variant, and filters long enough for the transform path.
struct GroupLayout {
  // There are 2 * pairs + 1 receivers, times three variants when all run. Two pairs with all
  // variants make 15 detectors, a group of eight and seven over; five pairs with one variant make
  // 11, eight and three; one pair with all makes 9 and leaves one alone.
  int pairs;
  bool all;
  std::uint16_t bpfTaps = 0;  // 0: the preset's
  std::uint16_t lpfTaps = 0;
  double afc = 0.0;  // 0: the preset's
};

void PrintTo(const GroupLayout& c, std::ostream* os) {
  *os << c.pairs << " pairs, " << (c.all ? "all variants" : "one variant");
  if (c.bpfTaps) *os << ", BPF " << c.bpfTaps;
  if (c.lpfTaps) *os << ", LPF " << c.lpfTaps;
  if (c.afc != 0.0) *os << ", AFC " << c.afc;
}

class SideBySide : public ::testing::TestWithParam<GroupLayout> {};

TEST_P(SideBySide, SameStateAndFramesAsOneVariantAtATime) {
  // Noisy frames through additional receivers and variants: every
  // detector's state, the carrier detect and the frames must be the same to
  // the bit, block after block.
  const GroupLayout layout = GetParam();
  FakePlatform tx, fa, fb;
  auto sender = MakeModemStation(tx);
  auto tweak = [layout](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(layout.pairs);
    s.PreEmphasisAll[1] = layout.all;
    if (layout.bpfTaps != 0) s.BPFTap[1] = layout.bpfTaps;
    if (layout.lpfTaps != 0) s.LPFTap[1] = layout.lpfTaps;
    if (layout.afc != 0.0) s.AFC = layout.afc;
  };
  auto fast = MakeModemStation(fa, tweak);
  auto plain = MakeModemStation(fb, tweak);
  FrameRecorder fastFrames, plainFrames;
  fastFrames.Attach(*fast);
  plainFrames.Attach(*plain);
  std::vector<float> air;
  for (const Frame& f : SampleFrames(4, 60)) {
    auto t = test::ToFloat(ModulateTransmission(*sender, 1, {f}));
    air.insert(air.end(), t.begin(), t.end());
    air.insert(air.end(), 900, 0.0f);
  }
  // The gaps count in this mean, unlike in the sensitivity test, so the noise is somewhat weaker
  // than 9 dB would mean for the bursts alone.
  AddWhiteNoise(air, NoiseSigma(MeanPower(air), 48000.0, 9.0), 5);
  std::vector<float> a(2048, 0.0f), b(2048, 0.0f);
  const Settings& s = plain->settings;
  for (std::size_t start = 0; start + 512 <= air.size(); start += 512) {
    std::copy(air.begin() + start, air.begin() + start + 512, a.begin());
    // Each station gets a buffer of its own, so nothing one run does to its samples can reach the
    // other.
    std::copy(a.begin(), a.end(), b.begin());
    ReceiveBlock(*fast, 1, a.data());
    const double f0 = s.RXFreq[1];
    const int pairs = layout.pairs;
    for (int k = 1; k <= 2 * pairs; ++k) {
      // Receivers 1 to pairs step upwards and the rest step downwards. With two pairs, 1 and 2
      // listen one and two shifts above f0, and 3 and 4 one and two shifts below.
      const double freq = k <= pairs ? f0 + k * s.RcvrShift[1] : f0 - (k - pairs) * s.RcvrShift[1];
      DemodulateVariantByVariant(*plain, 1, k, freq, b.data(), false);
    }
    DemodulateVariantByVariant(*plain, 1, 0, f0, b.data(), true);
    // The receivers listen at shifted frequencies, but the setting itself must come out of the
    // block the same for both stations.
    ASSERT_EQ(plain->settings.RXFreq[1], fast->settings.RXFreq[1]);
    // Covers all variants even when the layout runs one, so the grouped code must not touch the
    // state of detectors that are not in use.
    for (int v = 0; v < kEmphasisVariants; ++v)
      for (int r = 0; r <= 2 * pairs; ++r) {
        const std::string where = "block " + std::to_string(start / 512) + " variant " +
                                  std::to_string(v) + " receiver " + std::to_string(r);
        ExpectSameDetector(VeltaOf(fast->modem, 1).Detector(v, r),
                           VeltaOf(plain->modem, 1).Detector(v, r), where);
        ExpectSameLane(CollectorOf(fast->modem, 1).Lane(v, r),
                       CollectorOf(plain->modem, 1).Lane(v, r), where);
      }
    ASSERT_EQ(fast->demod.Channel(1).Collector->Carrier.DcdCount,
              plain->demod.Channel(1).Collector->Carrier.DcdCount)
        << start;
    ASSERT_EQ(fast->demod.Channel(1).Collector->Carrier.DcdFlag,
              plain->demod.Channel(1).Collector->Carrier.DcdFlag)
        << start;
    ASSERT_TRUE(SameBits(fast->demod.Channel(1).Collector->Carrier.TimingDev,
                         plain->demod.Channel(1).Collector->Carrier.TimingDev))
        << start;
  }
  // An ASSERT because the loop below indexes both lists with one counter.
  ASSERT_EQ(fastFrames.frames.size(), plainFrames.frames.size());
  EXPECT_GE(fastFrames.frames.size(), 3u);  // the noise is mild enough to decode through
  for (std::size_t i = 0; i < fastFrames.frames.size(); ++i) {
    EXPECT_EQ(fastFrames.frames[i].frame, plainFrames.frames[i].frame) << i;
    EXPECT_EQ(fastFrames.frames[i].tag, plainFrames.frames[i].tag) << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, SideBySide,
                         ::testing::Values(GroupLayout{2, true}, GroupLayout{8, true},
                                           GroupLayout{5, false}, GroupLayout{1, true},
                                           // Seven receivers and seven detectors
                                           // side by side, one lane idle.
                                           GroupLayout{7, false},
                                           GroupLayout{2, true, 1024, 512},
                                           // Clock corrections large enough to
                                           // reach lengths the table does not hold.
                                           GroupLayout{2, true, 0, 0, 3.0},
                                           GroupLayout{2, true, 0, 0, 5.0}));

TEST(SideBySideClocks, ClocksFarFromASymbolEndOrBrokenTrackAsAlone) {
  // One variant's clock far below its next symbol end (its position counter
  // wraps before the symbol ends), one NaN (every sample ends a symbol) and
  // one ordinary: the clocks running side by side must still leave every
  // detector as running each variant alone does.
  FakePlatform tx, fa, fb;
  auto sender = MakeModemStation(tx);
  // Two pairs: receiver 0's variants run in a group of lanes.
  auto tweak = [](Settings& s) {
    s.NRRcvrPairs[1] = 2;
    s.PreEmphasisAll[1] = true;
  };
  auto fast = MakeModemStation(fa, tweak);
  auto plain = MakeModemStation(fb, tweak);
  for (Station* st : {fast.get(), plain.get()}) {
    // From -13 the clock needs about 14 * 40 = 560 samples to reach 1. The position byte starts at
    // 100 and wraps after 156 of them, long before the symbol ends.
    VeltaOf(st->modem, 1).Detector(1, 0).SymClock = -13.0f;
    VeltaOf(st->modem, 1).Detector(1, 0).SymPos = 100;  // wraps inside a stretch of samples
    VeltaOf(st->modem, 1).Detector(2, 0).SymClock = std::numeric_limits<float>::quiet_NaN();
  }
  auto air = test::ToFloat(ModulateTransmission(*sender, 1, SampleFrames(2, 40)));
  AddWhiteNoise(air, NoiseSigma(MeanPower(air), 48000.0, 12.0), 9);
  std::vector<float> a(2048, 0.0f), b(2048, 0.0f);
  for (std::size_t start = 0; start + 512 <= air.size(); start += 512) {
    std::copy(air.begin() + start, air.begin() + start + 512, a.begin());
    std::copy(a.begin(), a.end(), b.begin());
    ReceiveBlock(*fast, 1, a.data());
    const double f0 = plain->settings.RXFreq[1];
    const double shift = plain->settings.RcvrShift[1];
    // The additional receivers go first, as in the layout test; ReceiverCentre gives their
    // frequencies for two pairs. The main receiver follows, because its call delivers the block.
    for (int k = 1; k <= 4; ++k)
      DemodulateVariantByVariant(*plain, 1, k, ReceiverCentre(k, 2, shift, f0), b.data(), false);
    DemodulateVariantByVariant(*plain, 1, 0, f0, b.data(), true);
    // Receiver 0 alone is compared, the one whose variants were given the odd clocks.
    for (int v = 0; v < kEmphasisVariants; ++v) {
      const TDetector& x = VeltaOf(fast->modem, 1).Detector(v, 0);
      const TDetector& y = VeltaOf(plain->modem, 1).Detector(v, 0);
      const std::string where = "block " + std::to_string(start / 512) + " variant " +
                                std::to_string(v);
      ExpectSameDetector(x, y, where);
      ExpectSameLane(CollectorOf(fast->modem, 1).Lane(v, 0),
                     CollectorOf(plain->modem, 1).Lane(v, 0), where);
    }
    ASSERT_EQ(fast->demod.Channel(1).Collector->Carrier.DcdCount,
              plain->demod.Channel(1).Collector->Carrier.DcdCount)
        << start;
  }
  // Variant 1 ran through at least one wrap of its position counter.
  EXPECT_GT(VeltaOf(fast->modem, 1).Detector(1, 0).SymClock, -13.0f);
}

}  // namespace
}  // namespace tw
