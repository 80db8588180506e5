// The station program: `tonewright [--nogui] [--config FILE] [--audio-in SRC]
// [--audio-out DST]`. Runs the station on the Qt event loop, in its window
// when a display is there; without a window the monitor goes to standard
// output and messages to standard error.
#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "app/commands.h"
#include "station/rx_cycle.h"
#include "base/settings.h"
#include "base/settings_path.h"
#include "station/sound_devices.h"
#include "station/startup.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "platform/console_ui.h"
#include "platform/gpiod_lines.h"
#include "platform/linux_hidraw.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/program_place.h"
#include "platform/ppdev_parallel_ports.h"
#include "platform/ptt_watchdog.h"
#include "platform/qt_rig_control.h"
#include "platform/qt_serial_ports.h"
#include "platform/qt_server_socket.h"
#include "station/station_events.h"
#include "platform/stream_sound_card.h"
#include "platform/system_clock.h"
#include "ui/dialogs_menu.h"
#include "ui/tw_main.h"

namespace tw {
namespace {

constexpr const char* kUsage =
    "usage: tonewright [--nogui] [--config FILE] [--audio-in SRC] [--audio-out DST]\n"
    "  (no --nogui)     open the station's window when a display is there (X11 or\n"
    "                   Wayland), else run headless\n"
    "  --nogui          run without a window: monitor to standard output, messages to\n"
    "                   standard error\n"
    "  --config FILE    settings file (default: tw-velta-9k6.ini beside the program, or in\n"
    "                   $XDG_CONFIG_HOME/tonewright/ or ~/.config/tonewright/ when the\n"
    "                   program is installed)\n"
    "  --audio-in SRC   take the input from a file or pipe instead of the sound card:\n"
    "                   raw signed 16-bit little-endian stereo, or WAV; '-' is standard\n"
    "                   input. The stream is the clock; the station stops at its end.\n"
    "                   With the window a recording plays at its real rate, a pipe as\n"
    "                   it comes, and the window stays open at its end.\n"
    "  --audio-out DST  write the output to a file or pipe (WAV when DST ends in .wav,\n"
    "                   raw otherwise; '-' is standard output); needs --audio-in\n"
    "       tonewright --list-devices [--config FILE]   the sound devices, * for the chosen ones\n"
    "       tonewright --version | --help\n"
    "       tonewright gen --help | tonewright decode --help\n"
    "Exit status: 0 normal end, 1 a failure at run time (input or settings file),\n"
    "2 a bad command line.\n";

struct StationOptions {
  bool noGui = false;
  std::optional<std::string> config;
  std::optional<std::string> audioIn;
  std::optional<std::string> audioOut;
};

// Parses the options; an error text when they cannot be used.
std::optional<std::string> ParseOptions(int argc, char** argv, StationOptions& o) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&](std::optional<std::string>& into) -> std::optional<std::string> {
      if (i + 1 >= argc) return arg + " needs a value";
      into = argv[++i];
      return std::nullopt;
    };
    std::optional<std::string> error;
    if (arg == "--nogui") {
      o.noGui = true;
    } else if (arg == "--config") {
      error = value(o.config);
    } else if (arg == "--audio-in") {
      error = value(o.audioIn);
    } else if (arg == "--audio-out") {
      error = value(o.audioOut);
    } else {
      error = "unknown option " + arg;
    }
    if (error) return error;
  }
  if (o.audioOut && !o.audioIn) return "--audio-out needs --audio-in: the input stream is the clock";
  return std::nullopt;
}

// Every stop signal a station meets (a closed terminal or a lost SSH session,
// Ctrl-C, a service stop, Ctrl-\) ends the event loop, so the station shuts
// down normally: PTT released, settings saved. They are blocked in every
// thread and read from a signalfd on the main thread.
class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&mask_);
    for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&mask_, signal);
    pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
    fd_ = signalfd(-1, &mask_, SFD_NONBLOCK | SFD_CLOEXEC);
  }
  // While the main thread alone takes them again, they end the program at once.
  void Unblock() { pthread_sigmask(SIG_UNBLOCK, &mask_, nullptr); }
  void Block() { pthread_sigmask(SIG_BLOCK, &mask_, nullptr); }
  // A signal taken by a nested loop (a message box at start-up) is kept here,
  // since the main loop started later would not see it.
  bool StopRequested() const { return stopRequested_; }
  ~StopSignals() {
    notifier_.reset();
    if (fd_ >= 0) ::close(fd_);
  }
  void Watch(QCoreApplication& app) {
    if (fd_ < 0) return;
    notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &app] {
      signalfd_siginfo info{};
      while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
      }
      stopRequested_ = true;
      app.exit(0);
    });
  }

 private:
  sigset_t mask_{};
  int fd_ = -1;
  bool stopRequested_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
};

// Passes everything to the console until the window takes over.
class ForwardingUserInterface : public UserInterface {
 public:
  explicit ForwardingUserInterface(UserInterface* target) : target_(target) {}
  void SetTarget(UserInterface* target) { target_ = target; }
  void ShowMessage(MessageKind kind, const std::string& text) override { target_->ShowMessage(kind, text); }
  void ShowNotice(const std::string& text) override { target_->ShowNotice(text); }
  void ShowMonitorEntry(const std::string& text, MonitorColour colour) override {
    target_->ShowMonitorEntry(text, colour);
  }
  void SetDcdLamp(int channel, bool busy) override { target_->SetDcdLamp(channel, busy); }
  void SetTrayState(bool receiving, bool transmitting) override {
    target_->SetTrayState(receiving, transmitting);
  }
  void ShowRxFreq(int channel, double hz) override { target_->ShowRxFreq(channel, hz); }
  void SettingsLoaded() override { target_->SettingsLoaded(); }

 private:
  UserInterface* target_;
};

// A test hook: TW_TEST_HOLD_MAIN_LOOP_MS holds the main loop that long, once,
// after the first played block of a transmission, as a call that hangs would.
std::chrono::milliseconds TestHoldOfMainLoop() {
  const char* value = std::getenv("TW_TEST_HOLD_MAIN_LOOP_MS");
  if (!value) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::strtol(value, nullptr, 10));
}

bool Transmitting(const Station& st) {
  return st.sound.TxState[1] == 2 || st.sound.TxState[2] == 2;
}

bool DisplayPresent() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

}  // namespace

int RunStationCommand(int argc, char** argv) {
  StationOptions options;
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (auto error = ParseOptions(argc, argv, options)) {
    std::cerr << "tonewright: " << *error << "\n" << kUsage;
    return 2;
  }
  // A reader of an output pipe that goes away is reported, not fatal.
  ::signal(SIGPIPE, SIG_IGN);
  const bool gui = !options.noGui && DisplayPresent();
  if (!options.noGui && !gui)
    std::cerr << "tonewright: no display found; running headless (monitor on standard output)\n";
  // The window system starts threads of its own: they must never take the
  // stop signals, so those are blocked before it starts.
  std::optional<StopSignals> earlyStopSignals;
  if (gui) earlyStopSignals.emplace();
  int qtArgc = 1;
  std::unique_ptr<QCoreApplication> application;
  if (gui)
    application = std::make_unique<QApplication>(qtArgc, argv);
  else
    application = std::make_unique<QCoreApplication>(qtArgc, argv);
  QCoreApplication& app = *application;

  // Audio on standard output leaves the monitor to standard error.
  const bool audioOnStdout = options.audioOut && *options.audioOut == "-";
  ConsoleUserInterface console(audioOnStdout ? stderr : stdout, stderr);
  // The window is made with the station; until then (and headless) the
  // adapters report to the console, afterwards through this forwarder.
  ForwardingUserInterface ui(&console);
  const std::string settingsPath = ProgramSettingsPath(options.config);
  std::cerr << "tonewright: settings file " << settingsPath << std::endl;
  if (auto error = PrepareSettingsFolder(settingsPath)) ui.ShowMessage(MessageKind::Error, *error);
  SystemClock clock;
  StdRandomSource random;
  QtSerialPorts serial;
  PpdevParallelPorts parallel;
  LinuxHidRawDevices hidraw;
  GpiodChips gpio;
  LinuxSystem system;
  StreamClock streamClock;
  std::unique_ptr<StreamSoundCard> streamCard;
  std::unique_ptr<PortAudioSoundCard> paCard;
  // The stream is opened before the stop signals are taken over. A pipe or
  // FIFO is not waited for: its first bytes (the header) are read when they
  // come, so the servers listen from the start.
  if (options.audioIn) {
    if (earlyStopSignals) earlyStopSignals->Unblock();
    streamCard = std::make_unique<StreamSoundCard>(*options.audioIn, options.audioOut.value_or(""),
                                                   &ui, &streamClock);
    // Watched in the window, a recording goes by at its real rate.
    streamCard->SetRealTimePacing(gui);
    if (earlyStopSignals) earlyStopSignals->Block();
  }
  // From here on every thread started (sound, timer) has them blocked.
  std::optional<StopSignals> lateStopSignals;
  if (!earlyStopSignals) lateStopSignals.emplace();
  StopSignals& stopSignals = earlyStopSignals ? *earlyStopSignals : *lateStopSignals;
  stopSignals.Watch(app);
  // Made after the stop signals are blocked in this thread: the watchdog's
  // thread must never take them. The loop beats from a timer of its own.
  PttWatchdog pttWatchdog;
  QTimer heartbeat;
  QObject::connect(&heartbeat, &QTimer::timeout, [] { PttWatchdog::Beat(); });
  heartbeat.start(kPttWatchdogBeatPeriod);

  Platform platform;
  platform.clock = &clock;
  platform.random = &random;
  platform.ui = &ui;
  platform.serial = &serial;
  platform.parallel = &parallel;
  platform.hidraw = &hidraw;
  platform.gpio = &gpio;
  platform.pttGuard = &pttWatchdog;
  if (streamCard) {
    platform.sound = streamCard.get();
    platform.system = &streamClock;
  } else {
    PortAudioOptions paOptions;
    paOptions.jackClientName = JackClientNameFor(settingsPath);
    paCard = std::make_unique<PortAudioSoundCard>(&ui, paOptions);
    platform.sound = paCard.get();
    platform.system = &system;
  }

  auto station = MakeStation(platform);
  Station& st = *station;
  st.settingsPath = settingsPath;
  st.l2.LogDirectory = SettingsFolderOf(settingsPath);
  // The servers deliver into the station, so they are made after it.
  QtServerSocket agwServer(AgwServerEvents(st));
  QtServerSocket kissServer(KissServerEvents(st));
  st.platform.agwServer = &agwServer;
  st.platform.kissServer = &kissServer;
  QtRigControlLink rig(RigEvents(st));
  st.platform.rig = &rig;

  std::unique_ptr<TwMainWindow> window;
  if (gui) {
    window = std::make_unique<TwMainWindow>(st);
    new DialogsMenu(*window);  // owned by the window
    ui.SetTarget(window.get());
  }

  SoundEvents events;
  events.inputFilled = [&st](int number, int frames) { HandleInputBuffer(st, number, frames); };
  const std::chrono::milliseconds hold = TestHoldOfMainLoop();
  bool held = false;
  events.outputPlayed = [&st, hold, &held](int handle) {
    HandleOutputDone(st, handle);
    if (hold.count() > 0 && !held && Transmitting(st)) {
      held = true;
      std::this_thread::sleep_for(hold);
    }
  };
  events.outputLost = [&st](int handle) { HandleOutputLost(st, handle); };
  if (window) {
    // The window stays for the user to look at what the recording showed.
    events.inputEnded = [&ui] { ui.ShowNotice("the audio input has ended"); };
  } else {
    events.inputEnded = [&app] { app.exit(0); };
  }
  if (streamCard) streamCard->SetEvents(events);
  if (paCard) paCard->SetEvents(events);

  int status = 0;
  // The blocks a sound card would hold before the first one sounds.
  auto writeOutputAhead = [&] {
    if (streamCard) streamCard->WriteOutputAhead(st.settings.TXBufNumber);
  };
  if (window) {
    window->Start();
    writeOutputAhead();
    window->show();
    if (!stopSignals.StopRequested()) status = app.exec();
    // A stop signal ends the loop with the window still open: close it the normal way.
    window->close();
    ShutDown(st);
    if (streamCard) streamCard->Finish();
    return status;
  }
  StartUp(st);
  writeOutputAhead();
  if (streamCard && !st.sound.InputOpen) {
    // Nothing will ever arrive: stop at once, as at the end of the stream.
    status = 1;
  } else {
    status = app.exec();
    if (streamCard && streamCard->InputFailed()) status = 1;
  }
  // A service manager learns of settings that could not be saved.
  if (!ShutDown(st)) status = 1;
  if (streamCard) streamCard->Finish();
  return status;
}

}  // namespace tw
