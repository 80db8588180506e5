// FSK-9600 against Debian's direwolf tools: gen_packets recordings (48 and
// 44.1 kHz, also with the polarity inverted) decoded by `tonewright decode`,
// and `tonewright gen` transmissions of every information length from 0 to
// 256 bytes decoded by atest. Skipped where the tools are not installed.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "platform/sound_file.h"
#include "program_run.h"
#include "temp_files.h"

namespace tw {
namespace {

using test::ProgramExists;
using test::ShellOutput;

// Runs the installed command-line programs against each other through files in a temporary
// directory and judges them by the text they print. In one direction a list of frames becomes a
// peer recording, which is decoded as made and again with its samples negated; in the other,
// generated transmissions go to the peer's decoder. Both tests repeat at each sample rate, with a
// settings file written for that rate, and pair an exact frame count with a search for the texts
// sent.
constexpr const char* kGenPackets = "/usr/bin/gen_packets";
constexpr const char* kAtest = "/usr/bin/atest";

// The number before `marker` in `text` ("12 AX.25 frames decoded"), or -1.
int CountBefore(const std::string& text, const std::string& marker) {
  // Searching from the end takes the last match, so a closing summary wins over earlier lines. The
  // digits must touch the marker, which is why callers start it with the space: for "12 AX.25
  // frames decoded" the scan steps back over 2 and 1 and yields 12.
  const auto at = text.rfind(marker);
  if (at == std::string::npos) return -1;
  auto start = at;
  while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') --start;
  return start == at ? -1 : std::stoi(text.substr(start, at - start));
}

class Fsk9600Peers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("tw-fsk9600");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // A settings file with channel A on FSK-9600, transmitting at `rate`.
  std::string Config(int rate) {
    const std::string path = dir_ + "/fsk" + std::to_string(rate) + ".ini";
    // The unnamed stream closes at the end of this statement, so the settings are on disk before a
    // program is given the path.
    std::ofstream(path) << "[Init]\nTXSampleRate=" << rate << "\nRXSampleRate=" << rate
                        << "\n[Modem]\nModemType1=3\n";
    return path;
  }

  std::string dir_;
};

// The recording with every sample negated, as a radio with the other
// discriminator polarity gives it.
void WriteInverted(const std::string& in, const std::string& out) {
  std::string error;
  auto reader = SoundFileReader::Open(in, error);
  ASSERT_TRUE(reader) << error;
  std::vector<std::int16_t> left, right, a(4096), b(4096);
  for (long got; (got = reader->Read(a.data(), b.data(), 4096)) > 0;) {
    for (long i = 0; i < got; ++i) {
      // Negating -32768 gives 32768, which does not fit in 16 bits, so that one value becomes
      // 32767.
      left.push_back(static_cast<std::int16_t>(a[i] == -32768 ? 32767 : -a[i]));
      right.push_back(0);
    }
  }
  ASSERT_TRUE(WriteStereoWav(out, reader->SampleRate(), left, right, error)) << error;
}

TEST_F(Fsk9600Peers, GenPacketsRecordingsDecodeCompletelyEitherPolarity) {
  if (!ProgramExists(kGenPackets)) GTEST_SKIP() << kGenPackets << " not installed (Debian package direwolf)";
  std::vector<std::string> infos;
  {
    std::ofstream msgs(dir_ + "/messages.txt");
    for (int i = 0; i < 20; ++i) {
      // The padding grows by nine letters a frame, from none to 171, with a different letter each
      // time, so no text is contained in another and each search below finds its own frame.
      infos.push_back("gen_packets frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i * 9), 'a' + i));
      msgs << "N0CALL-" << i % 16 << ">APDW16:" << infos.back() << "\n";
    }
  }
  for (int rate : {48000, 44100}) {
    const std::string wav = dir_ + "/gp" + std::to_string(rate) + ".wav";
    ShellOutput(std::string(kGenPackets) + " -B 9600 -r " + std::to_string(rate) + " -o " + wav + " " + dir_ +
        "/messages.txt");
    const std::string inverted = dir_ + "/gp" + std::to_string(rate) + "-inverted.wav";
    WriteInverted(wav, inverted);
    for (const std::string& input : {wav, inverted}) {
      const std::string out =
          ShellOutput(std::string(TW_PROGRAM) + " decode --config " + Config(rate) + " " + input);
      EXPECT_EQ(CountBefore(out, " AX.25 frames decoded"), 20) << input << "\n" << out;
      for (const std::string& info : infos) EXPECT_NE(out.find(info), std::string::npos) << input << ": " << info;
    }
  }
}

TEST_F(Fsk9600Peers, OurTransmissionsOfEveryLengthDecodeCompletelyInAtest) {
  if (!ProgramExists(kAtest)) GTEST_SKIP() << kAtest << " not installed (Debian package direwolf)";
  const std::string frames = dir_ + "/frames.txt";
  std::vector<std::string> infos;
  {
    std::ofstream f(frames);
    for (int n = 0; n <= 256; ++n) {
      std::string info;
      // The characters stay between '0' and 'z', with no space or line break to upset the
      // one-frame-per-line list. Length 3 gives "3:A", from offsets 3, 10 and 17.
      for (int i = 0; i < n; ++i) info += static_cast<char>('0' + (i * 7 + n) % 75);
      infos.push_back(info);
      f << "N0CALL-" << n % 16 << ">APTW01:" << info << "\n";
    }
  }
  for (int rate : {48000, 44100}) {
    const std::string wav = dir_ + "/ours" + std::to_string(rate) + ".wav";
    const std::string gen =
        ShellOutput(std::string(TW_PROGRAM) + " gen --config " + Config(rate) + " -o " + wav + " < " + frames);
    // A "gen:" in the output counts as failure and ends the test before atest is run.
    ASSERT_EQ(gen.find("gen:"), std::string::npos) << gen;
    const std::string out = ShellOutput(std::string(kAtest) + " -B 9600 " + wav);
    EXPECT_EQ(CountBefore(out, " packets decoded"), 257) << rate << "\n" << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    // atest prints each frame as SOURCE>DEST:information.
    int found = 0;
    // Starts at length 1, since the empty text would search for a bare colon; the count of 257
    // above covers that frame.
    for (std::size_t n = 1; n < infos.size(); ++n) found += out.find(":" + infos[n]) != std::string::npos;
    EXPECT_EQ(found, 256) << rate;
  }
}

}  // namespace
}  // namespace tw
