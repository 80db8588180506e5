// IL2P through the command-line tools: `tonewright gen --il2p` on every
// modem type decodes completely in `tonewright decode`, tagged IL2P or
// IL2P+CRC; against the newer Dire Wolf (built by the peers' script beside
// the source tree), its gen_packets -I 1 and -i 1 recordings at 1200 and
// 9600 bit/s decode completely here, and our IL2P decodes completely in its
// atest. The peer tests skip where the peer cannot be built.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer_recordings.h"
#include "program_run.h"
#include "temp_files.h"
#include "text_files.h"

namespace tw {
namespace {

using test::ShellOutput;

using tw::test::Count;

// decode's closing line.
std::string ClosingLine(const std::string& out) {
  const auto at = out.rfind(" AX.25 frames decoded (");
  if (at == std::string::npos) return {};
  auto start = out.rfind('\n', at);
  start = start == std::string::npos ? 0 : start + 1;
  return out.substr(start, out.find('\n', at) - start);
}

class Il2pTool : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::MakeTempDir("tw-il2p-tool");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

struct ModemName {
  const char* name;
  int bitRate;  // the peer's, 0 where it has none
};
constexpr ModemName kModems[] = {
    {"VELTA-9600", 0}, {"AFSK-1200", 1200}, {"AFSK-300", 0}, {"FSK-9600", 9600}};

// Frames of every header form: translated (two addresses), transparent
// (digipeaters), empty, and long enough for several blocks.
std::vector<std::string> Frames() {
  return {"N0CALL>APRS:il2p frame one", "W1AW-5>CQ,WIDE1-1,WIDE2-2:through digipeaters",
          "N0CALL-15>W1AW:", "KA2DEW-2>KK4HEJ-7:" + std::string(300, 'x') + "end"};
}

std::string GenArgs(const std::vector<std::string>& frames) {
  std::string args;
  for (const std::string& f : frames) args += " '" + f + "'";
  return args;
}

TEST_F(Il2pTool, OurTransmissionsDecodeInOurReceiverOnEveryModem) {
  const std::vector<std::string> frames = Frames();
  for (const ModemName& m : kModems)
    for (int mode : {1, 2}) {
      SCOPED_TRACE(testing::Message() << m.name << " --il2p " << mode);
      const std::string wav = dir_ + "/t.wav";
      const std::string gen = ShellOutput(std::string(TW_PROGRAM) + " gen --modem " + m.name +
                                       " --il2p " + std::to_string(mode) + " -o " + wav +
                                       GenArgs(frames));
      const std::string out =
          ShellOutput(std::string(TW_PROGRAM) + " decode --modem " + m.name + " " + wav);
      const std::string tag = mode == 2 ? "IL2P+CRC" : "IL2P";
      EXPECT_EQ(ClosingLine(out).rfind("4 AX.25 frames decoded (0 recovered, 0 FX.25, 4 " + tag +
                                           "), 0 non-AX.25 frames passed the check, in ",
                                       0),
                0u)
          << gen << out;
      // The tag, alone or with what the monitor adds after it.
      EXPECT_EQ(Count(out, "[" + tag + "]") + Count(out, "[" + tag + ","), 4) << out;
      EXPECT_EQ(Count(out, "il2p frame one\n"), 1) << out;
      EXPECT_EQ(Count(out, "through digipeaters\n"), 1) << out;
      EXPECT_EQ(Count(out, std::string(300, 'x') + "end\n"), 1) << out;
    }
}

TEST_F(Il2pTool, PlainAndFx25TransmissionsAreNotTakenForIl2p) {
  for (const char* args : {"--il2p 0", "--il2p 0 --fx25 16"}) {
    const std::string wav = dir_ + "/p.wav";
    ShellOutput(std::string(TW_PROGRAM) + " gen --modem AFSK-1200 " + args + " -o " + wav +
             GenArgs(Frames()));
    const std::string out = ShellOutput(std::string(TW_PROGRAM) + " decode --modem AFSK-1200 " + wav);
    EXPECT_EQ(Count(out, "IL2P"), 0) << args << "\n" << out;
    EXPECT_EQ(ClosingLine(out).rfind("4 AX.25 frames decoded (0 recovered, ", 0), 0u) << out;
  }
}

TEST_F(Il2pTool, PeerRecordingsDecodeCompletelyInBothPolarities) {
  std::string why;
  const test::PeerTools dw = test::DirewolfDev(TW_SOURCE_DIR, why);
  if (dw.atest.empty()) GTEST_SKIP() << why;
  const std::vector<std::string> frames = Frames();
  {
    std::ofstream msgs(dir_ + "/messages.txt");
    for (const std::string& f : frames) msgs << f << "\n";
  }
  for (const ModemName& m : kModems) {
    if (m.bitRate == 0) continue;
    for (const char* polarity : {"-I 1", "-i 1"}) {
      SCOPED_TRACE(testing::Message() << m.name << " " << polarity);
      const std::string wav = dir_ + "/gp.wav";
      ShellOutput(dw.genPackets + " -B " + std::to_string(m.bitRate) + " -r 48000 " + polarity +
               " -o " + wav + " " + dir_ + "/messages.txt");
      const std::string out =
          ShellOutput(std::string(TW_PROGRAM) + " decode --modem " + m.name + " " + wav);
      EXPECT_EQ(ClosingLine(out).rfind("4 AX.25 frames decoded (0 recovered, 0 FX.25, 4 IL2P), ", 0),
                0u)
          << out;
      EXPECT_EQ(Count(out, "through digipeaters\n"), 1) << out;
      EXPECT_EQ(Count(out, std::string(300, 'x') + "end\n"), 1) << out;
    }
  }
}

TEST_F(Il2pTool, OurTransmissionsDecodeCompletelyInThePeer) {
  std::string why;
  const test::PeerTools dw = test::DirewolfDev(TW_SOURCE_DIR, why);
  if (dw.atest.empty()) GTEST_SKIP() << why;
  std::vector<std::string> frames = Frames();
  // Information from 0 to 1023 bytes in the peer's reach.
  for (std::size_t n : {1, 100, 239, 240, 1000}) frames.push_back("N0CALL>APRS:" + std::string(n, 'q'));
  for (const ModemName& m : kModems) {
    if (m.bitRate == 0) continue;
    for (int mode : {1, 2}) {
      SCOPED_TRACE(testing::Message() << m.name << " --il2p " << mode);
      const std::string wav = dir_ + "/ours.wav";
      ShellOutput(std::string(TW_PROGRAM) + " gen --modem " + m.name + " --il2p " +
               std::to_string(mode) + " -o " + wav + GenArgs(frames));
      const std::string out = ShellOutput(dw.atest + " -B " + std::to_string(m.bitRate) + " " + wav);
      EXPECT_NE(out.find(std::to_string(frames.size()) + " packets decoded in "), std::string::npos)
          << out;
      EXPECT_EQ(Count(out, "IL2P"), static_cast<int>(frames.size())) << out;
    }
  }
}

}  // namespace
}  // namespace tw
