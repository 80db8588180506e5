// The AFSK modem types on a station: the transmitter's flags and frames, the
// channel's receivers through the shared deframer (every layout, each frame
// once), carrier detect, the emphasis marks, bit recovery, and the default
// receiver's sensitivity near its 90 % points.
#include "modem/afsk_channel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "afsk_signal.h"
#include "modem/ax25_mod.h"
#include "signal_helpers.h"
#include "station/tx_cycle.h"

namespace tw {
namespace {

using test::FrameRecorder;
using test::MakeModem;

std::vector<Frame> Frames(int count, int infoBytes) {
  std::vector<Frame> f;
  for (int i = 0; i < count; ++i) {
    std::string info = "frame " + std::to_string(i) + " ";
    while (static_cast<int>(info.size()) < infoBytes)
      info += static_cast<char>('a' + (info.size() * 3 + static_cast<std::size_t>(i)) % 26);
    info.resize(static_cast<std::size_t>(infoBytes));
    f.push_back(test::UiFrame(i % 2 ? "APTW01,N0CALL-3,WIDE1-1" : "APTW01,N0CALL", info));
  }
  return f;
}

std::function<void(Settings&)> Afsk(int type, const std::function<void(Settings&)>& more = {}) {
  return [type, more](Settings& s) {
    ApplyModemPreset(s, 1, type);
    s.RXFreq[1] = 1700;
    if (more) more(s);
  };
}

struct Layout {
  const char* name;
  int type;
  int pairs;
  bool all;
  int emphasis;
};

class AfskChannel : public ::testing::TestWithParam<Layout> {};

TEST_P(AfskChannel, EveryFrameSentIsDeliveredOnceAndExact) {
  const Layout l = GetParam();
  auto tx = MakeModem(Afsk(l.type));
  auto rx = MakeModem(Afsk(l.type, [&](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(l.pairs);
    s.PreEmphasisAll[1] = l.all;
    s.PreEmphasisDB[1] = static_cast<std::uint8_t>(l.emphasis);
  }));
  FrameRecorder rec;
  rec.Attach(*rx);
  const std::vector<Frame> sent = Frames(l.type == kModemAfsk300 ? 2 : 5, 80);
  test::ReceiveSamples(*rx, 1, test::ModulateTransmission(*tx, 1, sent), 8);
  ASSERT_EQ(rec.frames.size(), sent.size()) << l.name;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(rec.frames[i].frame, sent[i]) << l.name << " " << i;
    EXPECT_EQ(rec.frames[i].tag, l.all ? "+++" : "") << l.name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, AfskChannel,
    ::testing::Values(Layout{"Afsk1200", kModemAfsk1200, 0, false, 0},
                      Layout{"Afsk1200Pairs", kModemAfsk1200, 4, false, 0},
                      Layout{"Afsk1200All", kModemAfsk1200, 1, true, 0},
                      Layout{"Afsk1200SixDb", kModemAfsk1200, 0, false, 1},
                      Layout{"Afsk300", kModemAfsk300, 0, false, 0},
                      Layout{"Afsk300Pairs", kModemAfsk300, 2, true, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Every receiver layout in range, for both AFSK types: pairs 0..8, each
// pre-emphasis choice (one variant, or all three) and recovery off and on.
// Silence gives nothing; a short noisy transmission gives each frame once.
struct RangeCase {
  int type;
  int pairs;
  int emphasis;  // 0..2, or -1 for all three
  bool recovery;
};

class AfskLayoutRange : public ::testing::TestWithParam<RangeCase> {};

std::string RangeName(const ::testing::TestParamInfo<RangeCase>& info) {
  const RangeCase& c = info.param;
  return std::string(c.type == kModemAfsk300 ? "Afsk300" : "Afsk1200") + "Pairs" +
         std::to_string(c.pairs) +
         (c.emphasis < 0 ? std::string("All") : "Emphasis" + std::to_string(c.emphasis)) +
         (c.recovery ? "Single" : "None");
}

std::vector<RangeCase> AllRangeCases() {
  std::vector<RangeCase> cases;
  for (int type : {kModemAfsk1200, kModemAfsk300})
    for (int pairs = 0; pairs <= 8; ++pairs)
      for (int emphasis : {0, 1, 2, -1})
        for (bool recovery : {false, true}) cases.push_back({type, pairs, emphasis, recovery});
  return cases;
}

// The noisy transmission of each type, made once for all cases.
const std::vector<float>& NoisyAir(int type, const std::vector<Frame>& sent) {
  static const auto make = [](int t, const std::vector<Frame>& frames) {
    auto tx = MakeModem(Afsk(t));
    std::vector<float> air = test::ToFloat(test::ModulateTransmission(*tx, 1, frames));
    air.insert(air.begin(), 2048, 0.0f);
    const double bitRate = t == kModemAfsk300 ? 300.0 : 1200.0;
    AddWhiteNoise(air, NoiseSigma(MeanPower(air), 48000.0, 18.0, bitRate), 41u + t);
    return air;
  };
  static const std::vector<float> a1200 = make(kModemAfsk1200, sent);
  static const std::vector<float> a300 = make(kModemAfsk300, sent);
  return type == kModemAfsk300 ? a300 : a1200;
}

TEST_P(AfskLayoutRange, SilenceGivesNothingAndANoisyTransmissionEachFrameOnce) {
  const RangeCase c = GetParam();
  auto rx = MakeModem(Afsk(c.type, [&](Settings& s) {
    s.NRRcvrPairs[1] = static_cast<std::uint8_t>(c.pairs);
    s.PreEmphasisAll[1] = c.emphasis < 0;
    s.PreEmphasisDB[1] = static_cast<std::uint8_t>(std::max(c.emphasis, 0));
    s.BitRecovery[1] = c.recovery ? 1 : 0;
  }));
  FrameRecorder rec;
  rec.Attach(*rx);
  test::ReceiveSamples(*rx, 1, std::vector<float>(48000, 0.0f), 0);
  EXPECT_TRUE(rec.frames.empty());
  const std::vector<Frame> sent = Frames(2, 40);
  test::ReceiveSamples(*rx, 1, NoisyAir(c.type, sent), 8);
  ASSERT_EQ(rec.frames.size(), sent.size());
  for (std::size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(rec.frames[i].frame, sent[i]) << i;
}

INSTANTIATE_TEST_SUITE_P(EveryLayout, AfskLayoutRange, ::testing::ValuesIn(AllRangeCases()),
                         RangeName);

// A fixed noisy recording at 48 kHz: one transmission per frame, 50 ms
// apart, the twist (space relative to mark) by the tones' levels.
std::vector<float> NoisyTransmissions(const std::vector<Frame>& sent, double twistDb, double ebn0,
                                      std::uint64_t seed) {
  return test::NoisyAfskRecording(sent, test::WithTwist(AfskTones{}, twistDb, 16000.0f), ebn0,
                                  seed, 2400);
}

// The default AFSK-1200 receiver near its 90 % points: of 200 frames of a
// fixed noisy recording it decodes a count within the band. Measured: flat
// 178 at 12 dB (133 at 11, 192 at 12.5), +6 dB 183 at 13 dB (124 at 12, 189
// at 13.5), -6 dB 178 at 12 dB (127 at 11, 192 at 12.5): a receiver 1 dB
// less sensitive falls far below each band, and one that gains more than
// about half a dB rises above it (then move the band with it).
struct SensitivityCase {
  const char* name;
  double twistDb;
  double ebn0;
  int least;
  int most;
};

class AfskSensitivity : public ::testing::TestWithParam<SensitivityCase> {};

TEST_P(AfskSensitivity, DefaultReceiverDecodesWithinItsBand) {
  const SensitivityCase& c = GetParam();
  const std::vector<Frame> sent = Frames(200, 100);
  auto rx = MakeModem(Afsk(kModemAfsk1200));
  FrameRecorder rec;
  rec.Attach(*rx);
  test::ReceiveSamples(*rx, 1, NoisyTransmissions(sent, c.twistDb, c.ebn0, 1234), 8);
  const int got = rec.CountDelivered(sent);
  EXPECT_GE(got, c.least);
  EXPECT_LE(got, c.most);
  EXPECT_EQ(rec.frames.size(), static_cast<std::size_t>(got));  // nothing else delivered
}

INSTANTIATE_TEST_SUITE_P(NinetyPercentPoints, AfskSensitivity,
                         ::testing::Values(SensitivityCase{"Flat", 0.0, 12.0, 163, 190},
                                           SensitivityCase{"SpaceUp6Db", 6.0, 13.0, 168, 192},
                                           SensitivityCase{"SpaceDown6Db", -6.0, 12.0, 163, 190}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(AfskTransmitter, SendsTxDelayAndTxTailAsFlagsAroundTheFrames) {
  auto st = MakeModem(Afsk(kModemAfsk1200, [](Settings& s) {
    s.TxDelay[1] = 100;  // 120 bits: 15 flags
    s.TxTail[1] = 20;    // 24 bits: 3 flags
  }));
  const std::vector<Frame> sent = Frames(1, 20);
  const std::vector<std::int16_t> air = test::ModulateTransmission(*st, 1, sent);
  // The bits as sent: decode them with the reference deframer after the
  // receive kernels, and count the flags before the frame.
  AfskParams p;
  p.bandTaps = 60;
  p.lowTaps = 20;
  AfskDesign d;
  DesignAfsk(p, d);
  AfskFrontEnd fe;
  AfskSlicerSetup setup;
  ResetAfskFrontEnd(fe, &setup, 1);
  std::vector<float> x = test::ToFloat(air);
  x.insert(x.begin(), 4800, 0.0f);
  x.insert(x.end(), 4800, 0.0f);
  const std::vector<std::uint8_t> bits = test::DemodulateAll(d, fe, x)[0];
  EXPECT_EQ(test::DeframeBits(bits), sent);
  std::string text;
  for (std::uint8_t b : bits) text += static_cast<char>('0' + b);
  // The frame's first byte (0x82, least significant bit first) follows the
  // 15 preamble flags and its opening flag (the first few are lost while
  // the receiver's clock locks), and the 3 tail flags follow the closing flag.
  const std::string flag = "01111110";
  const std::size_t start = text.find(flag + "01000001");
  ASSERT_NE(start, std::string::npos);
  int before = 0;
  for (std::size_t at = start; at >= 8 && text.compare(at - 8, 8, flag) == 0; at -= 8) ++before;
  EXPECT_GE(before, 12);
  EXPECT_LE(before, 15);
  EXPECT_NE(text.find(flag + flag + flag + flag), std::string::npos);
  // The transmission lasts the flags, the frame and the flush: at 48 kHz
  // 40 samples a bit, 256 samples of history and 256 of flush.
  const std::size_t frameBits = 8 * (15 + 1 + 3 + 1) + 8 * sent[0].size();
  EXPECT_GE(air.size(), frameBits * 40);
  EXPECT_LE(air.size(), frameBits * 40 + 40 * 12 + 512 + 512);
  EXPECT_TRUE(ModulatorDone(st->modem, 1));
}

TEST(AfskCarrierDetect, BusyWhileASignalIsHeardFreeInSilence) {
  auto tx = MakeModem(Afsk(kModemAfsk1200));
  auto rx = MakeModem(Afsk(kModemAfsk1200));
  const std::vector<float> air = test::ToFloat(test::ModulateTransmission(*tx, 1, Frames(3, 100)));
  std::vector<float> block(2048, 0.0f);
  int busy = 0, blocks = 0;
  for (std::size_t start = 0; start + 512 <= air.size(); start += 512, ++blocks) {
    std::copy(air.begin() + static_cast<long>(start), air.begin() + static_cast<long>(start) + 512,
              block.begin());
    busy += RunDemodulator(rx->modem, 1, block.data()).carrierBusy ? 1 : 0;
  }
  EXPECT_GE(busy, blocks - 3);  // all but the first few blocks, while the clock locks
  std::fill(block.begin(), block.end(), 0.0f);
  bool free = false;
  for (int i = 0; i < 20 && !free; ++i) free = !RunDemodulator(rx->modem, 1, block.data()).carrierBusy;
  EXPECT_TRUE(free);
  // Noise alone leaves the channel free.
  std::vector<float> noise = test::UniformNoise(512 * 200, 3);
  int noisyBusy = 0;
  for (int i = 0; i < 200; ++i) {
    for (int k = 0; k < 512; ++k) block[static_cast<std::size_t>(k)] = 3000.0f * noise[static_cast<std::size_t>(512 * i + k)];
    noisyBusy += RunDemodulator(rx->modem, 1, block.data()).carrierBusy ? 1 : 0;
  }
  EXPECT_LE(noisyBusy, 10);
}

// The frames a receiver with or without bit recovery delivers from `air`.
std::vector<DeliveredFrame> Receive(const std::vector<float>& air, int recovery) {
  auto rx = MakeModem(Afsk(kModemAfsk1200, [&](Settings& s) {
    s.BitRecovery[1] = static_cast<std::uint8_t>(recovery);
  }));
  FrameRecorder rec;
  rec.Attach(*rx);
  test::ReceiveSamples(*rx, 1, air, 8);
  return rec.frames;
}

TEST(AfskBitRecovery, SavesAFrameWithOneAmbiguousBitOnlyWhenOn) {
  auto tx = MakeModem(Afsk(kModemAfsk1200));
  const std::vector<Frame> sent = Frames(1, 60);
  const std::vector<float> clean = test::ToFloat(test::ModulateTransmission(*tx, 1, sent));
  // One bit period of both tones at once, somewhere in the frame: the slicer
  // decides it without conviction. The first place where that spoils the
  // frame for the plain receiver is where recovery has to save it.
  bool spoilt = false;
  for (int k = 0; k < 60 && !spoilt; ++k) {
    std::vector<float> air = clean;
    const std::size_t at = clean.size() / 2 + static_cast<std::size_t>(k) * 40;
    for (std::size_t i = at; i < at + 40; ++i) {
      const double t = static_cast<double>(i) / 48000.0;
      air[i] = static_cast<float>(9900.0 * (std::sin(2 * M_PI * 1200 * t) + std::sin(2 * M_PI * 2200 * t)));
    }
    if (!Receive(air, 0).empty()) continue;
    spoilt = true;
    const std::vector<DeliveredFrame> got = Receive(air, 1);
    ASSERT_EQ(got.size(), 1u) << k;
    EXPECT_EQ(got[0].frame, sent[0]);
    EXPECT_TRUE(got[0].recovered);
  }
  EXPECT_TRUE(spoilt);
}

}  // namespace
}  // namespace tw
