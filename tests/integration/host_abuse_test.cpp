// The built program, headless on fifos, while hosts misbehave over real TCP:
// dropped frames are told once per client and cause on standard error, and
// nothing but the station's own messages appears there.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "agw_wire.h"
#include "host_station_process.h"
#include "loopback_client.h"

namespace tw {
namespace {

using test::AgwRequest;
using test::Bytes;
using test::FreePort;
using test::kBlockBytes;
using test::StationProcess;

int ConnectTo(std::uint16_t port) {
  return test::ConnectToLoopback(port, test::SocketMode::NonBlocking);
}

// Sends what the socket takes; the rest is given up (abusive clients do not wait).
void SendSome(int fd, const Bytes& bytes) {
  (void)!::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

void ResetClose(int fd) {
  linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

Bytes Repeat(const Bytes& one, int times) {
  Bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), one.begin(), one.end());
  return out;
}

Bytes KissFrame(std::uint8_t command, const Bytes& body) {
  Bytes out{0xC0, command};
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(0xC0);
  return out;
}

std::vector<std::string> StderrLines(const std::string& log, const std::string& part) {
  std::vector<std::string> out;
  std::istringstream in(log);
  std::string line;
  while (std::getline(in, line)) {
    if (line.find(part) != std::string::npos) out.push_back(line);
  }
  return out;
}

TEST(HostAbuse, DropsAreToldOnceAndQtSaysNothing) {
  char tmpl[] = "/tmp/tw-host-abuse-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::uint16_t agwPort = FreePort(), kissPort = FreePort();
  StationProcess station(dir, "station", agwPort, kissPort, true);
  const std::vector<std::uint8_t> silence(kBlockBytes, 0);
  std::vector<std::uint8_t> out;
  const auto steps = [&](int n) {
    for (int i = 0; i < n; ++i) {
      if (!station.WriteBlock(silence) || !station.ReadBlock(out, [] {})) return false;
      ::poll(nullptr, 0, 1);
    }
    return true;
  };
  int beacon = -1;
  for (int blocks = 0; beacon < 0 && blocks < 2000 && steps(1); ++blocks) beacon = ConnectTo(agwPort);
  ASSERT_GE(beacon, 0) << station.Log();
  const int kiss = ConnectTo(kissPort);
  ASSERT_GE(kiss, 0);

  // A host that beacons on port 255 and with an SSID of 99, five times each,
  // and one that sends well-formed traffic.
  const Bytes text{'>', 'b', 'e', 'a', 'c', 'o', 'n'};
  SendSome(beacon, Repeat(AgwRequest(255, 'M', 0, "N0CALL", "APRS", text), 5));
  SendSome(beacon, Repeat(AgwRequest(0, 'M', 0, "N0UV-99", "APRS", text), 5));
  const int good = ConnectTo(agwPort);
  SendSome(good, AgwRequest(0, 'M', 0, "N0GOOD", "APRS", text));
  // KISS frames for channel B (DualChan is off) and one of 70 000 bytes.
  const Bytes ui{0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0x60, 0x9C, 0x60, 0x86,
                 0x82, 0x98, 0x98, 0x61, 0x03, 0xF0, 'x'};
  SendSome(kiss, Repeat(KissFrame(0x10, ui), 3));
  steps(50);
  SendSome(kiss, KissFrame(0x00, Bytes(70000, 0x41)));
  // Half-closed, reset and vanishing clients, one pipelining without reading.
  for (int round = 0; round < 10; ++round) {
    const int half = ConnectTo(agwPort);
    const int reset = ConnectTo(agwPort);
    const int pipe = ConnectTo(agwPort);
    SendSome(half, AgwRequest(0, 'R', 0, "", "", {}));
    ::shutdown(half, SHUT_WR);
    SendSome(reset, Repeat(AgwRequest(0, 'G', 0, "", "", {}), 3000));
    SendSome(pipe, Repeat(AgwRequest(0, 'X', 0, "N0PIPE", "", {}), 40000));
    steps(5);
    ResetClose(reset);
    ::close(pipe);
    steps(20);
    ::close(half);
  }
  steps(300);
  ::close(beacon);
  ::close(good);
  ::close(kiss);
  steps(50);
  station.CloseInput();
  while (station.ReadBlock(out, [] {})) {
  }
  EXPECT_EQ(station.Wait(), 0);
  const std::string log = station.Log();

  EXPECT_EQ(StderrLines(log, "tonewright: AGWPE client"),
            (std::vector<std::string>{
                "tonewright: AGWPE client 1 sent a frame for port 255, which does not exist; dropped",
                "tonewright: AGWPE client 1 sent callsign N0UV-99, whose SSID is outside 0 to 15; "
                "dropped"}))
      << log;
  EXPECT_EQ(StderrLines(log, "tonewright: KISS client"),
            (std::vector<std::string>{
                "tonewright: KISS client 1 sent a frame for port 1 (channel B), which is off while "
                "DualChan is 0; dropped",
                "tonewright: KISS client 1 sent a frame of 70000 bytes, longer than the 4095 a "
                "receiver keeps; dropped"}))
      << log;
  for (const char* qt : {"QIODevice", "QSocketNotifier", "QObject", "QTcp", "Qt"}) {
    EXPECT_TRUE(StderrLines(log, qt).empty()) << qt << " in:\n" << log;
  }
  // The well-formed frame went out.
  EXPECT_EQ(StderrLines(log, "Fm N0GOOD To APRS").size(), 1u) << log;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace tw
