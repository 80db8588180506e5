// The headless station at its open-file limit (lowered for the test): more
// AGWPE clients than it has descriptors for. It must say so once, take no
// noticeable CPU while full, and serve the clients that waited once others
// leave.
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host_station_process.h"
#include "keyed_station.h"
#include "loopback_client.h"

namespace tw {
namespace {

using test::FreePort;
using test::StationProcess;
using test::TempDir;

// CPU seconds the process has used (user and system).
double CpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), {});
  // The fields after the command name, which is in parentheses.
  std::istringstream rest(stat.substr(stat.rfind(')') + 2));
  std::string field;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stol(field);
    if (i == 15) stime = std::stol(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// Sends an AGWPE version request and waits for the 44-byte reply.
bool VersionAnswered(int fd, int waitMs) {
  std::uint8_t request[36] = {};
  request[4] = 'R';
  if (::send(fd, request, sizeof request, MSG_NOSIGNAL) != static_cast<ssize_t>(sizeof request))
    return false;
  timeval t{waitMs / 1000, (waitMs % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
  std::uint8_t reply[64];
  std::size_t got = 0;
  while (got < 44) {
    const ssize_t n = ::recv(fd, reply + got, sizeof reply - got, 0);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return reply[4] == 'R';
}

TEST(DescriptorLimit, FullStationWaitsQuietlyAndServesTheWaitingClientsWhenOthersLeave) {
  TempDir dir;
  const std::uint16_t agwPort = FreePort();
  constexpr rlim_t kLimit = 48;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  StationProcess station(dir.path, "station", agwPort, FreePort());
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);

  std::vector<int> clients;
  for (int i = 0; i < 500 && clients.empty(); ++i) {
    const int fd = test::ConnectToLoopback(agwPort, test::SocketMode::Blocking);
    if (fd >= 0) clients.push_back(fd);
    else std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(clients.empty()) << station.Log();
  // Far more than the station can take; the rest wait in the listen backlog.
  while (clients.size() < 2 * kLimit) {
    const int fd = test::ConnectToLoopback(agwPort, test::SocketMode::Blocking);
    ASSERT_GE(fd, 0);
    clients.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const double before = CpuSeconds(station.Pid());
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double used = CpuSeconds(station.Pid()) - before;
  const double elapsed =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  EXPECT_LT(used / elapsed, 0.05) << used << " s of CPU in " << elapsed << " s";
  std::printf("CPU while full: %.1f %% of a core\n", 100.0 * used / elapsed);

  const std::string notice = "AGWPE server: the open-file limit of 48 is reached; new "
                             "connections wait until one closes";
  std::string log = station.Log();
  const auto first = log.find(notice);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(notice, first + 1), std::string::npos) << log;

  // The first clients leave; the last one, which waited, is served.
  for (std::size_t i = 0; i + 10 < clients.size(); ++i) ::close(clients[i]);
  EXPECT_TRUE(VersionAnswered(clients.back(), 5000)) << station.Log();
  const int late = test::ConnectToLoopback(agwPort, test::SocketMode::Blocking);
  ASSERT_GE(late, 0);
  EXPECT_TRUE(VersionAnswered(late, 5000)) << station.Log();
  ::close(late);

  // Full again, it still shuts down normally and saves its settings.
  std::vector<int> more;
  while (more.size() < 2 * kLimit) {
    const int fd = test::ConnectToLoopback(agwPort, test::SocketMode::Blocking);
    ASSERT_GE(fd, 0);
    more.push_back(fd);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const int status = station.KillAndWait(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << station.Log();
  std::ifstream file(dir.path + "/station.ini");
  const std::string settings((std::istreambuf_iterator<char>(file)), {});
  EXPECT_NE(settings.find("TXBufNumber="), std::string::npos) << station.Log();
  for (int fd : more) ::close(fd);
  for (std::size_t i = clients.size() - 10; i < clients.size(); ++i) ::close(clients[i]);
}

}  // namespace
}  // namespace tw
