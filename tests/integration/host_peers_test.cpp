// Host programs written elsewhere against our servers: Debian's kissutil on
// the KISS server and aclients on the AGWPE server. Skipped where the
// programs are not installed.
#include <gtest/gtest.h>

#include <string>

#include "host_process.h"
#include "host_tcp_harness.h"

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
