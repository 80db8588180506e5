// The station on a real audio server: a JACK server with its dummy driver
// stands in for a sound card (none exists on a build machine). The device is
// found by name, input blocks arrive at the real rate with the 100 ms tick
// riding on them, and a frame from an AGWPE host keys, plays and releases the
// transmitter; with channel A's output port patched into channel B's input
// the station hears its own transmission. Skipped where jackd is missing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "agw_wire.h"
#include "station/rx_cycle.h"
#include "base/settings.h"
#include "station/startup.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "fake_devices.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/qt_server_socket.h"
#include "station/station_events.h"
#include "support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kBlocksPerSecond = 48000.0 / kSoundBufferFrames;
const char* const kJackApi = "JACK Audio Connection Kit";

QCoreApplication& App() {
  static int argc = 1;
  static char name[] = "jack_station_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Output of a JACK tool run against our server, bounded in time.
std::string JackTool(const QString& tool, const QStringList& args) {
  QProcess p;
  p.start(tool, args);
  if (!p.waitForFinished(5000)) {
    p.kill();
    p.waitForFinished(1000);
    return {};
  }
  return p.readAllStandardOutput().toStdString();
}

// One JACK server named for this test program, started with the dummy driver
// at 48000 Hz in periods of 512 frames, and stopped at the end.
class JackServer {
 public:
  JackServer() {
    if (QStandardPaths::findExecutable("jackd").isEmpty()) {
      skip_ = "jackd is not installed (Debian package jackd2)";
      return;
    }
    name_ = "tw-test-" + std::to_string(::getpid());
    // Every JACK client of this process, PortAudio's included, finds it so.
    ::setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
    ::setenv("JACK_NO_AUDIO_RESERVATION", "1", 1);
    server_.setProcessChannelMode(QProcess::MergedChannels);
    // A test program that dies does not leave its server behind.
    server_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    server_.start("jackd", {"-n", QString::fromStdString(name_), "-d", "dummy", "-r", "48000",
                            "-p", "512"});
    if (!server_.waitForStarted(5000)) {
      skip_ = "jackd did not start";
      return;
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      if (JackTool("jack_lsp", {}).find("system:capture_1") != std::string::npos) {
        ready_ = true;
        return;
      }
      if (server_.state() == QProcess::NotRunning) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    skip_ = "the JACK server did not come up: " + server_.readAll().toStdString();
  }
  ~JackServer() {
    if (server_.state() == QProcess::NotRunning) return;
    server_.terminate();
    if (!server_.waitForFinished(5000)) {
      server_.kill();
      server_.waitForFinished(2000);
    }
  }
  bool Ready() const { return ready_; }
  const std::string& SkipReason() const { return skip_; }

 private:
  std::string name_;
  std::string skip_;
  bool ready_ = false;
  QProcess server_;
};

JackServer& Server() {
  App();
  static JackServer server;
  return server;
}

#define REQUIRE_JACK()                                                  \
  do {                                                                  \
    if (!Server().Ready()) GTEST_SKIP() << Server().SkipReason();       \
  } while (0)

// Runs the event loop until `done` or the deadline; false on the deadline.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto until = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() >= until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/tw-jack-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(dir_); }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
};

TEST(JackStation, ListDevicesNamesTheJackDevice) {
  REQUIRE_JACK();
  TempDir dir;
  QProcess p;
  p.start(TW_PROGRAM, {"--list-devices", "--config", QString::fromStdString(dir.File("T.ini"))});
  ASSERT_TRUE(p.waitForFinished(30000));
  EXPECT_EQ(p.exitCode(), 0);
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\ninput  \d+ [ *] "system" \(JACK Audio Connection Kit, 48000 Hz\)\n)")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex(R"(\noutput \d+ [ *] "system" \(JACK Audio Connection Kit, 48000 Hz\)\n)")))
      << out;
}

// Patches channel A's output (the left port of the station's output stream)
// into channel B's input (the right port of its input stream) as soon as the
// output port appears, from a thread of its own so the station keeps running.
class Patch {
 public:
  Patch() {
    thread_ = std::thread([this] {
      const auto until = Clock::now() + std::chrono::seconds(20);
      while (!stop_ && Clock::now() < until) {
        const std::string ports = JackTool("jack_lsp", {});
        std::smatch in, out;
        static const std::regex inPort(R"((\S+:in_1)\n)"), outPort(R"((\S+:out_0)\n)");
        if (std::regex_search(ports, in, inPort) && std::regex_search(ports, out, outPort)) {
          JackTool("jack_connect", {QString::fromStdString(out[1]), QString::fromStdString(in[1])});
          connected_ = true;
          return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  ~Patch() {
    stop_ = true;
    thread_.join();
  }
  bool Connected() const { return connected_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<bool> connected_{false};
  std::thread thread_;
};

class StationOnJack : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Server().Ready()) GTEST_SKIP() << Server().SkipReason();
    card = std::make_unique<PortAudioSoundCard>(&fakes.ui);
    ASSERT_TRUE(card->Initialised());
    Platform p = fakes.Wire();
    p.sound = card.get();
    p.system = &system;
    p.serial = &serial;
    st = MakeStation(p);
    agw = std::make_unique<QtServerSocket>(AgwServerEvents(*st));
    st->platform.agwServer = agw.get();
    st->platform.kissServer = nullptr;
    SoundEvents events;
    events.inputFilled = [this](int number, int frames) {
      if (blocks == 0) firstBlock = Clock::now();
      lastBlock = Clock::now();
      ++blocks;
      if (st->rx.TimerTick.load() == kTickDue) ++ticksDue;
      HandleInputBuffer(*st, number, frames);
      if (st->rx.TimerTick.load() == kTickDue) ++ticksLeft;
      if (st->sound.TxState[1] == 2) sawSending = true;
    };
    events.outputPlayed = [this](int handle) {
      ++outputsPlayed;
      HandleOutputDone(*st, handle);
    };
    card->SetEvents(events);
  }
  void TearDown() override {
    if (st) ShutDown(*st);
    agw.reset();
    st.reset();
    card.reset();
  }

  // Settings that name the JACK device; the stored indexes point nowhere, so
  // only the names can make the station hear.
  void Start(const std::string& extra = "") {
    std::ofstream(dir.File("T.ini")) << "[Init]\nSndRXDevice=99\nSndTXDevice=99\n"
                                        "SndRXDeviceName=SYSTEM\nSndTXDeviceName=system\n"
                                        "Priority=0\nPTT=COM1\n"
                                     << extra << "[AGWHost]\nServer=0\n";
    st->settingsPath = dir.File("T.ini");
    StartUp(*st);
    ASSERT_TRUE(agw->Listen(0));
  }

  TempDir dir;
  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  LinuxSystem system;
  std::unique_ptr<PortAudioSoundCard> card;
  std::unique_ptr<Station> st;
  std::unique_ptr<QtServerSocket> agw;

  long blocks = 0;
  long ticksDue = 0;
  long ticksLeft = 0;
  long outputsPlayed = 0;
  bool sawSending = false;
  Clock::time_point firstBlock, lastBlock;
};

TEST_F(StationOnJack, TheNamedDeviceDeliversBlocksAtTheRealRateWithTheTickFollowing) {
  Start();
  ASSERT_TRUE(st->sound.InputOpen) << (fakes.ui.messages.empty() ? "" : fakes.ui.messages[0].text);
  const auto inputs = card->InputDevices();
  ASSERT_LT(st->settings.SndRXDevice, static_cast<int>(inputs.size()));
  EXPECT_EQ(inputs[static_cast<std::size_t>(st->settings.SndRXDevice)].name, "system");
  EXPECT_EQ(inputs[static_cast<std::size_t>(st->settings.SndRXDevice)].hostApi, kJackApi);
  // Three seconds of blocks after the first, whatever the start-up took.
  ASSERT_TRUE(PumpUntil([&] { return blocks > 0; }, std::chrono::seconds(10)));
  const long startBlocks = blocks;
  const long startTicks = ticksDue;
  const auto start = lastBlock;
  ASSERT_TRUE(PumpUntil([&] { return lastBlock - start >= std::chrono::seconds(3); },
                        std::chrono::seconds(10)));
  const double seconds = std::chrono::duration<double>(lastBlock - start).count();
  const double rate = (blocks - startBlocks) / seconds;
  const double tickRate = (ticksDue - startTicks) / seconds;
  // The server's clock paces the blocks. Never faster than real time; a
  // loaded machine may hold the main thread, but the queued buffers cover that.
  EXPECT_GT(rate, 0.85 * kBlocksPerSecond) << rate;
  EXPECT_LT(rate, 1.05 * kBlocksPerSecond) << rate;
  // The tick is a flag: ticks that fall while the main thread is held merge
  // into one, so a loaded machine sees fewer, never more.
  EXPECT_GT(tickRate, 6.0) << tickRate;
  EXPECT_LT(tickRate, 10.5) << tickRate;
  // Every due tick was taken by the block that found it.
  EXPECT_EQ(ticksLeft, 0);
  EXPECT_TRUE(fakes.ui.messages.empty()) << fakes.ui.messages[0].text;
  EXPECT_TRUE(fakes.ui.notices.empty());
}

TEST_F(StationOnJack, AnAgwpeFrameKeysPlaysAndReleasesAndTheStationHearsItself) {
  // Channel B listens to what channel A sends; persistence 255 and a short
  // slot time let channel access grant at once, and a long transmit delay
  // leaves the patch time to be made before the frame goes out.
  Start("DualChan=1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=1500\n");
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(PumpUntil([&] { return blocks > 10; }, std::chrono::seconds(10)));
  Patch patch;

  QTcpSocket host;
  host.connectToHost("127.0.0.1", agw->ServerPort());
  ASSERT_TRUE(host.waitForConnected(5000));
  const std::string text = "Tonewright hears itself through JACK";
  const test::Bytes request = test::AgwRequest(
      0, 'M', 0xF0, "N0CALL", "CQ", test::Bytes(text.begin(), text.end()));
  host.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
  ASSERT_TRUE(host.waitForBytesWritten(5000));

  const auto heard = [&] {
    for (const auto& m : fakes.ui.monitor)
      if (m.text.starts_with("2:Fm N0CALL To CQ <UI") && m.text.find(text) != std::string::npos)
        return true;
    return false;
  };
  ASSERT_TRUE(PumpUntil([&] { return sawSending && st->sound.TxState[1] == 0; },
                        std::chrono::seconds(15)))
      << "the transmission did not start and end";
  EXPECT_GT(outputsPlayed, 0);
  EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput);
  ASSERT_FALSE(serial.line.changes.empty());
  EXPECT_EQ(serial.line.changes.back(), "RTS off");
  EXPECT_FALSE(serial.line.rts) << "PTT left keyed";
  EXPECT_NE(std::find(serial.line.changes.begin(), serial.line.changes.end(), "RTS on"),
            serial.line.changes.end());
  EXPECT_TRUE(patch.Connected());
  EXPECT_TRUE(PumpUntil(heard, std::chrono::seconds(5)));
  std::string monitor;
  for (const auto& m : fakes.ui.monitor) monitor += m.text + "\n";
  EXPECT_TRUE(heard()) << monitor;
  EXPECT_TRUE(fakes.ui.messages.empty()) << fakes.ui.messages[0].text;
}

}  // namespace
}  // namespace tw
