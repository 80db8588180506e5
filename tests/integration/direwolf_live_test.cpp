// Live connected sessions between Tonewright and a Dire Wolf station, one a
// row of the table below: the modem, which Dire Wolf (Debian's 1.6 or the
// development version), who calls, the bytes each AGWPE host sends the other
// over the one AX.25 connection, and extra configuration for either side.
// Every session must come up as a version 2.2 link, carry every byte exact
// both ways and end with Tonewright's side disconnecting. The audio runs
// through FIFOs at the real rate: Tonewright's stream sound card on one side,
// direwolf's standard input and an ALSA file PCM on the other. A row whose
// peer is missing is skipped with the reason.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "base/ini_file.h"
#include "direwolf_live.h"
#include "host_process.h"
#include "peer_recordings.h"
#include "temp_files.h"
#include "text_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

using test::AgwHost;
using test::FreePort;
using test::PumpAudio;
using test::RandomBytes;
using test::Spawn;
using test::Stop;
using test::WaitFor;

enum class Peer { kDebian, kDevelopment };
enum class Caller { kTonewright, kDirewolf };

struct LiveSession {
  const char* name;
  Peer peer;
  Caller caller;
  // Sent each way in 256-byte I frames.
  std::size_t bytesEachWay;
  // Lines of direwolf's configuration beside the common ones (MODEM at least).
  const char* direwolfConfig;
  // INI text laid over Tonewright's common settings (ModemType1 at least).
  const char* tonewrightSettings;
  // The longest the data phase may take.
  int dataSeconds;
};

void PrintTo(const LiveSession& s, std::ostream* os) { *os << s.name; }

// 2250 bytes are nine frames, the last one short: one more than the larger
// window (the hosts keep eight frames outstanding), so that each side fills
// its window, waits for the acknowledgement and goes on.
const LiveSession kSessions[] = {
    {"Afsk1200DirewolfCalls", Peer::kDebian, Caller::kDirewolf, 2250,
     "MODEM 1200\nTXTAIL 10\nFRACK 6\nMAXFRAME 4\nDWAIT 0\n",
     "[Modem]\nModemType1=1\nTxTail1=30\n[AX25_A]\nMaxframe=4\nFrackTime=8\n", 180},
    {"Fsk9600TonewrightCalls", Peer::kDebian, Caller::kTonewright, 2250,
     "MODEM 9600\nTXTAIL 5\nFRACK 4\nMAXFRAME 7\n",
     "[Modem]\nModemType1=3\nTxTail1=20\n[AX25_A]\nMaxframe=7\nFrackTime=5\n", 120},
    {"Fsk9600DevelopmentDirewolfCalls", Peer::kDevelopment, Caller::kDirewolf, 2250,
     "MODEM 9600\nTXTAIL 5\nFRACK 4\nMAXFRAME 7\n",
     "[Modem]\nModemType1=3\nTxTail1=20\n[AX25_A]\nMaxframe=7\nFrackTime=5\n", 120},
    // Both sides send IL2P (the newer Dire Wolf without its CRC, Tonewright
    // with it, which Dire Wolf does not read).
    {"Il2pAfsk1200DevelopmentDirewolfCalls", Peer::kDevelopment, Caller::kDirewolf, 2250,
     "MODEM 1200\nIL2PTX 1\nTXTAIL 10\nFRACK 6\nMAXFRAME 4\nDWAIT 0\n",
     "[Modem]\nModemType1=1\nTxTail1=30\nIL2P1=2\n[AX25_A]\nMaxframe=4\nFrackTime=8\n", 180},
    {"Il2pFsk9600TonewrightCallsDevelopment", Peer::kDevelopment, Caller::kTonewright, 2250,
     "MODEM 9600\nIL2PTX 1\nTXTAIL 5\nFRACK 4\nMAXFRAME 7\n",
     "[Modem]\nModemType1=3\nTxTail1=20\nIL2P1=1\n[AX25_A]\nMaxframe=7\nFrackTime=5\n", 120},
};

// The path of the row's direwolf, or empty with `why` set.
std::string DirewolfProgram(Peer peer, std::string& why) {
  if (peer == Peer::kDebian) {
    const std::string program = test::DebianDirewolf().direwolf;
    if (test::ProgramExists(program)) return program;
    why = program + " not installed (Debian package direwolf)";
    return {};
  }
  const std::string program = test::DirewolfDev(TW_SOURCE_DIR, why).direwolf;
  if (program.empty() || test::ProgramExists(program)) return program;
  why = "no " + program;
  return {};
}

// The common settings with the row's laid over them. Both sides key up with
// a TxDelay of 100 ms: the FIFOs carry every sample, so no receiver needs a
// longer preamble to lock.
std::string TonewrightIni(int agwPort, const char* rowSettings) {
  IniFile ini = IniFile::Parse("[AGWHost]\nServer=1\nPort=" + std::to_string(agwPort) +
                               "\n[KISS]\nServer=0\n[Modem]\nTxDelay1=100\n[AX25_A]\nRetries=20\n");
  for (const IniEntry& e : IniFile::Parse(rowSettings).Entries()) ini.Set(e.section, e.key, e.value);
  return ini.Serialize();
}

using tw::test::ReadText;

// The last lines of a log, about `bytes` long.
std::string LogTail(const std::string& path, std::size_t bytes) {
  std::ifstream log(path);
  std::string line, tail;
  while (std::getline(log, line)) tail = tail.size() > bytes ? line + "\n" : tail + line + "\n";
  return tail;
}

// The row, or with TW_LIVE_BYTES=N in the environment the row carrying N
// bytes each way (its time limit grown to match): a longer run by hand.
LiveSession WithBytesFromEnvironment(LiveSession s) {
  const char* e = std::getenv("TW_LIVE_BYTES");
  const long n = e ? std::atol(e) : 0;
  if (n <= 0) return s;
  s.dataSeconds = static_cast<int>(s.dataSeconds * (static_cast<double>(n) / static_cast<double>(s.bytesEachWay)) + 1);
  s.bytesEachWay = static_cast<std::size_t>(n);
  return s;
}

class DirewolfLive : public ::testing::TestWithParam<LiveSession> {};

TEST_P(DirewolfLive, VersionTwoLinkCarriesEveryByteBothWays) {
  const LiveSession s = WithBytesFromEnvironment(GetParam());
  std::string why;
  const std::string direwolf = DirewolfProgram(s.peer, why);
  if (direwolf.empty()) GTEST_SKIP() << why;
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dir = test::MakeTempDir("tw-direwolf-live");
  ASSERT_FALSE(dir.empty());
  for (const char* f : {"tw_in", "tw_out", "dw_out"}) ASSERT_EQ(::mkfifo((dir + "/" + f).c_str(), 0600), 0);
  const int twPort = FreePort();
  const int dwPort = FreePort(twPort);
  ASSERT_TRUE(twPort != 0 && dwPort != 0);
  // direwolf plays into an ALSA file PCM (over the null device) that writes the FIFO.
  std::ofstream(dir + "/.asoundrc") << "pcm.dwout {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                    << "/dw_out\"\n format \"raw\"\n}\n";
  std::ofstream(dir + "/dw.conf") << "ADEVICE stdin dwout\nARATE 48000\nACHANNELS 1\nCHANNEL 0\nMYCALL DW0\n"
                                     "AGWPORT "
                                  << dwPort << "\nKISSPORT 0\nTXDELAY 10\nPACLEN 256\n"
                                  << s.direwolfConfig;
  std::ofstream(dir + "/tw.ini") << TonewrightIni(twPort, s.tonewrightSettings);
  const pid_t tw = Spawn({TW_PROGRAM, "--nogui", "--config", dir + "/tw.ini", "--audio-in", dir + "/tw_in",
                          "--audio-out", dir + "/tw_out"},
                         dir + "/tw.log");
  int direwolfIn = -1;
  const pid_t dw = Spawn({direwolf, "-c", dir + "/dw.conf", "-t", "0"}, dir + "/dw.log", &direwolfIn, dir);
  std::atomic<bool> stop{false};
  std::thread air([&] { PumpAudio(dir, direwolfIn, stop); });

  const Bytes toDirewolf = RandomBytes(s.bytesEachWay, 3), toTonewright = RandomBytes(s.bytesEachWay, 4);
  bool connected = false, disconnected = false;
  Bytes gotByTw, gotByDw;
  {
    AgwHost a, b;  // Tonewright's host, direwolf's host
    const bool open = a.Open(twPort) && b.Open(dwPort);
    if (open) {
      a.Send('X', "TW1", "");
      b.Send('X', "DW1", "");
    }
    if (open && WaitFor([&] { return a.Saw('X') && b.Saw('X'); }, 20)) {
      if (s.caller == Caller::kTonewright)
        a.Send('C', "TW1", "DW1", {}, 0xF0);
      else
        b.Send('C', "DW1", "TW1", {}, 0xF0);
      connected = WaitFor([&] { return a.Saw('C') && b.Saw('C'); }, 60);
    }
    if (connected) {
      std::thread sendA([&] { a.SendAll("TW1", "DW1", toDirewolf); });
      std::thread sendB([&] { b.SendAll("DW1", "TW1", toTonewright); });
      const auto start = Clock::now();
      WaitFor([&] { return a.Data().size() >= s.bytesEachWay && b.Data().size() >= s.bytesEachWay; },
              s.dataSeconds);
      const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
      // Payload both ways over the time it took, for the record (no assertion).
      std::cout << "data phase " << seconds << " s, " << 2.0 * static_cast<double>(s.bytesEachWay) / seconds
                << " payload bytes/s both ways together\n";
      sendA.join();
      sendB.join();
      gotByTw = a.Data();
      gotByDw = b.Data();
      a.Send('d', "TW1", "DW1");
      disconnected = WaitFor([&] { return b.Saw('d'); }, 30);
    }
  }
  stop = true;
  Stop(tw);
  Stop(dw);
  ::close(direwolfIn);
  air.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(gotByTw.size(), s.bytesEachWay);
  EXPECT_TRUE(gotByTw == toTonewright) << "bytes from direwolf differ";
  EXPECT_EQ(gotByDw.size(), s.bytesEachWay);
  EXPECT_TRUE(gotByDw == toDirewolf) << "bytes from Tonewright differ";
  EXPECT_TRUE(disconnected);
  EXPECT_NE(ReadText(dir + "/dw.log").find("(v2.2)"), std::string::npos) << "no version 2.2 link in direwolf's log";
  if (HasFailure()) ADD_FAILURE() << "direwolf's log ends:\n" << LogTail(dir + "/dw.log", 6000);
  // TW_KEEP_LIVE_LOG=PREFIX keeps the whole logs of each session, direwolf's
  // in PREFIX.<session> and Tonewright's in PREFIX.<session>.tonewright (to
  // read how the link went).
  if (const char* keep = std::getenv("TW_KEEP_LIVE_LOG")) {
    const std::string prefix = std::string(keep) + "." + s.name;
    std::ofstream(prefix) << ReadText(dir + "/dw.log");
    std::ofstream(prefix + ".tonewright") << ReadText(dir + "/tw.log");
  }
  fs::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Sessions, DirewolfLive, ::testing::ValuesIn(kSessions),
                         [](const ::testing::TestParamInfo<LiveSession>& info) { return info.param.name; });

}  // namespace
}  // namespace tw
