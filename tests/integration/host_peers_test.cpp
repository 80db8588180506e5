// Host programs written elsewhere against our servers: Debian's kissutil on
// the KISS server and aclients on the AGWPE server. Skipped where the
// programs are not installed.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "host_station_process.h"
#include "host_tcp_harness.h"
#include "temp_files.h"

namespace tw {
namespace {

using test::ChildProcess;
using test::HostStation;
using test::ProgramExists;
using test::PumpUntil;

constexpr const char* kKissutil = "/usr/bin/kissutil";
constexpr const char* kAclients = "/usr/bin/aclients";

Frame Ui(const std::string& path, const std::string& info) {
  return BuildFrame(std::string_view(info), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

TEST(HostPeers, KissutilSendsAndReceives) {
  if (!ProgramExists(kKissutil)) GTEST_SKIP() << kKissutil << " not installed (Debian package direwolf)";
  HostStation h;
  ChildProcess kissutil({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(h.KissPort())});
  ASSERT_TRUE(kissutil.Started());
  ASSERT_TRUE(PumpUntil([&] { return !h.st().kiss.KissClients.empty(); }));

  // What kissutil sends is queued for the next transmission of channel A.
  kissutil.WriteLine("N0CALL-7>APRS,WIDE1-1:>hello from kissutil");
  ASSERT_TRUE(PumpUntil([&] { return !h.st().kiss.KissTxQueue[1].empty(); }));
  // kissutil sets the C bits its own way; the addresses, type and text are ours.
  const Frame& f = h.st().kiss.KissTxQueue[1].front();
  const DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(AddressPath(d.AddressText), "APRS-0,N0CALL-7,WIDE1-1");
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(d.Pid, 0xF0);
  EXPECT_EQ(std::string(d.Info.begin(), d.Info.end()), ">hello from kissutil");
  const std::uint16_t fcs = ComputeFcs(ByteView(f), f.size() - 2);
  EXPECT_EQ(f[f.size() - 2] | (f[f.size() - 1] << 8), fcs);

  // What the station hears, kissutil prints.
  DispatchReceivedFrame(h.st(), 1, Ui("APRS-0,W1AW-9,WIDE2-1", "!4903.50N/07201.75W-test"), "");
  const std::string expected = "W1AW-9>APRS,WIDE2-1:!4903.50N/07201.75W-test";
  EXPECT_TRUE(PumpUntil([&] { return kissutil.Output().find(expected) != std::string::npos; }, 20))
      << kissutil.Output();
}

TEST(HostPeers, AclientsPrintsWhatTheStationHears) {
  if (!ProgramExists(kAclients)) GTEST_SKIP() << kAclients << " not installed (Debian package direwolf)";
  HostStation h;
  ChildProcess aclients({kAclients, "127.0.0.1:" + std::to_string(h.AgwPort()) + "=tw"});
  ASSERT_TRUE(aclients.Started());
  // aclients asks for raw or monitor copies once it is connected.
  ASSERT_TRUE(PumpUntil([&] {
    aclients.Output();
    for (const AgwClient& c : h.st().agw.AgwClients) {
      if (c.raw || c.monitor) return true;
    }
    return false;
  }, 20)) << aclients.Output();
  DispatchReceivedFrame(h.st(), 1, Ui("APRS-0,W1AW-9,WIDE2-1", "!4903.50N/07201.75W-aclients"),
                        "");
  EXPECT_TRUE(PumpUntil([&] {
    return aclients.Output().find("W1AW-9>APRS") != std::string::npos &&
           aclients.Output().find("aclients") != std::string::npos;
  }, 20)) << aclients.Output();
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

using test::FreePort;
using test::kBlockBytes;
using test::StationProcess;

// A plain blocking AGWPE client of the headless program.
int ConnectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// Header of a 48000 Hz 16-bit stereo WAV file with `dataBytes` of samples.
std::vector<std::uint8_t> WavHeader(std::size_t dataBytes) {
  std::vector<std::uint8_t> h;
  h.reserve(44);
  const auto text = [&](const char* t) {
    for (int i = 0; i < 4; ++i) h.push_back(static_cast<std::uint8_t>(t[i]));
  };
  const auto le = [&](std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) h.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  text("RIFF");
  le(static_cast<std::uint32_t>(36 + dataBytes), 4);
  text("WAVE");
  text("fmt ");
  le(16, 4);
  le(1, 2);          // PCM
  le(2, 2);          // stereo
  le(48000, 4);
  le(48000 * 4, 4);  // bytes per second
  le(4, 2);          // block alignment
  le(16, 2);         // bits
  text("data");
  le(static_cast<std::uint32_t>(dataBytes), 4);
  return h;
}

TEST(HostPeers, KissutilFrameIsTransmittedByTheHeadlessStation) {
  if (!ProgramExists(kKissutil)) GTEST_SKIP() << kKissutil << " not installed (Debian package direwolf)";
  const std::string dir = tw::test::MakeTempDir("tw-host-kissutil");
  ASSERT_FALSE(dir.empty());
  const std::uint16_t agwPort = FreePort(), kissPort = FreePort();
  StationProcess station(dir, "station", agwPort, kissPort, true);

  std::vector<std::uint8_t> recording;
  const std::vector<std::uint8_t> silence(kBlockBytes, 0);
  std::vector<std::uint8_t> out;
  std::string monitor;
  int agw = -1;
  const auto collectMonitor = [&] {
    std::uint8_t buf[4096];
    ssize_t n;
    while (agw >= 0 && (n = ::recv(agw, buf, sizeof buf, 0)) > 0) monitor.append(buf, buf + n);
  };
  const auto step = [&] {
    if (!station.WriteBlock(silence) || !station.ReadBlock(out, collectMonitor)) return false;
    recording.insert(recording.end(), out.begin(), out.end());
    collectMonitor();
    return true;
  };
  int blocks = 0;
  // Until the servers are up, then ask for the monitor of sent frames.
  while (agw < 0 && blocks++ < 2000 && step()) agw = ConnectTo(agwPort);
  ASSERT_GE(agw, 0) << station.Log();
  const auto m = test::AgwRequest(0, 'm', 0, "", "", {});
  ASSERT_EQ(::send(agw, m.data(), m.size(), MSG_NOSIGNAL), static_cast<ssize_t>(m.size()));

  ChildProcess kissutil({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(kissPort)});
  ASSERT_TRUE(kissutil.Started());
  // kissutil connects in the background and gives up a line it reads before
  // then ("ERROR writing KISS frame"); such a line is sent again.
  const std::string line = "N0CALL-7>APRS,WIDE1-1:>hello from kissutil";
  kissutil.WriteLine(line);
  std::size_t refusals = 0;
  while (monitor.find(">hello from kissutil") == std::string::npos && blocks++ < 20000 && step()) {
    std::size_t errors = 0;
    for (std::size_t at = 0; (at = kissutil.Output().find("ERROR", at)) != std::string::npos; ++at) {
      ++errors;
    }
    if (errors > refusals) {
      refusals = errors;
      kissutil.WriteLine(line);
    }
  }
  ASSERT_NE(monitor.find(":Fm N0CALL-7 To APRS Via WIDE1-1 <UI"), std::string::npos)
      << monitor << kissutil.Output() << station.Log();
  // The rest of the transmission and some silence after it.
  for (int i = 0; i < 400 && step(); ++i) {
  }
  station.CloseInput();
  while (station.ReadBlock(out, collectMonitor)) recording.insert(recording.end(), out.begin(), out.end());
  EXPECT_EQ(station.Wait(), 0) << station.Log();
  ::close(agw);

  const std::string raw = dir + "/sent.wav";
  {
    std::ofstream f(raw, std::ios::binary);
    f.write(reinterpret_cast<const char*>(WavHeader(recording.size()).data()), 44);
    f.write(reinterpret_cast<const char*>(recording.data()),
            static_cast<std::streamsize>(recording.size()));
  }
  ChildProcess decode({TW_PROGRAM, "decode", "--config", dir + "/station.ini", raw});
  const std::string decoded = decode.WaitOutput();
  EXPECT_NE(decoded.find("N0CALL-7"), std::string::npos) << decoded;
  EXPECT_NE(decoded.find(">hello from kissutil"), std::string::npos) << decoded;
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
}  // namespace tw
