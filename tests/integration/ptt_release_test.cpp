// The transmitter is never left keyed. The headless station on fifos, keyed
// through a fake rigctld or through a plain file standing in for a CM108
// hidraw device, is stopped by every stop signal in the middle of a
// transmission, crashed, and held in its main loop; each time PTT must come
// back released, and the test prints how long it stayed keyed.
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "fake_rigctld.h"
#include "keyed_station.h"
#include "text_files.h"

namespace tw {
namespace {

using test::FakeRigctld;
using test::KeyedStation;
using test::TempDir;
using Clock = std::chrono::steady_clock;

// The bound the station promises for a stalled main loop.
constexpr auto kPromisedBound = std::chrono::milliseconds(2000);

using tw::test::ReadText;

std::vector<std::uint8_t> LastReport(const std::string& path) {
  const std::string bytes = ReadText(path);
  if (bytes.size() < 5) return {};
  return {bytes.end() - 5, bytes.end()};
}

const std::vector<std::uint8_t> kHidKeyed{0, 0, 0x04, 0x04, 0};
const std::vector<std::uint8_t> kHidReleased{0, 0, 0x00, 0x04, 0};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

enum class Keying { Rig, Hidraw };

const char* Name(Keying k) { return k == Keying::Rig ? "rigctld" : "CM108 hidraw"; }

// One station keyed one way, with what tells whether its line is keyed.
bool Within5s(const std::function<bool()>& done) {
  for (int i = 0; i < 500; ++i) {
    if (done()) return true;
    ::usleep(10000);
  }
  return false;
}

class PttStand {
 public:
  explicit PttStand(Keying keying) : keying_(keying), hid_(dir_.path + "/hidraw-fake") {
    std::ofstream(hid_).close();
    const std::string ptt = keying == Keying::Rig
                                ? "RIGCTLD:127.0.0.1:" + std::to_string(rig_.Port())
                                : "CM108:" + hid_ + ":3";
    station_ = std::make_unique<KeyedStation>(dir_.path, "[Init]\nTXBufNumber=2\nPTT=" + ptt + "\n");
  }
  KeyedStation& s() { return *station_; }

  bool Keyed() {
    if (keying_ == Keying::Rig) return rig_.LastPtt() == "T 1";
    return LastReport(hid_) == kHidKeyed;
  }
  bool Released() {
    if (keying_ == Keying::Rig) return rig_.LastPtt() == "T 0";
    return LastReport(hid_) == kHidReleased;
  }
  // Waits (up to 5 s) for the line to be keyed, or released: what the
  // station wrote may take a moment to reach the stand-in.
  bool UntilKeyed() { return Within5s([this] { return Keyed(); }); }
  bool UntilReleased() { return Within5s([this] { return Released(); }); }
  // The station has the line open and released: for the rig, the connection
  // stands (its first words are "T 0").
  bool UntilReady() {
    if (keying_ == Keying::Hidraw) return true;
    return Within5s([this] { return Released(); });
  }
  // When the rig was last told to key or release at or after `since`.
  bool RigLineAt(const std::string& text, Clock::time_point since, Clock::time_point& at) {
    return rig_.FirstAfter(text, since, at);
  }
  bool SettingsSaved() {
    // The station writes every key it knows at shutdown; the test wrote few.
    return ReadText(dir_.path + "/station.ini").find("TXBufNumber=") != std::string::npos;
  }
  Keying keying() const { return keying_; }
  // What the rig was told, with the times, for failure messages.
  std::string RigLines() {
    std::string text;
    const auto lines = rig_.Lines();
    for (const auto& l : lines)
      text += std::to_string(static_cast<long>(Ms(l.at - lines.front().at))) + " ms: " + l.text + "\n";
    return text;
  }


 private:
  Keying keying_;
  TempDir dir_;
  FakeRigctld rig_;
  std::string hid_;
  std::unique_ptr<KeyedStation> station_;
};

struct SignalCase {
  int signal;
  const char* name;
  bool normalStop;  // a normal shutdown, exit 0 with the settings saved
};

TEST(PttRelease, EveryStopSignalAndCrashDuringATransmissionLeavesPttReleased) {
  const SignalCase cases[] = {
      {SIGHUP, "SIGHUP", true},   {SIGINT, "SIGINT", true},   {SIGTERM, "SIGTERM", true},
      {SIGQUIT, "SIGQUIT", true}, {SIGSEGV, "SIGSEGV", false}, {SIGABRT, "SIGABRT", false},
      {SIGBUS, "SIGBUS", false},  {SIGFPE, "SIGFPE", false},
  };
  for (const SignalCase& c : cases) {
    for (Keying keying : {Keying::Rig, Keying::Hidraw}) {
      SCOPED_TRACE(std::string(c.name) + " with " + Name(keying));
      PttStand stand(keying);
      KeyedStation& s = stand.s();
      ASSERT_TRUE(stand.UntilReady()) << s.station.Log();
      ASSERT_TRUE(s.SendFrame()) << s.station.Log();
      ASSERT_TRUE(s.UntilSound()) << s.station.Log();
      ASSERT_TRUE(stand.UntilKeyed()) << s.station.Log();
      const auto signalledAt = Clock::now();
      const int status = s.station.KillAndWait(c.signal);
      const auto endedAt = Clock::now();
      if (c.normalStop) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << s.station.Log();
        EXPECT_TRUE(stand.SettingsSaved());
      } else {
        // Ended by the signal (under the sanitizers, by their abort).
        EXPECT_TRUE(WIFSIGNALED(status)) << status;
      }
      EXPECT_TRUE(stand.UntilReleased()) << s.station.Log();
      // Released at the latest when the program had ended; the rig says when.
      double keyedMs = Ms(endedAt - signalledAt);
      Clock::time_point releasedAt;
      if (stand.RigLineAt("T 0", signalledAt, releasedAt)) keyedMs = Ms(releasedAt - signalledAt);
      std::printf("PTT (%s) keyed %.1f ms after %s\n", Name(keying), keyedMs, c.name);
    }
  }
}

TEST(PttRelease, AMainLoopHeldFiveSecondsIsReleasedWithinTheBoundAndTheStationGoesOn) {
  for (Keying keying : {Keying::Rig, Keying::Hidraw}) {
    SCOPED_TRACE(Name(keying));
    ::setenv("TW_TEST_HOLD_MAIN_LOOP_MS", "5000", 1);
    PttStand stand(keying);
    ::unsetenv("TW_TEST_HOLD_MAIN_LOOP_MS");
    KeyedStation& s = stand.s();
    ASSERT_TRUE(stand.UntilReady()) << s.station.Log();
    ASSERT_TRUE(s.SendFrame()) << s.station.Log();
    ASSERT_TRUE(s.UntilSound()) << s.station.Log();
    // The station holds its loop from the block it has just played.
    const auto heldFrom = Clock::now();
    ASSERT_TRUE(stand.UntilKeyed()) << s.station.Log();
    auto releasedAt = Clock::time_point::max();
    ASSERT_TRUE(s.Step([&] {
      if (releasedAt == Clock::time_point::max() && stand.Released()) releasedAt = Clock::now();
    })) << s.station.Log();
    const auto backAt = Clock::now();
    ASSERT_NE(releasedAt, Clock::time_point::max()) << s.station.Log();
    EXPECT_LT(releasedAt - heldFrom, kPromisedBound);
    // The hold really lasted: the release did not come from the loop.
    EXPECT_GT(backAt - heldFrom, std::chrono::milliseconds(3000));
    double keyedMs = Ms(releasedAt - heldFrom);
    Clock::time_point keyAt, unkeyAt;
    if (stand.RigLineAt("T 1", Clock::time_point(), keyAt) &&
        stand.RigLineAt("T 0", keyAt, unkeyAt)) {
      keyedMs = Ms(unkeyAt - keyAt);
      EXPECT_LT(unkeyAt - keyAt, kPromisedBound);
    }
    std::printf("PTT (%s) keyed %.0f ms of a 5000 ms hold of the main loop\n", Name(keying),
                keyedMs);

    // Back from the hold, the transmit cycle ends the transmission unkeyed.
    ASSERT_TRUE(s.UntilSilence()) << s.station.Log();
    EXPECT_TRUE(stand.UntilReleased()) << stand.RigLines() << s.station.Log();
    // And the station carries on: the next frame keys and releases as usual.
    ASSERT_TRUE(s.SendFrame("after the hold")) << s.station.Log();
    ASSERT_TRUE(s.UntilSound()) << s.station.Log();
    EXPECT_TRUE(stand.UntilKeyed()) << s.station.Log();
    ASSERT_TRUE(s.UntilSilence()) << s.station.Log();
    EXPECT_TRUE(stand.UntilReleased()) << stand.RigLines();

    const int status = s.station.KillAndWait(SIGTERM);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_TRUE(stand.SettingsSaved());
    const std::string log = s.station.Log();
    const std::string said = "while transmitting; PTT released";
    const auto first = log.find(said);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(said, first + 1), std::string::npos) << log;
    EXPECT_NE(log.find("Transmission on channel A stopped: the station stalled and PTT was "
                       "released"),
              std::string::npos)
        << log;
  }
}

}  // namespace
}  // namespace tw
