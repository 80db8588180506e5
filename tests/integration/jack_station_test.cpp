// The station on a real audio server: a JACK server with its dummy driver
// stands in for a sound card (none exists on a build machine). The device is
// found by name, input blocks arrive at the real rate with the 100 ms tick
// riding on them; the station's client and its four ports stay from start to
// shutdown, so a patch made before the first transmission carries all of it;
// another client patching the ports every few milliseconds through 200
// transmissions harms nothing; and a server that stops while the station
// transmits releases PTT at once and is picked up again when it returns.
// Skipped where jackd is missing.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <regex>
#include <string>
#include <thread>

#include "agw_wire.h"
#include "event_pump.h"
#include "station/rx_cycle.h"
#include "base/settings.h"
#include "station/startup.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "fake_devices.h"
#include "host_station_process.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/qt_server_socket.h"
#include "station/station_events.h"
#include "support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::PumpUntil;

constexpr double kBlocksPerSecond = 48000.0 / kSoundBufferFrames;
const char* const kJackApi = "JACK Audio Connection Kit";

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
// at 48000 Hz in periods of 512 frames, and stopped at the end. A test may
// stop it and start it again under the same name.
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
    Start();
  }
  ~JackServer() { Stop(); }

  bool Start() {
    ready_ = false;
    server_.start("jackd", {"-n", QString::fromStdString(name_), "-d", "dummy", "-r", "48000",
                            "-p", "512"});
    if (!server_.waitForStarted(5000)) {
      skip_ = "jackd did not start";
      return false;
    }
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < until) {
      if (JackTool("jack_lsp", {}).find("system:capture_1") != std::string::npos) {
        ready_ = true;
        return true;
      }
      if (server_.state() == QProcess::NotRunning) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    skip_ = "the JACK server did not come up: " + server_.readAll().toStdString();
    return false;
  }
  // Asks the server to stop (SIGTERM, as a user or a session manager does)
  // without waiting for it.
  void BeginStop() { server_.terminate(); }
  bool Stopped() const { return server_.state() == QProcess::NotRunning; }
  // Holds the server still (SIGSTOP) and lets it go on (SIGCONT): a server
  // that hangs rather than ends.
  void Freeze() { ::kill(static_cast<pid_t>(server_.processId()), SIGSTOP); }
  void Thaw() { ::kill(static_cast<pid_t>(server_.processId()), SIGCONT); }
  void Stop() {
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
  test::TestApplication();
  static JackServer server;
  return server;
}

#define REQUIRE_JACK()                                                  \
  do {                                                                  \
    if (!Server().Ready()) GTEST_SKIP() << Server().SkipReason();       \
  } while (0)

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
  // The ports a station with these settings has, and how to patch one.
  EXPECT_NE(out.find("\nJACK ports of this station: tonewright-T:in_A tonewright-T:in_B "
                     "tonewright-T:out_A tonewright-T:out_B\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("\n  jack_connect tonewright-T:out_A system:playback_1\n"), std::string::npos)
      << out;
}

// The server's ports as jack_lsp -c shows them: each port followed by the
// ports it is connected to, indented.
std::string Connections() { return JackTool("jack_lsp", {"-c"}); }

bool Connect(const std::string& from, const std::string& to, const char* tool = "jack_connect") {
  QProcess p;
  p.start(tool, {QString::fromStdString(from), QString::fromStdString(to)});
  return p.waitForFinished(5000) && p.exitCode() == 0;
}

bool Disconnect(const std::string& from, const std::string& to) {
  return Connect(from, to, "jack_disconnect");
}

// The station's four ports, each connected to the system port of its side.
bool StationPortsOnSystem(const std::string& ports, const std::string& client) {
  const std::string expected[] = {
      client + ":in_A\n   system:capture_1\n",   client + ":in_B\n   system:capture_2\n",
      client + ":out_A\n   system:playback_1\n", client + ":out_B\n   system:playback_2\n"};
  for (const auto& e : expected)
    if (ports.find(e) == std::string::npos) return false;
  return true;
}

// A JACK client of the test's own that connects and disconnects the
// station's ports among themselves and to the system ports, a few
// milliseconds apart, from a thread of its own; it notes every time one of
// the four ports is not there.
class Patcher {
 public:
  explicit Patcher(const std::string& station) {
    jack_status_t status{};
    client_ = jack_client_open("tw-patcher", JackNoStartServer, &status);
    if (client_ == nullptr) return;
    const std::string ports[] = {station + ":in_A", station + ":in_B", station + ":out_A",
                                 station + ":out_B"};
    const std::pair<std::string, std::string> pairs[] = {
        {ports[2], ports[1]}, {ports[3], ports[0]}, {ports[2], "system:playback_2"},
        {"system:capture_1", ports[1]}, {ports[3], "system:playback_1"}};
    thread_ = std::thread([this, ports, pairs] {
      std::size_t k = 0;
      while (!stop_) {
        for (const auto& name : ports)
          if (jack_port_by_name(client_, name.c_str()) == nullptr) ++missing_;
        const auto& [from, to] = pairs[k++ % std::size(pairs)];
        jack_connect(client_, from.c_str(), to.c_str());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        jack_disconnect(client_, from.c_str(), to.c_str());
        ++cycles_;
        std::this_thread::sleep_for(std::chrono::milliseconds(1 + k % 4));
      }
    });
  }
  ~Patcher() {
    Stop();
    if (client_ != nullptr) jack_client_close(client_);
  }
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }
  long Cycles() const { return cycles_; }
  long PortsMissing() const { return missing_; }

 private:
  jack_client_t* client_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<long> cycles_{0};
  std::atomic<long> missing_{0};
  std::thread thread_;
};

// An AGWPE host on a station in another process: sends requests and waits,
// blocking, for a reply of a kind whose data holds a text.
class AgwReader {
 public:
  explicit AgwReader(QTcpSocket& socket) : socket_(socket) {}
  void Send(const test::Bytes& request) {
    socket_.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    socket_.waitForBytesWritten(5000);
  }
  bool WaitFor(char kind, const std::string& text, std::chrono::milliseconds limit) {
    const auto until = Clock::now() + limit;
    while (Clock::now() < until) {
      while (buffer_.size() >= 36) {
        const std::size_t length = static_cast<std::size_t>(static_cast<std::uint8_t>(buffer_[28])) |
                                   static_cast<std::size_t>(static_cast<std::uint8_t>(buffer_[29])) << 8;
        if (buffer_.size() < 36 + length) break;
        const char k = buffer_[4];
        const std::string data = buffer_.substr(36, length);
        buffer_.erase(0, 36 + length);
        if (k == kind && data.find(text) != std::string::npos) return true;
      }
      if (socket_.waitForReadyRead(100)) buffer_ += socket_.readAll().toStdString();
    }
    return false;
  }

 private:
  QTcpSocket& socket_;
  std::string buffer_;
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
    events.outputLost = [this](int handle) { HandleOutputLost(*st, handle); };
    card->SetEvents(events);
  }
  void TearDown() override {
    host.abort();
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

  void ConnectHost() {
    host.connectToHost("127.0.0.1", agw->ServerPort());
    ASSERT_TRUE(PumpUntil([&] { return host.state() == QAbstractSocket::ConnectedState; },
                          std::chrono::seconds(5)));
  }
  void SendUi(const std::string& text) {
    const test::Bytes request =
        test::AgwRequest(0, 'M', 0xF0, "N0CALL", "CQ", test::Bytes(text.begin(), text.end()));
    host.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
  }
  // The version request answered, with the event loop running meanwhile.
  bool AskVersion() {
    host.readAll();
    const test::Bytes request = test::AgwRequest(0, 'R', 0, "", "", {});
    host.write(reinterpret_cast<const char*>(request.data()), static_cast<qint64>(request.size()));
    std::string reply;
    return PumpUntil(
        [&] {
          reply += host.readAll().toStdString();
          return reply.size() >= 36 + 8 && reply[4] == 'R';
        },
        std::chrono::seconds(3));
  }
  // Monitor entries of channel B with the whole of `text` in the frame.
  int HeardOnB(const std::string& text) const {
    int n = 0;
    for (const auto& m : fakes.ui.monitor)
      if (m.text.starts_with("2:Fm N0CALL To CQ <UI") && m.text.find(text) != std::string::npos &&
          m.text.find("Len=" + std::to_string(text.size())) != std::string::npos)
        ++n;
    return n;
  }
  std::string MonitorText() const {
    std::string all;
    for (const auto& m : fakes.ui.monitor) all += m.text + "\n";
    return all;
  }
  void PumpFor(std::chrono::milliseconds span) {
    PumpUntil([] { return false; }, span);
  }

  TempDir dir;
  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  QTcpSocket host;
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

TEST_F(StationOnJack, TheClientAndItsFourPortsStayFromStartToShutdown) {
  Start("[Modem]\nTxDelay1=300\n[AX25_A]\nPersist=255\nSlotTime=10\n");
  ASSERT_TRUE(st->sound.InputOpen);
  EXPECT_EQ(card->JackClientName(), "tonewright");
  const std::string idle = Connections();
  EXPECT_TRUE(StationPortsOnSystem(idle, "tonewright")) << idle;

  ConnectHost();
  SendUi("ports stay");
  ASSERT_TRUE(PumpUntil([&] { return st->sound.TxState[1] == 2; }, std::chrono::seconds(10)));
  const std::string sending = Connections();
  ASSERT_TRUE(PumpUntil([&] { return sawSending && st->sound.TxState[1] == 0; },
                        std::chrono::seconds(10)));
  const std::string after = Connections();
  EXPECT_TRUE(StationPortsOnSystem(sending, "tonewright")) << sending;
  EXPECT_TRUE(StationPortsOnSystem(after, "tonewright")) << after;
  EXPECT_GT(outputsPlayed, 0);
  EXPECT_FALSE(serial.line.rts) << "PTT left keyed";

  ASSERT_TRUE(ShutDown(*st));
  st.reset();
  card.reset();
  const std::string gone = Connections();
  EXPECT_EQ(gone.find("tonewright"), std::string::npos) << gone;
  EXPECT_TRUE(fakes.ui.messages.empty()) << fakes.ui.messages[0].text;
}

TEST_F(StationOnJack, AFrameFromOutAPatchedIntoInBDecodesOnChannelB) {
  // The patch is made once, before anything is sent, with a short transmit
  // delay: ports made per transmission would lose the start of this one.
  Start("DualChan=1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=60\n");
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(PumpUntil([&] { return blocks > 10; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Connect("tonewright:out_A", "tonewright:in_B"));
  ASSERT_TRUE(Disconnect("tonewright:out_A", "system:playback_1"));

  ConnectHost();
  const std::string text = "Tonewright hears itself through JACK";
  SendUi(text);
  ASSERT_TRUE(PumpUntil([&] { return sawSending && st->sound.TxState[1] == 0; },
                        std::chrono::seconds(15)))
      << "the transmission did not start and end";
  EXPECT_EQ(st->sound.OutputHandle[1], kNoOutput);
  ASSERT_FALSE(serial.line.changes.empty());
  EXPECT_NE(std::find(serial.line.changes.begin(), serial.line.changes.end(), "RTS on"),
            serial.line.changes.end());
  EXPECT_EQ(serial.line.changes.back(), "RTS off");
  EXPECT_FALSE(serial.line.rts) << "PTT left keyed";
  EXPECT_TRUE(PumpUntil([&] { return HeardOnB(text) == 1; }, std::chrono::seconds(5)))
      << MonitorText();
  // The transmission left the patch as it was made.
  const std::string ports = Connections();
  EXPECT_NE(ports.find("tonewright:out_A\n   tonewright:in_B\ntonewright:out_B\n"),
            std::string::npos)
      << ports;
  EXPECT_TRUE(fakes.ui.messages.empty()) << fakes.ui.messages[0].text;
}

// Stopping the server while a long transmission goes out: PTT drops at once,
// the station says its devices stopped and still serves its hosts; when the
// server is back the client comes back under its name and the station hears
// again.
TEST_F(StationOnJack, AServerStoppedWhileTransmittingReleasesPttAndIsPickedUpAgain) {
  Start("DualChan=1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=3000\n");
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(PumpUntil([&] { return blocks > 10; }, std::chrono::seconds(10)));
  ConnectHost();
  SendUi("cut off by the server");
  ASSERT_TRUE(PumpUntil([&] { return serial.line.rts; }, std::chrono::seconds(10)));
  PumpFor(std::chrono::milliseconds(300));
  ASSERT_EQ(st->sound.TxState[1], 2);

  const auto stop = Clock::now();
  Server().BeginStop();
  ASSERT_TRUE(PumpUntil([&] { return !serial.line.rts; }, std::chrono::seconds(10)))
      << "PTT left keyed; " << fakes.ui.messages.size() << " messages, TxState "
      << int(st->sound.TxState[1]) << ", blocks " << blocks;
  const double keyed = std::chrono::duration<double>(Clock::now() - stop).count();
  std::printf("PTT released %.3f s after the JACK server was asked to stop\n", keyed);
  EXPECT_LT(keyed, 2.0);
  EXPECT_EQ(st->sound.TxState[1], 0);
  ASSERT_TRUE(PumpUntil([&] { return Server().Stopped(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(PumpUntil([&] { return fakes.ui.messages.size() >= 2; }, std::chrono::seconds(5)));
  EXPECT_EQ(fakes.ui.messages[0].text, "Wave input device stopped (device handle is invalid)");
  EXPECT_EQ(fakes.ui.messages[1].text, "Wave output device stopped (device handle is invalid)");
  EXPECT_TRUE(AskVersion()) << "AGWPE request unanswered without the server";

  ASSERT_TRUE(Server().Start());
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::find_if(fakes.ui.notices.begin(), fakes.ui.notices.end(), [](const auto& n) {
                 return n == "Wave input device running again";
               }) != fakes.ui.notices.end();
      },
      std::chrono::seconds(15)));
  EXPECT_EQ(card->JackClientName(), "tonewright");
  EXPECT_TRUE(StationPortsOnSystem(Connections(), "tonewright")) << Connections();
  const long before = blocks;
  ASSERT_TRUE(PumpUntil([&] { return blocks > before + 20; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Connect("tonewright:out_A", "tonewright:in_B"));
  st->settings.TxDelay[1] = 60;
  sawSending = false;
  const std::string text = "heard again after the server came back";
  SendUi(text);
  EXPECT_TRUE(PumpUntil([&] { return HeardOnB(text) == 1; }, std::chrono::seconds(15)))
      << MonitorText();
  EXPECT_TRUE(PumpUntil([&] { return st->sound.TxState[1] == 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(serial.line.rts);
  EXPECT_TRUE(AskVersion());
}

// Frames a host queues while the server is down wait: nothing keys and no
// output is tried, and once the server is back they go out, each once.
TEST_F(StationOnJack, FramesQueuedWhileTheServerIsDownGoOutWhenItIsBack) {
  Start("DualChan=1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=60\n");
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(PumpUntil([&] { return blocks > 10; }, std::chrono::seconds(10)));
  ConnectHost();
  Server().BeginStop();
  ASSERT_TRUE(PumpUntil([&] { return Server().Stopped(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::count(fakes.ui.notices.begin(), fakes.ui.notices.end(),
                          "The JACK server is gone: nothing is transmitted until it is back") == 1;
      },
      std::chrono::seconds(5)));
  const std::vector<std::string> texts = {"queued in the outage one", "queued in the outage two",
                                          "queued in the outage three"};
  for (const std::string& t : texts) SendUi(t);
  bool keyed = false;
  PumpUntil([&] { return keyed = keyed || serial.line.rts; }, std::chrono::seconds(2));
  EXPECT_FALSE(keyed);
  EXPECT_EQ(st->l2.TxQueue[1].size(), texts.size());

  ASSERT_TRUE(Server().Start());
  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::count(fakes.ui.notices.begin(), fakes.ui.notices.end(),
                          "The JACK server is back: transmitting resumes") == 1;
      },
      std::chrono::seconds(15)));
  // Sent once each (the monitor shows what the modulator sends) and none cut.
  auto sent = [&](const std::string& t) {
    int n = 0;
    for (const auto& m : fakes.ui.monitor)
      if (m.text.starts_with("1:Fm N0CALL To CQ <UI") && m.text.find(t) != std::string::npos) ++n;
    return n;
  };
  EXPECT_TRUE(PumpUntil(
      [&] {
        return std::all_of(texts.begin(), texts.end(), [&](const std::string& t) { return sent(t) == 1; }) &&
               st->sound.TxState[1] == 0 && !serial.line.rts;
      },
      std::chrono::seconds(15)))
      << MonitorText();
  EXPECT_TRUE(st->l2.TxQueue[1].empty());
  EXPECT_EQ(MonitorText().find("not sent"), std::string::npos) << MonitorText();
  for (const auto& m : fakes.ui.messages)
    EXPECT_EQ(m.text.find("Error opening wave output device"), std::string::npos) << m.text;
}

// A server that hangs while the station transmits: the station notices
// within about a second that no period comes, releases PTT, and does not wait
// on the server for anything; once the server goes on, the station hears again.
TEST_F(StationOnJack, AServerThatHangsWhileTransmittingReleasesPttAndIsPickedUpAgain) {
  Start("DualChan=1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=3000\n");
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(PumpUntil([&] { return blocks > 10; }, std::chrono::seconds(10)));
  ConnectHost();
  SendUi("held up by the server");
  ASSERT_TRUE(PumpUntil([&] { return serial.line.rts; }, std::chrono::seconds(10)));
  PumpFor(std::chrono::milliseconds(300));
  ASSERT_EQ(st->sound.TxState[1], 2);

  const auto frozen = Clock::now();
  Server().Freeze();
  const bool released = PumpUntil([&] { return !serial.line.rts; }, std::chrono::seconds(10));
  const double keyed = std::chrono::duration<double>(Clock::now() - frozen).count();
  const bool answered = AskVersion();
  Server().Thaw();
  ASSERT_TRUE(released) << "PTT left keyed";
  std::printf("PTT released %.3f s after the JACK server stopped running\n", keyed);
  EXPECT_LT(keyed, 2.0);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_TRUE(answered) << "AGWPE request unanswered while the server hung";
  ASSERT_GE(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].text, "Wave input device stopped (device handle is invalid)");

  ASSERT_TRUE(PumpUntil(
      [&] {
        return std::find(fakes.ui.notices.begin(), fakes.ui.notices.end(),
                         "Wave input device running again") != fakes.ui.notices.end();
      },
      std::chrono::seconds(20)));
  EXPECT_EQ(card->JackClientName(), "tonewright");
  const long before = blocks;
  ASSERT_TRUE(PumpUntil([&] { return blocks > before + 20; }, std::chrono::seconds(10)));
  ASSERT_TRUE(Connect("tonewright:out_A", "tonewright:in_B"));
  st->settings.TxDelay[1] = 60;
  const std::string text = "heard again after the server went on";
  SendUi(text);
  EXPECT_TRUE(PumpUntil([&] { return HeardOnB(text) == 1; }, std::chrono::seconds(15)))
      << MonitorText();
  EXPECT_TRUE(PumpUntil([&] { return st->sound.TxState[1] == 0; }, std::chrono::seconds(5)));
  EXPECT_FALSE(serial.line.rts);
}

// Another program patches the ports (connects and disconnects them every
// few milliseconds, some 50 times a transmission) all through 50
// transmissions of the running program, which keeps its ports, answers its
// hosts and ends normally on SIGTERM.
TEST(JackStation, FiftyTransmissionsWhileAnotherClientPatchesThePorts) {
  REQUIRE_JACK();
  TempDir dir;
  const std::string ini = dir.File("S.ini");
  const std::uint16_t port = test::FreePort();
  std::ofstream(ini) << "[Init]\nSndRXDeviceName=system\nSndTXDeviceName=system\nPTT=NONE\n"
                        "DualChan=1\nPriority=0\n[AX25_A]\nPersist=255\nSlotTime=10\n"
                        "[Modem]\nTxDelay1=20\nTxTail1=20\n[AGWHost]\nPort="
                     << port << "\n";

  QProcess station;
  station.setProcessChannelMode(QProcess::SeparateChannels);
  station.start(TW_PROGRAM, {"--nogui", "--config", QString::fromStdString(ini)});
  ASSERT_TRUE(station.waitForStarted(5000));
  QTcpSocket host;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    host.connectToHost("127.0.0.1", port);
    if (host.waitForConnected(500)) break;
    host.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(host.state(), QAbstractSocket::ConnectedState) << station.readAllStandardError().toStdString();
  const std::string client = "tonewright-S";
  ASSERT_TRUE([&] {
    for (int i = 0; i < 100; ++i) {
      if (StationPortsOnSystem(Connections(), client)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }()) << Connections();

  Patcher patcher(client);
  AgwReader reader(host);
  reader.Send(test::AgwRequest(0, 'm', 0, "", "", {}));
  int sent = 0;
  for (int i = 0; i < 50; ++i) {
    const std::string info = "burst " + std::to_string(i);
    reader.Send(test::AgwRequest(0, 'M', 0xF0, "N0CALL", "CQ", test::Bytes(info.begin(), info.end())));
    // The frame goes out (its monitor copy) before the next is given, and
    // its transmission ends: one transmission per frame.
    if (!reader.WaitFor('T', info, std::chrono::seconds(10))) break;
    ++sent;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(sent, 50) << station.readAllStandardError().toStdString();
  reader.Send(test::AgwRequest(0, 'R', 0, "", "", {}));
  EXPECT_TRUE(reader.WaitFor('R', "", std::chrono::seconds(5))) << "AGWPE request unanswered";
  patcher.Stop();
  EXPECT_GT(patcher.Cycles(), 1000) << "the patcher did not run";
  EXPECT_EQ(patcher.PortsMissing(), 0) << "a station port was missing while it ran";
  EXPECT_EQ(station.state(), QProcess::Running);

  ::kill(static_cast<pid_t>(station.processId()), SIGTERM);
  ASSERT_TRUE(station.waitForFinished(10000)) << "SIGTERM did not end the station";
  EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(station.exitCode(), 0);
  const std::string err = station.readAllStandardError().toStdString();
  EXPECT_EQ(err.find("error"), std::string::npos) << err;
  // Saved at shutdown: the file now holds every setting.
  std::ifstream saved(ini);
  const std::string savedText((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(savedText.find("TXBufNumber="), std::string::npos) << savedText;
  EXPECT_NE(savedText.find("TxDelay1=20"), std::string::npos) << savedText;
}

// A system shutting down stops the JACK server and the station at the same
// moment. PortAudio's own JACK client must not take the station down with it:
// the station ends normally every time.
TEST(JackStation, StoppedTogetherWithItsServerTheProgramEndsNormally) {
  REQUIRE_JACK();
  TempDir dir;
  const std::string ini = dir.File("Z.ini");
  std::ofstream(ini) << "[Init]\nSndRXDeviceName=system\nSndTXDeviceName=system\nPTT=NONE\n"
                        "Priority=0\n[AGWHost]\nPort="
                     << test::FreePort() << "\n";
  const std::string client = "tonewright-Z";
  int normal = 0;
  int startsMissed = 0;
  constexpr int kRounds = 20;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    if (!Server().Ready() || Server().Stopped()) {
      ASSERT_TRUE(Server().Start());
    }
    QProcess station;
    station.start(TW_PROGRAM, {"--nogui", "--config", QString::fromStdString(ini)});
    ASSERT_TRUE(station.waitForStarted(5000));
    bool up = false;
    for (int i = 0; i < 200 && !up; ++i) {
      up = StationPortsOnSystem(Connections(), client);
      if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!up) {
      // On a loaded machine a client's first contact with a fresh server can
      // time out; that start is not what this test is about.
      station.kill();
      station.waitForFinished(5000);
      ASSERT_LT(++startsMissed, 5) << Connections();
      --round;
      continue;
    }
    // Both told at once, in either order.
    const auto stationPid = static_cast<pid_t>(station.processId());
    if (round % 2 == 0) {
      ::kill(stationPid, SIGTERM);
      Server().BeginStop();
    } else {
      Server().BeginStop();
      ::kill(stationPid, SIGTERM);
    }
    ASSERT_TRUE(station.waitForFinished(10000)) << "SIGTERM did not end the station";
    const std::string err = station.readAllStandardError().toStdString();
    EXPECT_EQ(station.exitStatus(), QProcess::NormalExit) << err;
    EXPECT_EQ(station.exitCode(), 0) << err;
    if (station.exitStatus() == QProcess::NormalExit && station.exitCode() == 0) ++normal;
    ASSERT_TRUE(PumpUntil([&] { return Server().Stopped(); }, std::chrono::seconds(10)));
  }
  ASSERT_TRUE(Server().Start());
  std::printf("stopped together with the JACK server: %d of %d ended normally\n", normal, kRounds);
}

// The program transmitting on a server that hangs: every call into the
// server would wait for ever. It goes on answering its hosts and ends
// normally on SIGTERM, settings saved, without waiting on the server.
TEST(JackStation, TheProgramOnAServerThatHangsAnswersAndEndsOnSigterm) {
  REQUIRE_JACK();
  TempDir dir;
  const std::string ini = dir.File("H.ini");
  const std::uint16_t port = test::FreePort();
  std::ofstream(ini) << "[Init]\nSndRXDeviceName=system\nSndTXDeviceName=system\nPTT=NONE\n"
                        "Priority=0\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=3000\n"
                        "[AGWHost]\nPort="
                     << port << "\n";
  QProcess station;
  station.start(TW_PROGRAM, {"--nogui", "--config", QString::fromStdString(ini)});
  ASSERT_TRUE(station.waitForStarted(5000));
  QTcpSocket host;
  const auto until = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < until) {
    host.connectToHost("127.0.0.1", port);
    if (host.waitForConnected(500)) break;
    host.abort();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_EQ(host.state(), QAbstractSocket::ConnectedState);
  AgwReader reader(host);
  reader.Send(test::AgwRequest(0, 'm', 0, "", "", {}));
  const std::string info = "held up";
  reader.Send(test::AgwRequest(0, 'M', 0xF0, "N0CALL", "CQ", test::Bytes(info.begin(), info.end())));
  ASSERT_TRUE(reader.WaitFor('T', info, std::chrono::seconds(10)));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));

  Server().Freeze();
  std::this_thread::sleep_for(std::chrono::seconds(2));
  reader.Send(test::AgwRequest(0, 'R', 0, "", "", {}));
  const bool answered = reader.WaitFor('R', "", std::chrono::seconds(3));
  const auto stop = Clock::now();
  ::kill(static_cast<pid_t>(station.processId()), SIGTERM);
  const bool ended = station.waitForFinished(10000);
  const double took = std::chrono::duration<double>(Clock::now() - stop).count();
  Server().Thaw();
  EXPECT_TRUE(answered) << "AGWPE request unanswered while the server hung";
  ASSERT_TRUE(ended) << "SIGTERM did not end the station";
  EXPECT_LT(took, 5.0);
  EXPECT_EQ(station.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(station.exitCode(), 0);
  const std::string err = station.readAllStandardError().toStdString();
  EXPECT_NE(err.find("tonewright: error: Wave input device stopped (device handle is invalid)\n"),
            std::string::npos)
      << err;
  std::ifstream saved(ini);
  const std::string savedText((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(savedText.find("TXBufNumber="), std::string::npos) << savedText;
  // The server goes on as before for whoever comes next.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_NE(Connections().find("system:capture_1"), std::string::npos);
}

}  // namespace
}  // namespace tw
