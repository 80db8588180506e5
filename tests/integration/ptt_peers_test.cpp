// PTT of the headless station on the stream sound card, seen from outside:
// keyed through a real rigctld (Debian's hamlib, dummy rig) and read back
// with rigctl; and a station keyed through a fake hidraw device that is killed
// by a crash signal leaves the last report "released".
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_station_process.h"
#include "keyed_station.h"
#include "loopback_client.h"

namespace tw {
namespace {

using test::ChildProcess;
using test::FreePort;
using test::kBlockBytes;
using test::ProgramExists;
using test::KeyedStation;
using test::StationProcess;
using test::TempDir;

constexpr const char* kRigctld = "/usr/bin/rigctld";
constexpr const char* kRigctl = "/usr/bin/rigctl";

int ConnectTo(std::uint16_t port) {
  return test::ConnectToLoopback(port, test::SocketMode::Blocking);
}

std::string RigPtt(std::uint16_t port) {
  ChildProcess rigctl({kRigctl, "-m", "2", "-r", "127.0.0.1:" + std::to_string(port), "t"});
  std::string text = rigctl.WaitOutput();
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

TEST(PttPeers, RigctldIsKeyedDuringTheTransmissionAndReleasedAfterIt) {
  if (!ProgramExists(kRigctld) || !ProgramExists(kRigctl))
    GTEST_SKIP() << "rigctld or rigctl not installed (Debian package libhamlib-utils)";
  const std::uint16_t rigPort = FreePort();
  // The dummy rig takes PTT requests only with a PTT type of its own.
  ChildProcess rigctld({kRigctld, "-m", "1", "-P", "RIG", "-t", std::to_string(rigPort)});
  ASSERT_TRUE(rigctld.Started());
  int probe = -1;
  for (int i = 0; i < 500 && probe < 0; ++i) {
    probe = ConnectTo(rigPort);
    if (probe < 0) ::usleep(10000);
  }
  ASSERT_GE(probe, 0) << rigctld.Output();
  ::close(probe);

  TempDir dir;
  KeyedStation s(dir.path, "[Init]\nTXBufNumber=2\nPTT=RIGCTLD:127.0.0.1:" + std::to_string(rigPort) + "\n");
  ASSERT_TRUE(s.SendFrame()) << s.station.Log();
  ASSERT_TRUE(s.UntilSound()) << s.station.Log();
  // The station waits for its next input block: the transmission is under way.
  std::string during;
  for (int i = 0; i < 100 && (during = RigPtt(rigPort)) != "1"; ++i) ::usleep(20000);
  EXPECT_EQ(during, "1") << s.station.Log();
  ASSERT_TRUE(s.UntilSilence()) << s.station.Log();
  std::string after;
  for (int i = 0; i < 100 && (after = RigPtt(rigPort)) != "0"; ++i) ::usleep(20000);
  EXPECT_EQ(after, "0") << s.station.Log();
  s.station.CloseInput();
  std::vector<std::uint8_t> rest;
  while (s.station.ReadBlock(rest, [] {})) {
  }
  EXPECT_EQ(s.station.Wait(), 0);
  const std::string log = s.station.Log();
  EXPECT_EQ(log.find("PTT:"), std::string::npos) << log;
  EXPECT_EQ(log.find("Cannot open port"), std::string::npos) << log;
}

std::vector<std::uint8_t> LastReport(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  if (bytes.size() < 5) return bytes;
  return {bytes.end() - 5, bytes.end()};
}

TEST(PttPeers, CrashedStationLeavesTheHidrawReportReleased) {
  for (int signal : {SIGSEGV, SIGABRT}) {
    TempDir dir;
    const std::string hid = dir.path + "/hidraw-fake";
    std::ofstream(hid).close();
    KeyedStation s(dir.path, "[Init]\nTXBufNumber=2\nPTT=CM108:" + hid + ":3\n");
    ASSERT_TRUE(s.SendFrame()) << s.station.Log();
    ASSERT_TRUE(s.UntilSound()) << s.station.Log();
    EXPECT_EQ(LastReport(hid), (std::vector<std::uint8_t>{0, 0, 0x04, 0x04, 0})) << signal;
    const int status = s.station.KillAndWait(signal);
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << signal;
    EXPECT_EQ(LastReport(hid), (std::vector<std::uint8_t>{0, 0, 0x00, 0x04, 0}))
        << signal << "\n" << s.station.Log();
    // The one warning: a plain file is no known chip.
    EXPECT_NE(s.station.Log().find("is not a known CM108-family device"), std::string::npos);
  }
}

}  // namespace
}  // namespace tw
