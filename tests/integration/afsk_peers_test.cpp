// AFSK-1200 and AFSK-300 against another station's tools: what `gen` sends
// decodes completely in the peer's decoder (atest), and the peer's
// recordings (gen_packets, at 48 and 44.1 kHz) decode completely in
// `decode`. Skipped when the peer's tools are not installed.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "peer_recordings.h"
#include "program_run.h"
#include "text_files.h"

namespace {

namespace fs = std::filesystem;

using tw::test::RunCommand;
using tw::test::ShellOutput;

constexpr const char* kGenPackets = "/usr/bin/gen_packets";
constexpr const char* kAtest = "/usr/bin/atest";

// A file that exists but may not be executed counts as not installed.
bool Installed(const char* path) { return ::access(path, X_OK) == 0; }

struct Packet {
  std::string path;  // SOURCE>DEST[,DIGI...]
  std::string info;
};

// Frames with information fields of `lengths` bytes, every other one with
// two digipeaters; each information field starts with its own number.
std::vector<Packet> Packets(const std::vector<int>& lengths) {
  std::vector<Packet> out;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // The number takes four characters ("p100" for the first packet), so shorter fields get filler
    // alone and can't be told apart by their text.
    std::string info = lengths[i] >= 4 ? "p" + std::to_string(100 + i) : std::string();
    // The filler is lowercase letters only, so no packet's number can turn up inside another's.
    // The step of 7 shares no factor with 26, so all the letters pass before one repeats.
    while (static_cast<int>(info.size()) < lengths[i])
      info += static_cast<char>('a' + (info.size() * 7 + i) % 26);
    // The SSID stays within 1 to 15, the range AX.25 leaves for a nonzero one: packet 2 gets
    // N0CALL-3.
    const std::string path = i % 2 == 0 ? "N0CALL-" + std::to_string(1 + i % 15) + ">APTW01"
                                        : "N0CALL>APTW01,WIDE1-1,WIDE2-2";
    out.push_back({path, info});
  }
  return out;
}

using tw::test::Count;

class AfskPeer : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    // Both tools are required for either test, though each test runs just one of them.
    if (!Installed(kGenPackets) || !Installed(kAtest))
      GTEST_SKIP() << "gen_packets and atest not installed (Debian package direwolf)";
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // A parameterised test's name holds a slash, as in "/Afsk1200", which would otherwise split
    // the directory name in two.
    std::replace(name.begin(), name.end(), '/', '-');
    dir_ = fs::temp_directory_path() / ("tw-afsk-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // TearDown runs after a skip too, and dir_ is still empty then.
    if (!dir_.empty()) fs::remove_all(dir_);
  }
  int Baud() const { return GetParam(); }
  std::string Config() {
    const auto path = dir_ / "tw.ini";
    // The temporary stream closes at the end of this statement, so the settings are on disk before
    // the path goes into a command.
    std::ofstream(path) << "[Modem]\nModemType1=" << (Baud() == 1200 ? 1 : 2) << "\n";
    return path.string();
  }
  std::string Lines(const std::vector<Packet>& packets) {
    const auto path = dir_ / "frames.txt";
    std::ofstream f(path);
    // An empty information field still gives a line, ending at the colon.
    for (const Packet& p : packets) f << p.path << ":" << p.info << "\n";
    return path.string();
  }
  std::vector<int> Lengths() const {
    if (Baud() == 1200) return {0, 1, 2, 17, 64, 100, 128, 200, 255, 256};
    return {0, 1, 40, 100, 256};
  }
  fs::path dir_;
};

TEST_P(AfskPeer, OurTransmissionsDecodeCompletelyInThePeersDecoder) {
  const std::vector<Packet> packets = Packets(Lengths());
  const std::string wav = (dir_ / "ours.wav").string();
  const std::string gen = std::string(TW_PROGRAM) + " gen --config " + Config() + " -o " + wav +
                          " < " + Lines(packets) + " 2>&1";
  RunCommand(gen);
  ASSERT_TRUE(fs::exists(wav)) << gen;
  const std::string out = tw::test::WithoutColours(
      ShellOutput(std::string(kAtest) + " -B " + std::to_string(Baud()) + " " + wav));
  EXPECT_EQ(Count(out, std::to_string(packets.size()) + " packets decoded"), 1) << out;
  // The bracket before and the newline after pin both ends of the frame, so even an empty or
  // one-byte field must match exactly.
  for (const Packet& p : packets)
    EXPECT_EQ(Count(out, "] " + p.path + ":" + p.info + "\n"), 1) << p.path << ":" << p.info;
}

TEST_P(AfskPeer, PeersRecordingsDecodeCompletelyAtBothCardRates) {
  const std::vector<Packet> packets = Packets(Lengths());
  for (int rate : {48000, 44100}) {
    const std::string wav = (dir_ / ("peer" + std::to_string(rate) + ".wav")).string();
    ShellOutput(std::string(kGenPackets) + " -B " + std::to_string(Baud()) + " -r " +
                std::to_string(rate) + " -o " + wav + " " + Lines(packets));
    ASSERT_TRUE(fs::exists(wav));
    const std::string out =
        ShellOutput(std::string(TW_PROGRAM) + " decode --config " + Config() + " " + wav);
    EXPECT_EQ(Count(out, std::to_string(packets.size()) + " AX.25 frames decoded"), 1) << rate << out;
    // Fields under four bytes carry no number, and a lone "b" would also match elsewhere in the
    // output, so only the total above covers them.
    for (const Packet& p : packets)
      if (p.info.size() >= 4) {
        EXPECT_EQ(Count(out, p.info), 1) << rate << " " << p.info;
      }
  }
}

// The names may hold only letters, digits and underscores, and they end up in the directory name
// built in SetUp.
INSTANTIATE_TEST_SUITE_P(Bauds, AfskPeer, ::testing::Values(1200, 300),
                         [](const auto& info) { return "Afsk" + std::to_string(info.param); });

}  // namespace
