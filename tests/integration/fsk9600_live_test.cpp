// A live connected session between Tonewright on FSK-9600 and a Dire Wolf
// station (Debian's direwolf, MODEM 9600): each side's AGWPE host sends the
// other 50 000 bytes over one AX.25 connection, and both arrive exact. The
// audio runs through FIFOs at the real rate: Tonewright's stream sound card
// on one side, direwolf's standard input and an ALSA file PCM on the other.
// Skipped where direwolf is not installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "direwolf_live.h"
#include "host_process.h"
#include "temp_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kBytesEachWay = 50000;

using test::AgwHost;
using test::FreePort;
using test::kDirewolf;
using test::PumpAudio;
using test::RandomBytes;
using test::Spawn;
using test::Stop;
using test::WaitFor;

TEST(Fsk9600Live, ConnectedSessionWithDirewolfCarries50000BytesEachWayExact) {
  if (!test::ProgramExists(kDirewolf)) GTEST_SKIP() << kDirewolf << " not installed (Debian package direwolf)";
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dir = test::MakeTempDir("tw-fsk9600-live");
  ASSERT_FALSE(dir.empty());
  for (const char* f : {"tw_in", "tw_out", "dw_out"}) ASSERT_EQ(::mkfifo((dir + "/" + f).c_str(), 0600), 0);
  const int twPort = FreePort();
  const int dwPort = FreePort(twPort);
  ASSERT_TRUE(twPort != 0 && dwPort != 0);
  // direwolf plays into an ALSA file PCM (over the null device) that writes the FIFO.
  std::ofstream(dir + "/.asoundrc") << "pcm.dwout {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                    << "/dw_out\"\n format \"raw\"\n}\n";
  std::ofstream(dir + "/dw.conf") << "ADEVICE stdin dwout\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                                     "MYCALL DW0\nMODEM 9600\nAGWPORT "
                                  << dwPort << "\nKISSPORT 0\nTXDELAY 30\nTXTAIL 5\nFRACK 4\n"
                                               "PACLEN 256\nMAXFRAME 7\n";
  std::ofstream(dir + "/tw.ini") << "[AGWHost]\nServer=1\nPort=" << twPort
                                 << "\n[KISS]\nServer=0\n[Modem]\nModemType1=3\nTxDelay1=300\nTxTail1=20\n"
                                    "[AX25_A]\nMaxframe=7\nFrackTime=5\nRetries=20\n";
  const pid_t tw = Spawn({TW_PROGRAM, "--nogui", "--config", dir + "/tw.ini", "--audio-in",
                          dir + "/tw_in", "--audio-out", dir + "/tw_out"},
                         dir + "/tw.log");
  int direwolfIn = -1;
  const pid_t dw = Spawn({kDirewolf, "-c", dir + "/dw.conf", "-t", "0"}, dir + "/dw.log", &direwolfIn, dir);
  std::atomic<bool> stop{false};
  std::thread air([&] { PumpAudio(dir, direwolfIn, stop); });

  const Bytes toDirewolf = RandomBytes(kBytesEachWay, 1), toTonewright = RandomBytes(kBytesEachWay, 2);
  bool connected = false, disconnected = false;
  Bytes gotByTw, gotByDw;
  {
    AgwHost a, b;
    // Both hosts in, their callsigns registered, then TW1 calls DW1.
    const bool open = a.Open(twPort) && b.Open(dwPort);
    if (open) {
      a.Send('X', "TW1", "");
      b.Send('X', "DW1", "");
    }
    if (open && WaitFor([&] { return a.Saw('X') && b.Saw('X'); }, 20)) {
      a.Send('C', "TW1", "DW1", {}, 0xF0);
      connected = WaitFor([&] { return a.Saw('C') && b.Saw('C'); }, 60);
    }
    if (connected) {
      std::thread sendA([&] { a.SendAll("TW1", "DW1", toDirewolf); });
      std::thread sendB([&] { b.SendAll("DW1", "TW1", toTonewright); });
      const auto start = std::chrono::steady_clock::now();
      WaitFor([&] { return a.Data().size() >= kBytesEachWay && b.Data().size() >= kBytesEachWay; }, 780);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // Payload both ways over the time it took, for the record (no assertion).
      std::cout << "data phase " << seconds << " s, " << 2.0 * kBytesEachWay / seconds
                << " payload bytes/s both ways together\n";
      sendA.join();
      sendB.join();
      gotByTw = a.Data();
      gotByDw = b.Data();
      a.Send('d', "TW1", "DW1");
      disconnected = WaitFor([&] { return b.Saw('d'); }, 60);
    }
  }
  stop = true;
  Stop(tw);
  Stop(dw);
  ::close(direwolfIn);
  air.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(gotByTw.size(), kBytesEachWay);
  EXPECT_TRUE(gotByTw == toTonewright) << "bytes from direwolf differ";
  EXPECT_EQ(gotByDw.size(), kBytesEachWay);
  EXPECT_TRUE(gotByDw == toDirewolf) << "bytes from Tonewright differ";
  EXPECT_TRUE(disconnected);
  // Our SABME took: direwolf says the link is a version 2.2 one.
  {
    std::ifstream log(dir + "/dw.log");
    const std::string text((std::istreambuf_iterator<char>(log)), {});
    EXPECT_NE(text.find("(v2.2)"), std::string::npos) << "no version 2.2 link in direwolf's log";
  }
  if (HasFailure()) {
    std::ifstream log(dir + "/dw.log");
    std::string line, tail;
    while (std::getline(log, line)) tail = tail.size() > 4000 ? line + "\n" : tail + line + "\n";
    ADD_FAILURE() << "direwolf's log ends:\n" << tail;
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
