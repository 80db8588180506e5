// Host programs written elsewhere against our servers: Debian's kissutil on
// the KISS server, aclients on the AGWPE server, aprx digipeating on the KISS
// server. Skipped where the programs are not installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "host_process.h"
#include "host_station_process.h"
#include "host_tcp_harness.h"
#include "temp_files.h"
#include "loopback_client.h"
#include "text_files.h"

namespace tw {
namespace {

using test::ChildProcess;
using test::HostStation;
using test::ProgramExists;
using test::PumpUntil;

constexpr const char* kKissutil = "/usr/bin/kissutil";
constexpr const char* kAclients = "/usr/bin/aclients";
constexpr const char* kAprx = "/usr/sbin/aprx";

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
  DispatchReceivedFrame(h.st().link, 1, Ui("APRS-0,W1AW-9,WIDE2-1", "!4903.50N/07201.75W-test"), "");
  const std::string expected = "W1AW-9>APRS,WIDE2-1:!4903.50N/07201.75W-test";
  EXPECT_TRUE(PumpUntil([&] { return kissutil.Output().find(expected) != std::string::npos; }, std::chrono::seconds(20)))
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
  }, std::chrono::seconds(20))) << aclients.Output();
  DispatchReceivedFrame(h.st().link, 1, Ui("APRS-0,W1AW-9,WIDE2-1", "!4903.50N/07201.75W-aclients"),
                        "");
  EXPECT_TRUE(PumpUntil([&] {
    return aclients.Output().find("W1AW-9>APRS") != std::string::npos &&
           aclients.Output().find("aclients") != std::string::npos;
  }, std::chrono::seconds(20))) << aclients.Output();
}

}  // namespace
}  // namespace tw

namespace tw {
namespace {

using test::FreePort;
using test::kBlockBytes;
using test::StationProcess;

int ConnectTo(std::uint16_t port) {
  return test::ConnectToLoopback(port, test::SocketMode::NonBlocking);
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

using tw::test::Count;

Bytes AgwField(const std::string& call) {
  Bytes f(10, 0);
  std::copy(call.begin(), call.end(), f.begin());
  return f;
}

// The samples of a WAV file written by `tonewright gen`.
std::vector<std::uint8_t> WavSamples(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(f)), {});
  for (std::size_t at = 12; at + 8 <= all.size();) {
    const std::uint32_t size = all[at + 4] | all[at + 5] << 8 | all[at + 6] << 16 |
                               static_cast<std::uint32_t>(all[at + 7]) << 24;
    if (std::string(all.begin() + at, all.begin() + at + 4) == "data") {
      const std::size_t end = std::min<std::size_t>(all.size(), at + 8 + size);
      return std::vector<std::uint8_t>(all.begin() + at + 8, all.begin() + end);
    }
    at += 8 + size + (size & 1);
  }
  return {};
}

// What the headless station sent while aprx digipeated WIDE1-1 on its KISS
// port: an AGWPE host sends a UI frame via WIDE1-1, then a frame via WIDE1-1
// is heard on the air (which aprx has to digipeat: proof it is listening).
struct DigipeaterRun {
  std::string decoded;  // what `tonewright decode` finds in the station's output
  std::string monitor;  // the AGWPE monitor stream ("T" for every sent frame)
  std::string diagnostics;
};

DigipeaterRun RunBesideAprx(bool share) {
  DigipeaterRun run;
  char tmpl[] = "/tmp/tw-host-aprx-XXXXXX";
  if (!::mkdtemp(tmpl)) return run;
  const std::string dir = tmpl;
  const std::uint16_t agwPort = FreePort(), kissPort = FreePort();
  StationProcess station(dir, "station", agwPort, kissPort, true,
                         share ? "ShareHostFrames=1\n" : "");
  ChildProcess gen({TW_PROGRAM, "gen", "--config", dir + "/station.ini", "-o", dir + "/heard.wav",
                    "N0OTH>APRS,WIDE1-1:>heard on the air"});
  gen.WaitOutput();
  const std::vector<std::uint8_t> heard = WavSamples(dir + "/heard.wav");

  std::vector<std::uint8_t> recording, out;
  int agw = -1;
  const auto collect = [&] {
    std::uint8_t buf[4096];
    ssize_t n;
    while (agw >= 0 && (n = ::recv(agw, buf, sizeof buf, 0)) > 0) run.monitor.append(buf, buf + n);
  };
  // One block of input (silence, or the next piece of `input`), paced so that
  // aprx answers within a few blocks as it would on a radio channel.
  std::size_t inputAt = 0;
  const std::vector<std::uint8_t>* input = nullptr;
  const auto step = [&] {
    std::vector<std::uint8_t> block(kBlockBytes, 0);
    if (input && inputAt < input->size()) {
      const std::size_t n = std::min(kBlockBytes, input->size() - inputAt);
      std::copy(input->begin() + inputAt, input->begin() + inputAt + n, block.begin());
      inputAt += n;
    }
    if (!station.WriteBlock(block) || !station.ReadBlock(out, collect)) return false;
    recording.insert(recording.end(), out.begin(), out.end());
    collect();
    ::poll(nullptr, 0, 2);
    return true;
  };
  const auto steps = [&](int n) {
    for (int i = 0; i < n; ++i)
      if (!step()) return false;
    return true;
  };
  for (int blocks = 0; agw < 0 && blocks < 2000 && step(); ++blocks) agw = ConnectTo(agwPort);
  if (agw < 0) {
    run.diagnostics = station.Log();
    return run;
  }
  const Bytes m = test::AgwRequest(0, 'm', 0, "", "", {});
  (void)!::send(agw, m.data(), m.size(), MSG_NOSIGNAL);

  std::ofstream(dir + "/aprx.conf")
      << "mycall N0DIG-1\n<logging>\npidfile " << dir << "/aprx.pid\nrflog " << dir
      << "/rf.log\naprxlog " << dir << "/aprx.log\n</logging>\n<interface>\n  tcp-device 127.0.0.1 "
      << kissPort << " KISS\n  callsign N0DIG-1\n  tx-ok true\n</interface>\n<digipeater>\n"
      << "  transmitter $mycall\n  <source>\n    source $mycall\n  </source>\n</digipeater>\n";
  ChildProcess aprx({kAprx, "-d", "-f", dir + "/aprx.conf"});
  steps(300);  // aprx connects

  Bytes via{1};
  const Bytes digi = AgwField("WIDE1-1");
  via.insert(via.end(), digi.begin(), digi.end());
  const std::string text = ">from the agwpe host";
  via.insert(via.end(), text.begin(), text.end());
  const Bytes v = test::AgwRequest(0, 'V', 0, "N0SRC", "APRS", via);
  (void)!::send(agw, v.data(), v.size(), MSG_NOSIGNAL);
  steps(600);
  input = &heard;
  steps(static_cast<int>(heard.size() / kBlockBytes) + 600);

  station.CloseInput();
  while (station.ReadBlock(out, collect)) recording.insert(recording.end(), out.begin(), out.end());
  station.Wait();
  ::close(agw);
  {
    std::ofstream f(dir + "/sent.wav", std::ios::binary);
    f.write(reinterpret_cast<const char*>(WavHeader(recording.size()).data()), 44);
    f.write(reinterpret_cast<const char*>(recording.data()),
            static_cast<std::streamsize>(recording.size()));
  }
  ChildProcess decode({TW_PROGRAM, "decode", "--config", dir + "/station.ini", dir + "/sent.wav"});
  run.decoded = decode.WaitOutput();
  run.diagnostics = station.Log() + aprx.Output();
  std::system(("rm -rf " + dir).c_str());
  return run;
}

TEST(HostPeers, AprxDigipeaterDoesNotRepeatWhatAnAgwpeHostSends) {
  if (!ProgramExists(kAprx)) GTEST_SKIP() << kAprx << " not installed (Debian package aprx)";
  const DigipeaterRun run = RunBesideAprx(false);
  // aprx digipeats what was heard on the air...
  EXPECT_EQ(Count(run.decoded, ">heard on the air"), 1) << run.decoded << run.diagnostics;
  // ...but never hears the AGWPE host's frame: it goes out once.
  EXPECT_EQ(Count(run.decoded, ">from the agwpe host"), 1) << run.decoded << run.diagnostics;
  // The AGWPE monitor still shows every frame sent.
  EXPECT_EQ(Count(run.monitor, ":Fm N0SRC To APRS Via WIDE1-1 <UI"), 1) << run.monitor;
  EXPECT_EQ(Count(run.monitor, ">from the agwpe host"), 1) << run.monitor;
  EXPECT_EQ(Count(run.monitor, ">heard on the air"), 2) << "heard, then sent by aprx";
}

TEST(HostPeers, AprxDigipeatsAnAgwpeHostsFrameWhenHostFramesAreShared) {
  if (!ProgramExists(kAprx)) GTEST_SKIP() << kAprx << " not installed (Debian package aprx)";
  const DigipeaterRun run = RunBesideAprx(true);
  EXPECT_EQ(Count(run.decoded, ">heard on the air"), 1) << run.decoded << run.diagnostics;
  EXPECT_EQ(Count(run.decoded, ">from the agwpe host"), 2) << run.decoded << run.diagnostics;
  EXPECT_EQ(Count(run.monitor, ">from the agwpe host"), 2) << run.monitor;
}

TEST(HostPeers, KissutilPrintsNothingOfAnAgwpeHostsFrame) {
  if (!ProgramExists(kKissutil)) GTEST_SKIP() << kKissutil << " not installed (Debian package direwolf)";
  HostStation h;
  ChildProcess kissutil({kKissutil, "-h", "127.0.0.1", "-p", std::to_string(h.KissPort())});
  ASSERT_TRUE(kissutil.Started());
  ASSERT_TRUE(PumpUntil([&] { return !h.st().kiss.KissClients.empty(); }));
  auto agw = h.ConnectAgw();
  // Off (the default) and then on: kissutil prints only the shared frame.
  for (const bool share : {false, true}) {
    h.st().settings.ShareHostFrames = share;
    const std::string text = share ? "shared agwpe frame" : "own agwpe frame";
    ASSERT_TRUE(agw->Write(test::AgwRequest(0, 'M', 0, "N0SRC", "APRS", Bytes(text.begin(), text.end()))));
    ASSERT_TRUE(PumpUntil([&] { return !h.st().l2.TxQueue[1].empty(); }));
    KissHandOverAtGrant(h.st().host, 1);
    h.st().l2.TxQueue[1].clear();
  }
  EXPECT_TRUE(PumpUntil([&] { return kissutil.Output().find("shared agwpe frame") != std::string::npos; }, std::chrono::seconds(20)))
      << kissutil.Output();
  EXPECT_EQ(kissutil.Output().find("own agwpe frame"), std::string::npos) << kissutil.Output();
}

}  // namespace
}  // namespace tw
