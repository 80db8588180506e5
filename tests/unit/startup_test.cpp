/*
 * Takes a station through start-up and shutdown on fake devices and checks what is done, in what
 * order, and what the user is told. The fake system and servers, and in some tests the card and
 * the serial port, write into one shared event log, so calls on different devices can be compared
 * as one sequence. A test that needs settings writes them to the file before StartUp, which reads
 * it; ShutDown writes the file again.
 */
#include "station/startup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "ax25/ax25_l2.h"
#include "station/station.h"
#include "fake_devices.h"
#include "fake_sound.h"
#include "support.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Fakes that log into one list, each event noting whether the settings file
// had been written yet.
struct EventLog {
  std::vector<std::string> events;
  fs::path settings;
  // The file is looked for at the moment of the event, so an entry reads "close input (saved)" if
  // it exists by then. A test that wants to see when saving happens has to remove the file first.
  void Add(const std::string& e) {
    events.push_back(e + (fs::exists(settings) ? " (saved)" : ""));
  }
};

// Each call goes to the fake first, so its counters and lists stay right, and is then logged. The
// log pointer is used unchecked and must be set before the station starts.
class LoggingSystem : public test::FakeSystem {
 public:
  EventLog* log = nullptr;
  void SetMainThreadPriority(ThreadPriority p) override {
    FakeSystem::SetMainThreadPriority(p);
    log->Add("priority");
  }
  void StartTimer(std::atomic<std::uint8_t>& tick) override {
    FakeSystem::StartTimer(tick);
    log->Add("start timer");
  }
  void StopTimer() override {
    FakeSystem::StopTimer();
    log->Add("stop timer");
  }
};

class LoggingServer : public test::FakeServerSocket {
 public:
  EventLog* log = nullptr;
  std::string name;
  bool Listen(std::uint16_t p, const std::string& a = std::string()) override {
    const bool ok = FakeServerSocket::Listen(p, a);
    if (log) log->Add("listen " + name + " " + std::to_string(p) + (a.empty() ? "" : " on " + a));
    return ok;
  }
  void Close() override {
    FakeServerSocket::Close();
    if (log) log->Add("close " + name);
  }
};

class StartupTest : public ::testing::Test {
 protected:
  StartupTest() {
    // The test's name in the path keeps tests that run at the same time out of each other's files.
    dir = fs::path(::testing::TempDir()) /
          ("tw-startup-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // A settings file left by a broken-off run would change what StartUp reads and mark events as
    // saved.
    fs::remove_all(dir);
    fs::create_directories(dir);
    log.settings = dir / "tw-velta-9k6.ini";
    system.log = &log;
    agw.log = &log;
    agw.name = "agw";
    kiss.log = &log;
    kiss.name = "kiss";
    Platform p = fakes.Wire();
    p.sound = &card;
    p.serial = &serial;
    p.parallel = &parallel;
    p.system = &system;
    p.agwServer = &agw;
    p.kissServer = &kiss;
    p.random = &random;
    st = MakeStation(p);
    // The station saves to the same path the log looks at; the "(saved)" marks depend on it.
    st->settingsPath = log.settings.string();
  }
  // The hooks go first, so that nothing the station does to the card or the port while it is
  // destroyed calls back into the test. The folder goes last, after the station.
  ~StartupTest() override {
    card.onEvent = nullptr;
    serial.onEvent = nullptr;
    st.reset();
    fs::remove_all(dir);
  }
  // Replaces the whole file. The temporary stream closes at the end of the statement, so StartUp
  // finds the full text.
  void WriteSettings(const std::string& text) { std::ofstream(log.settings) << text; }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    return texts;
  }
  std::string SavedText() const {
    std::ifstream in(log.settings);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  fs::path dir;
  EventLog log;
  test::FakePlatform fakes;
  test::FakeSoundCard card;
  test::FakeSerialPorts serial;
  test::FakeParallelPorts parallel;
  LoggingSystem system;
  LoggingServer agw;
  LoggingServer kiss;
  test::ScriptedRandom random;
  std::unique_ptr<Station> st;
};

// With no file, the AGW server listens on port 8000, no PTT port is opened and the input gets 32
// buffers. The timer is started, but no tick has come yet.
TEST_F(StartupTest, WithoutASettingsFileEverythingStartsFromDefaults) {
  StartUp(*st);
  EXPECT_EQ(st->startup.Caption, "ToneWright by Orvenk - VELTA 9600 - Ver 0.01b");
  EXPECT_TRUE(agw.listening);
  EXPECT_EQ(agw.port, 8000);
  EXPECT_FALSE(kiss.listening);
  EXPECT_EQ(kiss.port, 0) << "the KISS server is off by default";
  EXPECT_FALSE(st->ptt.PortOpen);
  EXPECT_TRUE(serial.opened.empty());
  EXPECT_TRUE(st->sound.InputOpen);
  EXPECT_EQ(card.lastInputDevice, 0);
  EXPECT_EQ(card.lastInputRate, 48000u);
  EXPECT_EQ(card.inputQueueLog.size(), 32u);
  EXPECT_EQ(system.priorities, std::vector<ThreadPriority>{ThreadPriority::Highest});
  EXPECT_EQ(system.timersStarted, 1);
  EXPECT_EQ(st->rx.TimerTick.load(), kTickNone);
  EXPECT_EQ(random.seeds.size(), 1u);
  EXPECT_TRUE(fakes.ui.messages.empty());
}

TEST_F(StartupTest, SettingsFirstThenServersPttPriorityInputAndTimerLast) {
  WriteSettings("[Init]\nPTT=COM1\n[AGWHost]\nPort=8010\n[KISS]\nServer=1\nPort=8110\n");
  log.settings = dir / "not-a-file";  // no "(saved)" marks: only the order counts here
  card.onEvent = [this](const std::string& e) { log.Add(e); };
  serial.onEvent = [this](const std::string& e) { log.Add(e); };
  StartUp(*st);
  // Both PTT lines are dropped before the input opens, and the timer starts when all else is
  // ready.
  EXPECT_EQ(log.events, (std::vector<std::string>{"listen agw 8010", "listen kiss 8110", "DTR off",
                                                  "RTS off", "priority", "open input",
                                                  "start timer"}));
  EXPECT_EQ(st->rx.TimerTick.load(), kTickNone);
}

// The AGW section needs no Server key to be on; the KISS section does.
TEST_F(StartupTest, EachServerListensOnTheAddressItsSectionNames) {
  WriteSettings("[AGWHost]\nPort=8010\nAddress=127.0.0.1\n[KISS]\nServer=1\nPort=8110\n"
                "Address=::1\n");
  log.settings = dir / "not-a-file";  // no "(saved)" marks
  StartUp(*st);
  EXPECT_EQ(log.events[0], "listen agw 8010 on 127.0.0.1");
  EXPECT_EQ(log.events[1], "listen kiss 8110 on ::1");
}

TEST_F(StartupTest, TheRandomSeedFollowsTheClock) {
  StartUp(*st);
  // Without this ShutDown the second StartUp would do nothing and leave only one seed.
  ShutDown(*st);
  // One millisecond on the clock has to be enough for another seed.
  fakes.clock.local.millisecond = 1;
  StartUp(*st);
  ASSERT_EQ(random.seeds.size(), 2u);
  EXPECT_NE(random.seeds[0], random.seeds[1]);
}

TEST_F(StartupTest, BusyPortsLeaveTheirServersOffWithAWarning) {
  WriteSettings("[KISS]\nServer=1\nPort=8101\n");
  agw.listenResult = false;
  kiss.listenResult = false;
  StartUp(*st);
  EXPECT_FALSE(agw.listening);
  EXPECT_FALSE(kiss.listening);
  // The port number is still set, which shows that KISS was tried after AGW had failed.
  EXPECT_EQ(kiss.port, 8101);
  ASSERT_EQ(fakes.ui.messages.size(), 2u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(fakes.ui.messages[0].text, "AGW host port is busy!");
  EXPECT_EQ(fakes.ui.messages[1].kind, MessageKind::Warning);
  EXPECT_EQ(fakes.ui.messages[1].text, "KISS port is busy!");
  EXPECT_TRUE(st->sound.InputOpen) << "start-up goes on";
}

TEST_F(StartupTest, FramesStillQueuedAtShutdownAreReportedAsNotSent) {
  StartUp(*st);
  st->l2.TxQueue[1].push_back(BuildFrame("one", "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  st->l2.TxQueue[1].push_back(BuildFrame("two", "CQ,N0CALL-2", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  // Clears whatever start-up may have said, so that only the notices of ShutDown are compared.
  fakes.ui.notices.clear();
  ShutDown(*st);
  EXPECT_EQ(fakes.ui.notices,
            std::vector<std::string>{"Channel A: 2 frames not sent (the station stopped): 1:Fm "
                                     "N0CALL-1 To APRS <UI C Pid=F0 Len=3>; 1:Fm N0CALL-2 To CQ "
                                     "<UI C Pid=F0 Len=3>"});
}

// A sample rate that cannot hold a channel's modem is said at start-up, once
// per channel and direction; the station still starts.
TEST_F(StartupTest, ARateTooLowForAChannelsModemIsSaid) {
  struct Case {
    const char* settings;
    std::vector<std::string> said;
  };
  // Half the sample rate is the highest frequency it holds: 8000 / 2 = 4000, below the 9600 the
  // signal reaches.
  const std::string velta =
      "cannot carry VELTA-9600 on channel A: its signal reaches at least 9600 Hz, and 8000 Hz "
      "holds frequencies up to 4000 Hz";
  // The limit itself gives no warning: 19200 / 2 = 9600 is just enough for VELTA-9600.
  const Case cases[] = {
      {"[Init]\nRXSampleRate=8000\n",
       {"Input sampled at 8000 Hz (RXSampleRate) " + velta + "; nothing is received on channel A"}},
      {"[Init]\nRXSampleRate=8000\n[Modem]\nModemType1=3\n",
       {"Input sampled at 8000 Hz (RXSampleRate) cannot carry FSK-9600 on channel A: its signal "
        "reaches 9600 Hz, and 8000 Hz holds frequencies up to 4000 Hz; nothing is received on "
        "channel A"}},
      {"[Init]\nTXSampleRate=8000\n",
       {"Output sampled at 8000 Hz (TXSampleRate) " + velta +
        "; what channel A sends cannot be received"}},
      // Channel B counts only when it is in use.
      {"[Init]\nRXSampleRate=8000\n[Modem]\nModemType1=1\n", {}},
      {"[Init]\nRXSampleRate=8000\nDualChan=1\n[Modem]\nModemType1=1\nModemType2=3\n",
       {"Input sampled at 8000 Hz (RXSampleRate) cannot carry FSK-9600 on channel B: its signal "
        "reaches 9600 Hz, and 8000 Hz holds frequencies up to 4000 Hz; nothing is received on "
        "channel B"}},
      // AFSK-300 fits at 8000 Hz; VELTA-9600 needs 19200 Hz.
      {"[Init]\nRXSampleRate=8000\nTXSampleRate=8000\n[Modem]\nModemType1=2\n", {}},
      {"[Init]\nRXSampleRate=19200\nTXSampleRate=19200\n", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // The old station goes before a new one is made on the same card and system.
    st.reset();
    fakes.ui.messages.clear();
    Platform p = fakes.Wire();
    p.sound = &card;
    p.system = &system;
    p.random = &random;
    st = MakeStation(p);
    st->settingsPath = log.settings.string();
    // The ShutDown of the case before has saved to this file, so each case writes its own text
    // over it, even an empty one.
    WriteSettings(c.settings);
    StartUp(*st);
    std::vector<std::string> warnings;
    for (const auto& m : fakes.ui.messages)
      if (m.kind == MessageKind::Warning) warnings.push_back(m.text);
    EXPECT_EQ(warnings, c.said);
    EXPECT_TRUE(st->sound.InputOpen) << "start-up goes on";
    ShutDown(*st);
  }
}

// ShutDown has to match StartUp here: a timer that was not started is not stopped.
TEST_F(StartupTest, DisableUnitOneStartsAndStopsNoTimer) {
  WriteSettings("[Init]\nDisableUnit=1\n");
  StartUp(*st);
  EXPECT_EQ(system.timersStarted, 0);
  ShutDown(*st);
  EXPECT_EQ(system.timersStopped, 0);
}

// Called directly, without StartUp. Values 0 to 3 each have a priority; 7 has none, and the system
// is then not asked at all.
TEST_F(StartupTest, PriorityTable) {
  struct {
    std::uint8_t priority;
    std::vector<ThreadPriority> applied;
  } const cases[] = {
      {0, {ThreadPriority::Normal}},
      {1, {ThreadPriority::AboveNormal}},
      {2, {ThreadPriority::Highest}},
      {3, {ThreadPriority::TimeCritical}},
      {7, {}},
  };
  for (const auto& c : cases) {
    system.priorities.clear();
    st->settings.Priority = c.priority;
    SetMainThreadPriority(*st);
    EXPECT_EQ(system.priorities, c.applied) << int(c.priority);
  }
}

// COM9 and input 4 both fail on the fakes. Each failure gives one message, the timer still starts,
// and ShutDown adds no message for what never opened.
TEST_F(StartupTest, FailuresAreShownOnceAndTheStationRunsOnAndSaves) {
  WriteSettings("[Init]\nPTT=COM9\nSndRXDevice=4\n");
  StartUp(*st);
  EXPECT_EQ(Messages(), (std::vector<std::string>{
                            "Cannot open port: COM9",
                            "Error opening wave input device (device ID out of range)"}));
  EXPECT_FALSE(st->sound.InputOpen);
  EXPECT_TRUE(agw.listening);
  EXPECT_EQ(system.timersStarted, 1);
  // With the file removed, only ShutDown can have written what SavedText finds below.
  fs::remove(log.settings);
  ShutDown(*st);
  EXPECT_NE(SavedText().find("PTT=COM9"), std::string::npos);
  EXPECT_EQ(fakes.ui.messages.size(), 2u);
}

TEST_F(StartupTest, ShutdownWhileSendingClosesTheOutputBeforeThePortAndSavesLast) {
  WriteSettings("[Init]\nPTT=COM1\n");
  StartUp(*st);
  ASSERT_TRUE(st->ptt.PortOpen);
  st->l2.TxQueue[1].push_back(
      BuildFrame(std::string_view("bye"), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  StartTransmit(*st, 1);
  // Sending has to be under way, or ShutDown would have no output to close.
  ASSERT_EQ(st->sound.TxState[1], 2);
  // With the file gone, events are marked only from the moment it is saved again.
  fs::remove(log.settings);
  log.events.clear();
  card.onEvent = [this](const std::string& e) { log.Add(e); };
  serial.onEvent = [this](const std::string& e) { log.Add(e); };
  ShutDown(*st);
  // No entry carries "(saved)", so the file was written after the last of them. The output closes
  // before RTS drops, and the port closes only when both lines are off. KISS is off by default and
  // does not appear.
  EXPECT_EQ(log.events, (std::vector<std::string>{"close input", "close output 1", "stop timer",
                                                  "RTS off", "DTR off", "close serial",
                                                  "close agw"}));
  EXPECT_TRUE(fs::exists(log.settings));
  EXPECT_FALSE(serial.line.rts);
  EXPECT_EQ(st->sound.TxState[1], 0);
}

TEST_F(StartupTest, ParallelPortIsReleasedAndClosedAtShutdown) {
  WriteSettings("[Init]\nPTT=LPT1\n");
  StartUp(*st);
  ASSERT_TRUE(st->ptt.PortOpen);
  st->l2.TxQueue[1].push_back(
      BuildFrame(std::string_view("bye"), "APRS,N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  StartTransmit(*st, 1);
  // Sending on channel 1 sets the two lowest bits of this register.
  EXPECT_EQ(parallel.registers[1][0], 0x03);
  ShutDown(*st);
  EXPECT_EQ(parallel.registers[1][0], 0x00) << "a closed parallel port keeps its lines";
  EXPECT_EQ(parallel.released, std::vector<int>{1});
}

struct SummaryCase {
  const char* name;
  const char* settings;
  bool agwBusy;
  std::vector<std::string> lines;
};

TEST_F(StartupTest, TheSummarySaysWhatEachChannelAndServerRunsWith) {
  // One serial port serves two channels: RTS keys A and DTR keys B. In the last case input 4 has
  // no name to show, because there is no such device.
  const std::vector<SummaryCase> cases = {
      {"defaults", "", false,
       {"channel A (left): VELTA-9600 at 9600 Hz; input 0 \"Fake input\" at 48000 Hz; output 0 "
        "\"Fake output\" at 48000 Hz; PTT none",
        "channel B (right): off (DualChan=0)",
        "AGWPE server: port 8000 on 127.0.0.1 and ::1 (this machine only)", "KISS server: off"}},
      {"two channels, a serial line, both servers open",
       "[Init]\nDualChan=1\nPTT=COM1\nRXSampleRate=44100\n[Modem]\nModemType1=1\nModemType2=3\n"
       "FX25Check2=16\n[AGWHost]\nAddress=0.0.0.0\n[KISS]\nServer=1\nPort=8001\nAddress=192.0.2.7\n",
       false,
       {"channel A (left): AFSK-1200 at 1700 Hz; input 0 \"Fake input\" at 44100 Hz; output 0 "
        "\"Fake output\" at 48000 Hz; PTT RTS of COM1",
        "channel B (right): FSK-9600 with FX.25 (16 check bytes); input 0 \"Fake input\" at 44100 "
        "Hz; output 0 \"Fake output\" at 48000 Hz; PTT DTR of COM1",
        "AGWPE server: port 8000 on every interface (0.0.0.0)", "KISS server: port 8001 on 192.0.2.7"}},
      {"what failed", "[Init]\nPTT=COM9\nSndRXDevice=4\n", true,
       {"channel A (left): VELTA-9600 at 9600 Hz; input 4 at 48000 Hz (not open); "
        "output 0 \"Fake output\" at 48000 Hz; PTT COM9 (not open)",
        "channel B (right): off (DualChan=0)",
        "AGWPE server: off (port 8000 on 127.0.0.1 and ::1 is busy or cannot be listened on)",
        "KISS server: off"}},
  };
  for (const SummaryCase& c : cases) {
    WriteSettings(c.settings);
    agw.listenResult = !c.agwBusy;
    // The same station starts again for each case, so what a file does not name must fall back to
    // its default: DualChan=1 from the second case must not last into the third. The summary is
    // replaced too, not added to.
    StartUp(*st);
    EXPECT_EQ(st->startup.Summary, c.lines) << c.name;
    ShutDown(*st);
    fs::remove(log.settings);
  }
}

TEST_F(StartupTest, TheSummaryGoesToTheLogOfAStationWithASettingsFolder) {
  st->l2.LogDirectory = dir.string();
  StartUp(*st);  // StatLog off: the summary is the station's own, kept anyway
  // Binary mode keeps the line ends as written. The station is still running, so the lines must
  // have reached the file already.
  std::ifstream in(dir / "log.txt", std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  // Two header lines come first, then the summary lines in their order, each with its own time
  // stamp.
  EXPECT_EQ(text, std::string(kSessionLogHeader1) + "\r\n" + kSessionLogHeader2 + "\r\n" +
                      "22-12-26 12:00:00 channel A (left): VELTA-9600 at 9600 Hz; input 0 \"Fake "
                      "input\" at 48000 Hz; output 0 \"Fake output\" at 48000 Hz; PTT none\r\n"
                      "22-12-26 12:00:00 channel B (right): off (DualChan=0)\r\n"
                      "22-12-26 12:00:00 AGWPE server: port 8000 on 127.0.0.1 and ::1 (this "
                      "machine only)\r\n"
                      "22-12-26 12:00:00 KISS server: off\r\n");
}

// Only the first call of each pair reaches the card and the system. A StartUp after a ShutDown
// does start again, as TheRandomSeedFollowsTheClock relies on.
TEST_F(StartupTest, SecondStartUpOrShutDownDoesNothing) {
  StartUp(*st);
  StartUp(*st);
  EXPECT_EQ(card.inputOpens, 1);
  EXPECT_EQ(system.timersStarted, 1);
  ShutDown(*st);
  ShutDown(*st);
  EXPECT_EQ(card.inputCloses, 1);
  EXPECT_EQ(system.timersStopped, 1);
}

}  // namespace
}  // namespace tw
