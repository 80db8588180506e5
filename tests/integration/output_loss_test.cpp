// An output that stops being read, or whose reader goes away, in the middle
// of a transmission. The headless station on fifos, keyed through a fake
// rigctld, its input paced in real time by the test: the main loop must keep
// answering, PTT must come off at once, nothing may key while the output
// leads nowhere, and a stop signal must still end the program cleanly. The
// test prints what it measured.
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "agw_wire.h"
#include "fake_rigctld.h"
#include "host/kiss_frame.h"
#include "host_station_process.h"
#include "keyed_station.h"
#include "loopback_client.h"
#include "signal_helpers.h"
#include "text_files.h"

namespace tw {
namespace {

using test::FakeRigctld;
using test::StationProcess;
using test::TempDir;
using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using tw::test::Count;

// A station whose input the test writes one block per 10 ms (about the real
// rate), whose output it reads or not, with an AGWPE client that asks for the
// version all along and times the answers.
class OutputStand {
 public:
  OutputStand()
      : agwPort_(test::FreePort()),
        kissPort_(test::FreePort()),
        station(dir_.path, "station", agwPort_, kissPort_, true,
                "[Init]\nTXBufNumber=4\nPTT=RIGCTLD:127.0.0.1:" + std::to_string(rig.Port()) +
                    "\n") {}
  ~OutputStand() {
    for (int fd : {agw_, kiss_})
      if (fd >= 0) ::close(fd);
  }

  // Feeds and reads blocks (the output read while `reading`) for `ms`, or
  // until `done` says so (true then); asks the AGWPE server for its version
  // every 50 ms.
  bool Run(int ms, bool reading, const std::function<bool()>& done = [] { return false; }) {
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    auto nextBlock = Clock::now();
    auto nextAsk = Clock::now();
    while (Clock::now() < until) {
      if (station.Exited()) return false;
      if (Clock::now() >= nextBlock) {
        station.TryWriteBlock(silence_);
        nextBlock += std::chrono::milliseconds(10);
      }
      if (reading) bytesRead += station.DrainOutput();
      Ask(nextAsk);
      if (done()) return true;
      ::usleep(1000);
    }
    return false;
  }

  bool Connect() {
    for (int i = 0; i < 500 && (agw_ < 0 || kiss_ < 0); ++i) {
      station.TryWriteBlock(silence_);
      station.DrainOutput();
      if (agw_ < 0) agw_ = test::ConnectToLoopback(agwPort_, test::SocketMode::NonBlocking);
      if (kiss_ < 0) kiss_ = test::ConnectToLoopback(kissPort_, test::SocketMode::Blocking);
      ::usleep(10000);
    }
    return agw_ >= 0 && kiss_ >= 0;
  }
  bool SendFrames(int count, const std::string& text) {
    for (int i = 0; i < count; ++i) {
      const auto bytes =
          KissEncodeFrame(1, test::UiFrame("APRS,N0CALL-1", text + " " + std::to_string(i) + std::string(200, '.')));
      if (::send(kiss_, bytes.data(), bytes.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(bytes.size()))
        return false;
    }
    return true;
  }
  // Connects the hosts, queues `count` frames and runs until their
  // transmission is well under way.
  void StartTransmitting(int count, const std::string& text) {
    ASSERT_TRUE(Connect()) << station.Log();
    ASSERT_TRUE(Run(3000, true, [&] { return Released(); })) << station.Log();
    ASSERT_TRUE(SendFrames(count, text)) << station.Log();
    ASSERT_TRUE(Run(5000, true, [&] { return Keyed(); })) << station.Log();
    Run(300, true);
    ASSERT_TRUE(Keyed()) << RigLines();
  }
  bool Keyed() { return rig.LastPtt() == "T 1"; }
  bool Released() { return rig.LastPtt() == "T 0"; }
  bool SettingsSaved() {
    std::ifstream f(dir_.path + "/station.ini");
    const std::string text((std::istreambuf_iterator<char>(f)), {});
    return text.find("TXBufNumber=") != std::string::npos && text.find("SlotTime") != std::string::npos;
  }
  std::string RigLines() {
    std::string text;
    for (const auto& l : rig.Lines()) text += l.text + "\n";
    return text;
  }

  // The slowest AGWPE answer so far, and whether every question was answered.
  double slowestAnswerMs = 0;
  int unanswered = 0;
  std::size_t bytesRead = 0;

 private:
  void Ask(Clock::time_point& nextAsk) {
    if (agw_ < 0) return;
    std::uint8_t buf[4096];
    ssize_t n;
    while ((n = ::recv(agw_, buf, sizeof buf, 0)) > 0) {
      replyBytes_ += static_cast<std::size_t>(n);
      // Each answer to "R" is 36 + 8 bytes.
      while (replyBytes_ >= 44 && asked_.size() > 0) {
        replyBytes_ -= 44;
        slowestAnswerMs = std::max(slowestAnswerMs, Ms(Clock::now() - asked_.front()));
        asked_.erase(asked_.begin());
      }
    }
    if (!asked_.empty() && Clock::now() - asked_.front() > std::chrono::seconds(1)) {
      ++unanswered;
      asked_.erase(asked_.begin());
    }
    if (Clock::now() < nextAsk) return;
    nextAsk = Clock::now() + std::chrono::milliseconds(50);
    const auto r = test::AgwRequest(0, 'R', 0, "", "", {});
    if (::send(agw_, r.data(), r.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(r.size()))
      asked_.push_back(Clock::now());
  }

  TempDir dir_;
  std::uint16_t agwPort_;
  std::uint16_t kissPort_;
  int agw_ = -1;
  int kiss_ = -1;
  std::vector<Clock::time_point> asked_;
  std::size_t replyBytes_ = 0;
  const std::vector<std::uint8_t> silence_ = std::vector<std::uint8_t>(test::kBlockBytes, 0);

 public:
  FakeRigctld rig;
  StationProcess station;
};

TEST(OutputLoss, AReaderThatStopsReadingNeitherHoldsTheLoopNorTheTransmitter) {
  OutputStand s;
  ASSERT_NO_FATAL_FAILURE(s.StartTransmitting(30, "stall"));

  // The reader keeps the pipe open and reads no more.
  const auto stoppedAt = Clock::now();
  s.slowestAnswerMs = 0;
  s.Run(2500, false);
  Clock::time_point releasedAt;
  ASSERT_TRUE(s.rig.FirstAfter("T 0", stoppedAt, releasedAt)) << s.RigLines() << s.station.Log();
  const double releasedMs = Ms(releasedAt - stoppedAt);
  EXPECT_LT(releasedMs, 1000.0) << s.station.Log();
  EXPECT_EQ(s.unanswered, 0);
  // Generous for a loaded test machine; the figure printed is what counts.
  EXPECT_LT(s.slowestAnswerMs, 500.0);
  EXPECT_TRUE(s.Released());

  const auto signalledAt = Clock::now();
  const int status = s.station.KillAndWait(SIGTERM);
  const double exitMs = Ms(Clock::now() - signalledAt);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_LT(exitMs, 2000.0);
  EXPECT_TRUE(s.SettingsSaved());
  const std::string log = s.station.Log();
  EXPECT_EQ(Count(log, ".out is not read: nothing is transmitted until it is"), 1) << log;
  EXPECT_EQ(Count(log, "main loop has not run"), 0) << log;
  EXPECT_NE(log.find("not sent (the audio output was lost): 1:Fm N0CALL-1 To APRS"),
            std::string::npos)
      << log;
  std::printf("stalled output: PTT released %.0f ms after the reader stopped, slowest AGWPE "
              "answer %.1f ms, SIGTERM ended it in %.0f ms\n",
              releasedMs, s.slowestAnswerMs, exitMs);
}

TEST(OutputLoss, AReaderThatClosesReleasesAtOnceAndTheFramesWaitForItsReturn) {
  OutputStand s;
  ASSERT_NO_FATAL_FAILURE(s.StartTransmitting(30, "close"));

  s.station.CloseOutputReader();
  const auto closedAt = Clock::now();
  s.Run(300, false);
  Clock::time_point releasedAt;
  ASSERT_TRUE(s.rig.FirstAfter("T 0", closedAt, releasedAt)) << s.RigLines() << s.station.Log();
  const double releasedMs = Ms(releasedAt - closedAt);
  // A closed reader shows at the next block written (10 ms at this pace).
  EXPECT_LT(releasedMs, 300.0);

  // Nothing keys while the output is gone, though frames wait and more come.
  ASSERT_TRUE(s.SendFrames(2, "while gone"));
  s.Run(2000, false);
  Clock::time_point keyedAt;
  EXPECT_FALSE(s.rig.FirstAfter("T 1", releasedAt, keyedAt)) << s.RigLines();

  // The reader comes back: the station opens the output again and the
  // frames that waited go out.
  s.station.OpenOutputReader();
  const auto backAt = Clock::now();
  s.bytesRead = 0;
  ASSERT_TRUE(s.Run(5000, true, [&] { return s.rig.FirstAfter("T 1", backAt, keyedAt); }))
      << s.RigLines() << s.station.Log();
  const double rekeyMs = Ms(keyedAt - backAt);
  // PTT goes on before the first audio of the transmission is written.
  s.Run(3000, true, [&] { return s.bytesRead > 0; });
  EXPECT_GT(s.bytesRead, 0u);

  const int status = s.station.KillAndWait(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(s.SettingsSaved());
  const std::string log = s.station.Log();
  EXPECT_EQ(Count(log, ".out is gone (Broken pipe): nothing is transmitted until it is back"), 1)
      << log;
  EXPECT_EQ(Count(log, ".out is back"), 1) << log;
  std::printf("closed output: PTT released %.0f ms after the reader closed, none keyed while it "
              "was gone, keyed again %.0f ms after it came back\n",
              releasedMs, rekeyMs);
}

}  // namespace
}  // namespace tw
