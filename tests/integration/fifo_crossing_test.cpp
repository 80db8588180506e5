// Two headless stations crossed with two FIFOs, each one's --audio-out the
// other's --audio-in, as the README shows: each writes its output ahead by
// the buffers a card would hold, so neither waits for the other's first
// block, and a UI frame sent through one is heard by the other.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "agw_wire.h"
#include "host_process.h"
#include "host_station_process.h"
#include "keyed_station.h"
#include "loopback_client.h"

namespace tw {
namespace {

using test::ChildProcess;
using test::FreePort;
using test::TempDir;

int ConnectWhenListening(std::uint16_t port) {
  for (int i = 0; i < 1000; ++i) {
    const int fd = test::ConnectToLoopback(port, test::SocketMode::Blocking);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

TEST(FifoCrossing, TwoStationsOnTwoFifosHearEachOther) {
  TempDir dir;
  const std::string ab = dir.path + "/a-to-b";
  const std::string ba = dir.path + "/b-to-a";
  ASSERT_EQ(::mkfifo(ab.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(ba.c_str(), 0600), 0);
  const std::uint16_t agwA = FreePort();
  const std::uint16_t agwB = FreePort();
  std::ofstream(dir.path + "/a.ini") << "[AGWHost]\nPort=" << agwA << "\nAddress=127.0.0.1\n";
  std::ofstream(dir.path + "/b.ini") << "[AGWHost]\nPort=" << agwB << "\nAddress=127.0.0.1\n";
  ChildProcess a({TW_PROGRAM, "--nogui", "--config", dir.path + "/a.ini", "--audio-in", ba,
                  "--audio-out", ab});
  ChildProcess b({TW_PROGRAM, "--nogui", "--config", dir.path + "/b.ini", "--audio-in", ab,
                  "--audio-out", ba});
  const int host = ConnectWhenListening(agwA);
  ASSERT_GE(host, 0) << a.Output();
  const auto request = test::AgwRequest(0, 'M', 0xF0, "N0CALL", "CQ",
                                        {'c', 'r', 'o', 's', 's', 'e', 'd', ' ', 'f', 'i', 'f', 'o',
                                         's'});
  ASSERT_EQ(::send(host, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // B's monitor shows what it heard; A's shows what it sent.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (b.Output().find("crossed fifos") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(b.Output().find("Fm N0CALL To CQ <UI C Pid=F0 Len=13>"), std::string::npos)
      << "B:\n" << b.Output() << "A:\n" << a.Output();
  EXPECT_NE(a.Output().find("crossed fifos"), std::string::npos) << a.Output();
  ::close(host);
}

}  // namespace
}  // namespace tw
