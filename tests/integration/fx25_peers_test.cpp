// FX.25 against Debian's direwolf tools, on AFSK-1200 and FSK-9600:
// gen_packets -X 16, 32 and 64 recordings decode completely in `tonewright
// decode` and are reported as FX.25, also with stretches of each block
// spoiled; `tonewright gen` FX.25 transmissions decode in atest as FX.25
// blocks; on noisy gen_packets -X 16 and -X 64 recordings the longer code
// decodes at least as many. Skipped where the tools are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "afsk_signal.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "host_process.h"
#include "modem/ax25_demod_fx25.h"
#include "modem/ax25_mod.h"
#include "peer_recordings.h"
#include "platform/sound_file.h"
#include "program_run.h"
#include "signal_helpers.h"
#include "station/rx_cycle.h"
#include "temp_files.h"
#include "text_files.h"

namespace tw {
namespace {

using test::ProgramExists;
using test::ShellOutput;

constexpr const char* kGenPackets = "/usr/bin/gen_packets";
constexpr const char* kAtest = "/usr/bin/atest";

using tw::test::Count;

// The counts of decode's closing line: AX.25 frames and FX.25 frames.
std::pair<long, long> Summary(const std::string& out) {
  const auto at = out.rfind(" AX.25 frames decoded (");
  if (at == std::string::npos) return {-1, -1};
  auto start = out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  long frames = -1, recovered = -1, fx25 = -1;
  if (std::sscanf(out.c_str() + start, "%ld AX.25 frames decoded (%ld recovered, %ld FX.25)", &frames,
                  &recovered, &fx25) != 3)
    return {-1, -1};
  return {frames, fx25};
}

struct Modem {
  int bitRate;
  int modemType;
};
constexpr Modem kModems[] = {{1200, 1}, {9600, 3}};

class Fx25Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("tw-fx25-peers");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Config(const Modem& m, int fx25 = 0) {
    const std::string path = dir_ + "/m" + std::to_string(m.modemType) + ".ini";
    std::ofstream(path) << "[Modem]\nModemType1=" << m.modemType << "\nFX25Check1=" << fx25 << "\n";
    return path;
  }
  std::string dir_;
};

// Six frames that every code size holds, and one too long for any: the
// peer sends that one plain.
std::vector<std::string> Infos() {
  std::vector<std::string> infos;
  for (int i = 0; i < 6; ++i)
    infos.push_back("fx25 frame " + std::to_string(i) + ":" +
                    std::string(static_cast<std::size_t>(i * 25), static_cast<char>('a' + i)));
  infos.push_back("long plain frame " + std::string(230, 'z'));
  return infos;
}

// The recording of one transmission with two stretches of `length` samples
// inside its block silenced: the block's bytes there come out wrong.
void SpoilBlock(const std::string& in, const std::string& out, int length) {
  std::string error;
  auto reader = SoundFileReader::Open(in, error);
  ASSERT_TRUE(reader) << error;
  std::vector<std::int16_t> left, right, a(4096), b(4096);
  for (long got; (got = reader->Read(a.data(), b.data(), 4096)) > 0;)
    for (long i = 0; i < got; ++i) left.push_back(a[static_cast<std::size_t>(i)]);
  right.assign(left.size(), 0);
  // The transmission: from the first sound to the last.
  std::size_t s = 0, e = left.size();
  while (s < e && std::abs(left[s]) < 50) ++s;
  while (e > s && std::abs(left[e - 1]) < 50) --e;
  for (double where : {0.45, 0.6}) {
    const auto from = s + static_cast<std::size_t>(where * static_cast<double>(e - s));
    for (std::size_t k = from; k < from + static_cast<std::size_t>(length) && k < e; ++k)
      left[k] = 0;
  }
  ASSERT_TRUE(WriteStereoWav(out, reader->SampleRate(), left, right, error)) << error;
}

TEST_F(Fx25Peers, GenPacketsRecordingsDecodeCompletelyAsFx25) {
  if (!ProgramExists(kGenPackets)) GTEST_SKIP() << kGenPackets << " not installed (Debian package direwolf)";
  const std::vector<std::string> infos = Infos();
  {
    std::ofstream msgs(dir_ + "/messages.txt");
    for (std::size_t i = 0; i < infos.size(); ++i) msgs << "N0CALL-" << i << ">APDW16:" << infos[i] << "\n";
  }
  for (const Modem& m : kModems) {
    for (int check : {16, 32, 64}) {
      const std::string name = std::to_string(m.bitRate) + "-" + std::to_string(check);
      const std::string wav = dir_ + "/gp" + name + ".wav";
      ShellOutput(std::string(kGenPackets) + " -B " + std::to_string(m.bitRate) + " -r 48000 -X " +
               std::to_string(check) + " -o " + wav + " " + dir_ + "/messages.txt");
      const std::string out = ShellOutput(std::string(TW_PROGRAM) + " decode --config " + Config(m) + " " + wav);
      EXPECT_EQ(Summary(out), std::make_pair(7L, 6L)) << name << "\n" << out;
      for (const std::string& info : infos) EXPECT_EQ(Count(out, info + "\n"), 1) << name << ": " << info;
      EXPECT_EQ(Count(out, "[FX.25, level "), 6) << name << "\n" << out;
    }
  }
}

// Stretches of every block spoiled: the plain copies fail, the blocks are
// corrected within their codes' limits.
TEST_F(Fx25Peers, GenPacketsRecordingsWithSpoiledBlocksAreCorrected) {
  if (!ProgramExists(kGenPackets)) GTEST_SKIP() << kGenPackets << " not installed (Debian package direwolf)";
  for (const Modem& m : kModems) {
    for (int check : {16, 32, 64}) {
      for (int i = 0; i < 3; ++i) {
        const std::string info = "spoiled frame " + std::to_string(i) + ":" +
                                 std::string(static_cast<std::size_t>(20 + 40 * i), static_cast<char>('k' + i));
        std::ofstream(dir_ + "/message.txt") << "N0CALL-" << i << ">APDW16:" << info << "\n";
        const std::string name = std::to_string(m.bitRate) + "-" + std::to_string(check) + "-" + std::to_string(i);
        const std::string wav = dir_ + "/gp" + name + ".wav";
        const std::string bad = dir_ + "/bad" + name + ".wav";
        ShellOutput(std::string(kGenPackets) + " -B " + std::to_string(m.bitRate) + " -r 48000 -X " +
                 std::to_string(check) + " -o " + wav + " " + dir_ + "/message.txt");
        // Two bytes' time, at two places of the block.
        SpoilBlock(wav, bad, 16 * 48000 / m.bitRate);
        const std::string out = ShellOutput(std::string(TW_PROGRAM) + " decode --config " + Config(m) + " " + bad);
        EXPECT_EQ(Summary(out), std::make_pair(1L, 1L)) << name << "\n" << out;
        EXPECT_EQ(Count(out, info + "\n"), 1) << name;
        EXPECT_EQ(Count(out, " bytes corrected, level "), 1) << name << "\n" << out;
      }
    }
  }
}

// The left side of a recording, as floats.
std::vector<float> LeftSide(const std::string& wav) {
  std::string error;
  auto reader = SoundFileReader::Open(wav, error);
  std::vector<float> x;
  if (!reader) return x;
  std::vector<std::int16_t> a(4096), b(4096);
  for (long got; (got = reader->Read(a.data(), b.data(), 4096)) > 0;)
    for (long i = 0; i < got; ++i) x.push_back(a[static_cast<std::size_t>(i)]);
  return x;
}

// The AFSK-1200 default receiver over the samples: the frames it delivered.
std::vector<Frame> DecodeAfsk(const std::vector<float>& x) {
  test::FakePlatform fake;
  auto st = test::MakeModemStation(fake, [](Settings& s) {
    ApplyModemPreset(s, 1, kModemAfsk1200);
    s.ModemType[1] = kModemAfsk1200;
    s.RXFreq[1] = 1700;
  });
  test::FrameRecorder rec;
  rec.Attach(*st);
  test::ReceiveSamples(*st, 1, x, 8);
  ReleaseHeldFrames(st->modem, 1);
  DeliverFrames(*st, 1);
  std::vector<Frame> out;
  for (const DeliveredFrame& f : rec.frames) out.push_back(f.frame);
  return out;
}

// 100 frames of 100 information bytes from gen_packets -X 16 and -X 64, in
// the same seeded noise at 9 dB Eb/N0 per channel bit: the longer code
// decodes at least as many, each within its band, and no wrong frame. A
// bit clock that slips costs whole blocks whatever their code; a receiver
// that lost that would fall below the bands.
TEST_F(Fx25Peers, LongerCodesDecodeAtLeastAsManyOfANoisyGenPacketsRecording) {
  if (!ProgramExists(kGenPackets)) GTEST_SKIP() << kGenPackets << " not installed (Debian package direwolf)";
  constexpr int kFrames = 100;
  {
    std::ofstream msgs(dir_ + "/noisy.txt");
    for (int i = 0; i < kFrames; ++i) {
      std::string info = "fx25 band " + std::to_string(i) + " ";
      while (info.size() < 100) info += static_cast<char>('a' + (info.size() * 7 + i) % 26);
      msgs << "N0CALL-7>APTW01:" << info << "\n";
    }
  }
  struct Band {
    int check;
    int least, most;
  };
  const Band bands[] = {{16, 34, kFrames}, {64, 40, kFrames}};
  int previous = 0;
  for (const Band& b : bands) {
    const std::string wav = dir_ + "/noisy" + std::to_string(b.check) + ".wav";
    ShellOutput(std::string(kGenPackets) + " -B 1200 -r 48000 -X " + std::to_string(b.check) + " -o " + wav + " " +
             dir_ + "/noisy.txt");
    std::vector<float> x = LeftSide(wav);
    ASSERT_FALSE(x.empty());
    // What was sent: the clean recording's frames, all of them, each once.
    const std::vector<Frame> sent = DecodeAfsk(x);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(kFrames)) << "clean, -X " << b.check;
    ASSERT_EQ(std::set<Frame>(sent.begin(), sent.end()).size(), sent.size());
    const double power = test::SpanPower(x, test::FindTransmissions(x, 480));
    AddWhiteNoise(x, NoiseSigma(power, 48000.0, 9.0, 1200.0), 2024);
    int decoded = 0, wrong = 0;
    const std::vector<Frame> heard = DecodeAfsk(test::ToFloat(test::ToPcm(x)));
    for (const Frame& f : std::set<Frame>(heard.begin(), heard.end()))
      ++(std::find(sent.begin(), sent.end(), f) != sent.end() ? decoded : wrong);
    EXPECT_EQ(wrong, 0) << "-X " << b.check;
    EXPECT_GE(decoded, b.least) << "-X " << b.check;
    EXPECT_LE(decoded, b.most) << "-X " << b.check;
    EXPECT_GE(decoded, previous) << "-X " << b.check << " decodes fewer than the shorter code";
    previous = decoded;
  }
}

TEST_F(Fx25Peers, OurFx25TransmissionsDecodeInAtestAsFx25) {
  if (!ProgramExists(kAtest)) GTEST_SKIP() << kAtest << " not installed (Debian package direwolf)";
  const std::vector<std::string> infos = Infos();
  const std::string frames = dir_ + "/frames.txt";
  {
    std::ofstream f(frames);
    for (std::size_t i = 0; i < infos.size(); ++i) f << "N0CALL-" << i << ">APTW01:" << infos[i] << "\n";
  }
  for (const Modem& m : kModems) {
    for (int check : {16, 32, 64}) {
      const std::string name = std::to_string(m.bitRate) + "-" + std::to_string(check);
      const std::string wav = dir_ + "/ours" + name + ".wav";
      const std::string gen = ShellOutput(std::string(TW_PROGRAM) + " gen --config " + Config(m, check) + " -o " +
                                       wav + " < " + frames);
      ASSERT_EQ(gen.find("gen:"), std::string::npos) << gen;
      const std::string out = ShellOutput(std::string(kAtest) + " -B " + std::to_string(m.bitRate) + " -d x " + wav);
      EXPECT_NE(out.find("7 packets decoded"), std::string::npos) << name << "\n" << out;
      // Six blocks found by their tags and decoded; the long frame went plain.
      EXPECT_EQ(Count(out, "Matched correlation tag"), 6) << name << "\n" << out;
      EXPECT_EQ(Count(out, "FEC complete with no errors"), 6) << name << "\n" << out;
      for (const std::string& info : infos) EXPECT_NE(out.find(":" + info), std::string::npos) << name << ": " << info;
    }
  }
}

}  // namespace
}  // namespace tw
