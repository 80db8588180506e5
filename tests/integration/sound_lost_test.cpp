// Sound streams lost while the station runs. One whose stop never returns (as
// PortAudio's did for a JACK server that went away): the transmitter is
// released at once, the station goes on serving its hosts and shuts down
// normally, leaving the stuck stream behind. Devices that go away and come
// back, the whole card or only the output's. The card is the PortAudio one on
// devices ALSA makes from files; a stream's stop and its "still running"
// answer are stand-ins where a file device would not notice.
#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agw_wire.h"
#include "event_pump.h"
#include "station/rx_cycle.h"
#include "base/settings.h"
#include "station/sound_engine.h"
#include "station/startup.h"
#include "station/station.h"
#include "station/station_events.h"
#include "station/tx_cycle.h"
#include "fake_devices.h"
#include "signal_helpers.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/qt_server_socket.h"
#include "support.h"
#include "temp_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::PumpUntil;

// A home directory whose ALSA configuration holds one device made of files
// (input: endless silence; output: thrown away; neither keeps time), set
// before PortAudio starts, for this test program only.
class FileDevice {
 public:
  FileDevice() {
    dir_ = test::MakeTempDir("tw-lost");
    Name("twlost");
    ::setenv("HOME", dir_.c_str(), 1);
  }
  ~FileDevice() { fs::remove_all(dir_); }
  std::string File(const std::string& name) const { return (dir_ / name).string(); }
  // The device as ALSA's configuration names it: renamed, it is gone.
  void Name(const std::string& pcm) { Names({{pcm}}); }
  // Several such devices, each writing what it plays to a file of its own
  // and playing into a slave device of ALSA's configuration.
  struct Pcm {
    std::string name;
    std::string file = "/dev/null";
    std::string slave = "\"null\"";
  };
  void Names(const std::vector<Pcm>& pcms) {
    std::ofstream rc(dir_ / ".asoundrc");
    for (const Pcm& pcm : pcms)
      rc << "pcm." << pcm.name << " {\n  type file\n  slave.pcm " << pcm.slave << "\n  file \""
         << pcm.file << "\"\n  infile \"/dev/zero\"\n  format \"raw\"\n}\n";
  }

 private:
  fs::path dir_;
};

FileDevice& Device() {
  static FileDevice device;
  return device;
}

QCoreApplication& App() {
  Device();
  return test::TestApplication();
}

// A stop that never returns (until the test program ends).
struct StuckStop {
  std::mutex mutex;
  std::condition_variable never;
  std::atomic<int> entered{0};
  void operator()() {
    ++entered;
    std::unique_lock lock(mutex);
    never.wait(lock, [] { return false; });
  }
};

TEST(SoundLost, AStreamWhoseStopNeverReturnsReleasesPttAndTheStationGoesOn) {
  App();
  auto stuck = std::make_shared<StuckStop>();
  auto lost = std::make_shared<std::atomic<bool>>(false);
  PortAudioOptions options;
  options.streamCalls.isActive = [lost](void*) { return !lost->load(); };
  options.streamCalls.abortAndClose = [stuck](void*) { (*stuck)(); };
  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  LinuxSystem system;
  auto card = std::make_unique<PortAudioSoundCard>(&fakes.ui, options);
  ASSERT_TRUE(card->Initialised());
  const auto inputs = card->InputDeviceNames();
  if (std::find(inputs.begin(), inputs.end(), "twlost (ALSA)") == inputs.end())
    GTEST_SKIP() << "ALSA offers no file device here";

  Platform p = fakes.Wire();
  p.sound = card.get();
  p.system = &system;
  p.serial = &serial;
  auto st = MakeStation(p);
  QtServerSocket agw(AgwServerEvents(*st));
  st->platform.agwServer = &agw;
  st->platform.kissServer = nullptr;
  SoundEvents events;
  long blocks = 0;
  // From the first played buffer of a transmission on, the device is gone:
  // nothing comes back from it and it says it no longer runs.
  events.inputFilled = [&](int number, int frames) {
    if (lost->load()) return;
    ++blocks;
    HandleInputBuffer(*st, number, frames);
  };
  Clock::time_point lostAt;
  events.outputPlayed = [&](int) {
    if (!lost->exchange(true)) lostAt = Clock::now();
  };
  events.outputLost = [&](int handle) { HandleOutputLost(*st, handle); };
  card->SetEvents(events);

  const std::string ini = Device().File("L.ini");
  std::ofstream(ini) << "[Init]\nSndRXDeviceName=twlost\nSndTXDeviceName=twlost\nPriority=0\n"
                        "PTT=COM1\n[AX25_A]\nPersist=255\nSlotTime=10\n[Modem]\nTxDelay1=3000\n"
                        "[AGWHost]\nServer=0\n";
  st->settingsPath = ini;
  StartUp(*st);
  ASSERT_TRUE(st->sound.InputOpen);
  ASSERT_TRUE(agw.Listen(0));
  ASSERT_TRUE(PumpUntil([&] { return blocks > 5; }, std::chrono::seconds(10)));

  QTcpSocket host;
  host.connectToHost("127.0.0.1", agw.ServerPort());
  ASSERT_TRUE(PumpUntil([&] { return host.state() == QAbstractSocket::ConnectedState; },
                        std::chrono::seconds(5)));
  const std::string text = "never to be heard";
  const test::Bytes frame =
      test::AgwRequest(0, 'M', 0xF0, "N0CALL", "CQ", test::Bytes(text.begin(), text.end()));
  host.write(reinterpret_cast<const char*>(frame.data()), static_cast<qint64>(frame.size()));
  ASSERT_TRUE(PumpUntil([&] { return lost->load(); }, std::chrono::seconds(10)));
  EXPECT_TRUE(serial.line.rts);
  EXPECT_EQ(st->sound.TxState[1], 2);

  ASSERT_TRUE(PumpUntil([&] { return !serial.line.rts; }, std::chrono::seconds(5)))
      << "PTT left keyed";
  const double keyed = std::chrono::duration<double>(Clock::now() - lostAt).count();
  std::printf("PTT released %.3f s after the stream stopped answering\n", keyed);
  EXPECT_LT(keyed, 2.0);
  EXPECT_EQ(st->sound.TxState[1], 0);
  EXPECT_EQ(serial.line.changes.back(), "RTS off");
  ASSERT_TRUE(PumpUntil([&] { return stuck->entered.load() == 2; }, std::chrono::seconds(5)))
      << "the lost streams were not stopped";
  ASSERT_EQ(fakes.ui.messages.size(), 2u);
  EXPECT_EQ(fakes.ui.messages[0].text, "Wave input device stopped (device handle is invalid)");
  EXPECT_EQ(fakes.ui.messages[1].text, "Wave output device stopped (device handle is invalid)");

  // The main loop is free: a host's request is answered.
  host.readAll();
  const test::Bytes version = test::AgwRequest(0, 'R', 0, "", "", {});
  host.write(reinterpret_cast<const char*>(version.data()), static_cast<qint64>(version.size()));
  std::string reply;
  EXPECT_TRUE(PumpUntil(
      [&] {
        reply += host.readAll().toStdString();
        return reply.size() >= 36 + 8;
      },
      std::chrono::seconds(3)));
  EXPECT_EQ(reply.substr(4, 1), "R");

  // Shutdown saves the settings and ends even with both stops still stuck.
  host.abort();
  const auto shutdownAt = Clock::now();
  EXPECT_TRUE(ShutDown(*st));
  st.reset();
  card.reset();
  const double shutdown = std::chrono::duration<double>(Clock::now() - shutdownAt).count();
  EXPECT_LT(shutdown, 5.0);
  std::ifstream saved(ini);
  const std::string savedText((std::istreambuf_iterator<char>(saved)), {});
  EXPECT_NE(savedText.find("TXBufNumber="), std::string::npos) << savedText;
  EXPECT_FALSE(serial.line.rts);
}

// A device that stops answering just as a transmission ends: its normal
// stop (which plays out what the device holds) never returns. The station
// waits for it a bounded time, releases PTT and goes on.
TEST(SoundLost, AnOutputWhoseStopNeverReturnsHoldsTheStationAtMostABoundedTime) {
  App();
  auto stuck = std::make_shared<StuckStop>();
  PortAudioOptions options;
  options.streamCalls.stopAndClose = [stuck](void*) { (*stuck)(); };
  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  LinuxSystem system;
  auto card = std::make_unique<PortAudioSoundCard>(&fakes.ui, options);
  ASSERT_TRUE(card->Initialised());
  const auto inputs = card->InputDeviceNames();
  if (std::find(inputs.begin(), inputs.end(), "twlost (ALSA)") == inputs.end())
    GTEST_SKIP() << "ALSA offers no file device here";
  Platform p = fakes.Wire();
  p.sound = card.get();
  p.system = &system;
  p.serial = &serial;
  auto st = MakeStation(p);
  st->platform.agwServer = nullptr;
  st->platform.kissServer = nullptr;
  SoundEvents events;
  events.inputFilled = [&](int number, int frames) { HandleInputBuffer(*st, number, frames); };
  Clock::time_point lastPlayed;
  events.outputPlayed = [&](int handle) {
    lastPlayed = Clock::now();
    HandleOutputDone(*st, handle);
  };
  events.outputLost = [&](int handle) { HandleOutputLost(*st, handle); };
  card->SetEvents(events);
  const std::string ini = Device().File("S.ini");
  std::ofstream(ini) << "[Init]\nSndRXDeviceName=twlost\nSndTXDeviceName=twlost\nPriority=0\n"
                        "PTT=COM1\n[AX25_A]\nPersist=255\nSlotTime=10\n[AGWHost]\nServer=0\n";
  st->settingsPath = ini;
  StartUp(*st);
  ASSERT_TRUE(st->sound.InputOpen);
  st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "stuck at the end"));
  StartTransmit(*st, 1);
  ASSERT_TRUE(serial.line.rts);
  ASSERT_TRUE(PumpUntil([&] { return !serial.line.rts; }, std::chrono::seconds(10)))
      << "PTT left keyed";
  const double held = std::chrono::duration<double>(Clock::now() - lastPlayed).count();
  std::printf("PTT released %.3f s after the last buffer played\n", held);
  EXPECT_EQ(stuck->entered.load(), 1);
  EXPECT_GT(held, 0.6);
  EXPECT_LT(held, 1.5);
  EXPECT_EQ(st->sound.TxState[1], 0);
  // The next transmission opens a stream of its own.
  st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "and the next"));
  StartTransmit(*st, 1);
  EXPECT_EQ(st->sound.TxState[1], 2);
  EXPECT_TRUE(serial.line.rts);
  ASSERT_TRUE(PumpUntil([&] { return !serial.line.rts; }, std::chrono::seconds(10)));
  EXPECT_EQ(stuck->entered.load(), 2);
  EXPECT_TRUE(ShutDown(*st));
  st.reset();
  card.reset();
}

// A station on the PortAudio card, its devices made by ALSA from files, with
// its sound events wired as the program wires them; `outputPlayed` may stand
// in for the station's handling of a played buffer.
class FileDeviceStation {
 public:
  explicit FileDeviceStation(PortAudioOptions options)
      : card(std::make_unique<PortAudioSoundCard>(&fakes.ui, std::move(options))) {
    Platform p = fakes.Wire();
    p.sound = card.get();
    p.system = &system;
    p.serial = &serial;
    st = MakeStation(p);
    st->platform.agwServer = nullptr;
    st->platform.kissServer = nullptr;
    SoundEvents events;
    events.inputFilled = [this](int number, int frames) {
      ++blocks;
      HandleInputBuffer(*st, number, frames);
    };
    events.outputPlayed = [this](int handle) {
      if (outputPlayed) {
        outputPlayed(handle);
      } else {
        HandleOutputDone(*st, handle);
      }
    };
    events.outputLost = [this](int handle) { HandleOutputLost(*st, handle); };
    events.deviceGone = [this](bool input) { HandleSoundDeviceGone(*st, input); };
    events.devicesChanged = [this] { HandleSoundDevicesChanged(*st); };
    card->SetEvents(events);
  }
  ~FileDeviceStation() {
    st.reset();
    card.reset();
  }
  bool ListsOutput(const std::string& name) const {
    const auto outputs = card->OutputDeviceNames();
    return std::find(outputs.begin(), outputs.end(), name + " (ALSA)") != outputs.end();
  }
  // Starts with these [Init] device names and waits for the input to run.
  bool Start(const std::string& file, const std::string& input, const std::string& output,
             const std::string& more = "") {
    const std::string ini = Device().File(file);
    std::ofstream(ini) << "[Init]\nSndRXDeviceName=" << input << "\nSndTXDeviceName=" << output
                       << "\nPriority=0\nPTT=COM1\n[AX25_A]\nPersist=255\nSlotTime=10\n"
                          "[AGWHost]\nServer=0\n"
                       << more;
    st->settingsPath = ini;
    StartUp(*st);
    return st->sound.InputOpen && PumpUntil([&] { return blocks > 5; }, std::chrono::seconds(10));
  }
  long Notices(const std::string& prefix) const {
    return std::count_if(fakes.ui.notices.begin(), fakes.ui.notices.end(),
                         [&](const std::string& n) { return n.starts_with(prefix); });
  }
  std::vector<std::string> Messages() const {
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    return texts;
  }

  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  LinuxSystem system;
  std::unique_ptr<PortAudioSoundCard> card;
  std::unique_ptr<Station> st;
  long blocks = 0;
  std::function<void(int handle)> outputPlayed;
};

// The longest the main loop goes without running a 10 ms timer.
class LoopGaps {
 public:
  LoopGaps() {
    QObject::connect(&beat_, &QTimer::timeout, [this] {
      const auto now = Clock::now();
      longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
      last_ = now;
    });
    beat_.start(10);
  }
  double Longest() const { return longest_; }

 private:
  QTimer beat_;
  Clock::time_point last_ = Clock::now();
  double longest_ = 0;
};

// A USB interface unplugged and plugged back: ALSA's configuration loses the
// device and gets it back while the station runs. The station finds it again,
// opens it, says so once each way, and its loop runs throughout; a frame
// queued meanwhile goes out once the device is back.
TEST(SoundLost, AnUnpluggedDeviceIsOpenedAgainSoonAfterItIsBack) {
  App();
  Device().Name("twlost");
  auto gone = std::make_shared<std::atomic<bool>>(false);
  PortAudioOptions options;
  // A device that is gone no longer runs; ALSA's file device would not notice.
  options.streamCalls.isActive = [gone](void*) { return !gone->load(); };
  FileDeviceStation s(options);
  ASSERT_TRUE(s.card->Initialised());
  if (!s.ListsOutput("twlost")) GTEST_SKIP() << "ALSA offers no file device here";
  ASSERT_TRUE(s.Start("U.ini", "twlost", "twlost"));
  const LoopGaps gaps;

  const std::string outputGone =
      "Wave output device is gone: nothing is transmitted until it is back";
  Device().Name("twelsewhere");
  gone->store(true);
  ASSERT_TRUE(PumpUntil([&] { return s.Notices(outputGone) == 1; }, std::chrono::seconds(10)))
      << "the device's going was not noticed";
  s.st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "waited for the device"));
  StartTransmit(*s.st, 1);
  EXPECT_FALSE(s.serial.line.rts);
  EXPECT_EQ(s.st->sound.TxState[1], 0);

  gone->store(false);
  Device().Name("twlost");
  const auto backAt = Clock::now();
  const long blocksBefore = s.blocks;
  ASSERT_TRUE(PumpUntil([&] { return s.Notices("Wave input device is back") == 1; },
                        std::chrono::seconds(20)))
      << "the device was not opened again";
  const double reopened = std::chrono::duration<double>(Clock::now() - backAt).count();
  std::printf("opened again %.3f s after the device came back; the loop's longest gap %.3f s\n",
              reopened, gaps.Longest());
  EXPECT_LT(reopened, 10.0);
  EXPECT_TRUE(PumpUntil([&] { return s.blocks > blocksBefore + 5; }, std::chrono::seconds(10)));
  // The frame that waited goes out.
  StartTransmit(*s.st, 1);
  EXPECT_TRUE(s.serial.line.rts);
  EXPECT_TRUE(PumpUntil([&] { return !s.serial.line.rts; }, std::chrono::seconds(10)));
  EXPECT_TRUE(s.st->l2.TxQueue[1].empty());
  EXPECT_LT(gaps.Longest(), 1.0);

  // Said once each way.
  EXPECT_EQ(s.Notices(outputGone), 1);
  EXPECT_EQ(s.Notices("Wave input device is back"), 1);
  EXPECT_EQ(s.Notices("Wave output device is back: transmitting resumes"), 1);
  EXPECT_EQ(s.Messages(),
            std::vector<std::string>{"Wave input device stopped (device handle is invalid)"});
  EXPECT_TRUE(ShutDown(*s.st));
}

// A station that hears on one device and transmits on another, whose output
// device goes away (found when a transmission cannot open it, or lost in the
// middle of one) and comes back while the input goes on. The output is looked
// for without disturbing the input; once it is back PortAudio is started
// again, the input closed only for that moment, and what waited goes out.
// Said once each way; the main loop answers throughout.
TEST(SoundLost, AnOutputDeviceGoneWhileTheInputRunsOnAnotherIsOpenedAgainWhenItIsBack) {
  App();
  for (const bool midTransmission : {false, true}) {
    SCOPED_TRACE(midTransmission ? "lost while transmitting" : "gone while idle");
    // Unplugged, the output device leaves ALSA's configuration. PortAudio
    // keeps the configuration it read at its start, where the device still
    // stands: there its slave, named when it opens, is one that does not
    // exist, so that it does not open, as a USB interface's device would not.
    const fs::path played(Device().File("twout.raw"));
    const std::string slave = "{ @func getenv vars [ TW_TEST_OUT_SLAVE ] default \"null\" }";
    const auto plugIn = [&] {
      ::setenv("TW_TEST_OUT_SLAVE", "null", 1);
      Device().Names({{"twlost"}, {"twout", played.string(), slave}});
    };
    const auto unplug = [&] {
      ::setenv("TW_TEST_OUT_SLAVE", "twunplugged", 1);
      Device().Names({{"twlost"}, {"twgone"}});
    };
    plugIn();
    // A device that is gone no longer runs; ALSA's file device would not
    // notice. The input is the stream the watchdog asks about first.
    auto outputGone = std::make_shared<std::atomic<bool>>(false);
    auto inputStream = std::make_shared<std::atomic<void*>>(nullptr);
    PortAudioOptions options;
    options.streamCalls.isActive = [outputGone, inputStream](void* pa) {
      void* expected = nullptr;
      inputStream->compare_exchange_strong(expected, pa);
      return pa == inputStream->load() || !outputGone->load();
    };
    FileDeviceStation s(options);
    ASSERT_TRUE(s.card->Initialised());
    if (!s.ListsOutput("twout")) GTEST_SKIP() << "ALSA offers no file devices here";
    // Mid-transmission, the device goes at the first buffer played, and plays
    // nothing from then on.
    bool pullAtFirstPlay = midTransmission;
    s.outputPlayed = [&](int handle) {
      if (std::exchange(pullAtFirstPlay, false)) {
        unplug();
        outputGone->store(true);
      }
      if (!outputGone->load()) HandleOutputDone(*s.st, handle);
    };
    ASSERT_TRUE(s.Start("O.ini", "twlost", "twout", "[Modem]\nTxDelay1=3000\n"));
    const LoopGaps gaps;

    const std::string goneText = "Wave output device is gone: nothing is transmitted until it is back";
    if (!midTransmission) unplug();
    s.st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "the first"));
    StartTransmit(*s.st, 1);
    ASSERT_TRUE(PumpUntil([&] { return s.st->sound.OutputGone && !s.serial.line.rts; },
                          std::chrono::seconds(10)))
        << "the output's going was not noticed";
    EXPECT_EQ(s.st->sound.TxState[1], 0);
    EXPECT_EQ(s.serial.line.changes.back(), "RTS off");

    // Meanwhile the input goes on, and what is queued waits unkeyed.
    const std::size_t keyings = s.serial.line.changes.size();
    s.st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "waited for the device"));
    const long blocksWhileGone = s.blocks;
    PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_GT(s.blocks, blocksWhileGone + 5) << "the input stopped";
    StartTransmit(*s.st, 1);
    EXPECT_EQ(s.serial.line.changes.size(), keyings) << "keyed with no output";
    EXPECT_FALSE(s.st->l2.TxQueue[1].empty());

    // Whatever it plays from here is what waited.
    fs::remove(played);
    outputGone->store(false);
    plugIn();
    const auto backAt = Clock::now();
    ASSERT_TRUE(PumpUntil([&] { return s.Notices("Wave output device is back") == 1; },
                          std::chrono::seconds(10)))
        << "the output device was not taken back";
    const double reopened = std::chrono::duration<double>(Clock::now() - backAt).count();
    const long blocksBack = s.blocks;
    EXPECT_TRUE(PumpUntil([&] { return s.blocks > blocksBack + 5; }, std::chrono::seconds(10)))
        << "the input did not run again";
    ASSERT_EQ(s.Notices("Wave input device closed for "), 1);
    const auto& notices = s.fakes.ui.notices;
    const auto closedText = std::find_if(notices.begin(), notices.end(), [](const std::string& n) {
      return n.starts_with("Wave input device closed for ");
    });
    std::printf("%s: taken back %.3f s after the device came back; \"%s\"; the loop's longest "
                "gap %.3f s\n",
                midTransmission ? "lost while transmitting" : "gone while idle", reopened,
                closedText->c_str(), gaps.Longest());
    EXPECT_LT(reopened, 10.0);
    EXPECT_TRUE(closedText->ends_with(" s to open the output device again")) << *closedText;

    // What waited goes out on the device that is back (channel access may
    // have started it already).
    StartTransmit(*s.st, 1);
    EXPECT_TRUE(s.serial.line.rts);
    EXPECT_TRUE(PumpUntil([&] { return !s.serial.line.rts && s.st->sound.TxState[1] == 0; },
                          std::chrono::seconds(20)));
    EXPECT_TRUE(s.st->l2.TxQueue[1].empty());
    EXPECT_TRUE(fs::exists(played) && fs::file_size(played) > 0) << "nothing was played";
    EXPECT_LT(gaps.Longest(), 1.0);

    // Said once each way; the input was never the station's to reopen.
    EXPECT_EQ(s.Notices(goneText), midTransmission ? 0 : 1);
    EXPECT_EQ(s.Notices("Wave output device is back: transmitting resumes"), 1);
    EXPECT_EQ(s.Notices("Wave input device is back"), 0);
    EXPECT_EQ(s.Messages(), midTransmission ? std::vector<std::string>{"Wave output device stopped "
                                                                     "(device handle is invalid)"}
                                          : std::vector<std::string>{});
    EXPECT_TRUE(ShutDown(*s.st));
  }
}

// The system's lists say a gone output is there, but PortAudio, started again,
// does not list it: the input is closed for that once, not at every look, until
// the system has been without the device for a look and has it again.
TEST(SoundLost, AnOutputPortAudioDoesNotListAfterItsNewStartCostsTheInputOneGap) {
  App();
  Device().Names({{"twlost"}, {"twout"}});
  auto there = std::make_shared<std::atomic<bool>>(true);
  PortAudioOptions options;
  options.deviceOpens = [there](const std::string& name, bool) {
    return name != "twout" || there->load();
  };
  FileDeviceStation s(options);
  ASSERT_TRUE(s.card->Initialised());
  if (!s.ListsOutput("twout")) GTEST_SKIP() << "ALSA offers no file devices here";
  ASSERT_TRUE(s.Start("H.ini", "twlost", "twout"));

  there->store(false);
  s.st->l2.TxQueue[1].push_back(test::UiFrame("CQ,N0CALL", "waits"));
  StartTransmit(*s.st, 1);
  ASSERT_TRUE(s.st->sound.OutputGone);
  EXPECT_FALSE(s.serial.line.rts);

  Device().Names({{"twlost"}, {"twgone"}});
  there->store(true);
  ASSERT_TRUE(PumpUntil([&] { return s.Notices("Wave input device closed for ") == 1; },
                        std::chrono::seconds(10)));
  const long blocksAfter = s.blocks;
  PumpUntil([] { return false; }, std::chrono::seconds(3));
  EXPECT_EQ(s.Notices("Wave input device closed for "), 1) << "the input closed at every look";
  EXPECT_TRUE(s.st->sound.OutputGone);
  EXPECT_GT(s.blocks, blocksAfter + 5);

  // Gone for a look, then back for PortAudio too.
  there->store(false);
  PumpUntil([] { return false; }, std::chrono::milliseconds(1500));
  Device().Names({{"twlost"}, {"twout"}});
  there->store(true);
  ASSERT_TRUE(PumpUntil([&] { return s.Notices("Wave output device is back") == 1; },
                        std::chrono::seconds(10)));
  EXPECT_EQ(s.Notices("Wave input device closed for "), 2);
  EXPECT_TRUE(PumpUntil([&] { return s.st->l2.TxQueue[1].empty() && !s.serial.line.rts; },
                        std::chrono::seconds(20)));
  EXPECT_TRUE(ShutDown(*s.st));
}

}  // namespace
}  // namespace tw
