// The station program: `tonewright [--nogui] [--config FILE] [--audio-in SRC]
// [--audio-out DST]`. Runs the station on the Qt event loop, in its window
// when a display is there; without a window the monitor goes to standard
// output and messages to standard error.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>

#include <signal.h>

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
#include "base/settings.h"
#include "base/settings_path.h"
#include "platform/console_ui.h"
#include "platform/qt_aprs_is_link.h"
#include "platform/qt_gpsd_position.h"
#include "platform/gpiod_lines.h"
#include "platform/linux_hidraw.h"
#include "platform/linux_system.h"
#include "platform/portaudio_sound_card.h"
#include "platform/ppdev_parallel_ports.h"
#include "platform/program_place.h"
#include "platform/ptt_watchdog.h"
#include "platform/qt_rig_control.h"
#include "platform/qt_serial_ports.h"
#include "platform/qt_server_socket.h"
#include "platform/stop_signals.h"
#include "platform/stream_sound_card.h"
#include "platform/system_clock.h"
#include "station/rx_cycle.h"
#include "station/sound_devices.h"
#include "station/startup.h"
#include "station/station.h"
#include "station/station_events.h"
#include "station/tx_cycle.h"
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
    "Modems: each channel runs VELTA-9600 (BPSK for other Tonewright stations, the\n"
    "default), AFSK-1200 (VHF FM packet, APRS), AFSK-300 (HF packet) or FSK-9600\n"
    "(9600 bit/s through a radio's data port). Pick it in the window's Settings >\n"
    "Modems dialog (\"Mode\"), or in the settings file: ModemType1 (channel A) and\n"
    "ModemType2 (channel B) in [Modem], 0 VELTA-9600, 1 AFSK-1200, 2 AFSK-300,\n"
    "3 FSK-9600. gen and decode take --modem NAME.\n"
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

// What the station runs with, on standard error (a service's journal).
void PrintSummary(const Station& st) {
  for (const std::string& line : st.startup.Summary) std::cerr << "tonewright: " << line << "\n";
  std::cerr.flush();
}

bool DisplayPresent() {
  const char* x11 = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return (x11 && *x11) || (wayland && *wayland);
}

// The command line: the options, or the exit status when there is nothing
// to run (help, a bad command line).
std::optional<int> ParseCommandLine(int argc, char** argv, StationOptions& options) {
  if (argc >= 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::cout << kUsage;
    return 0;
  }
  if (auto error = ParseOptions(argc, argv, options)) {
    std::cerr << "tonewright: " << *error << "\n" << kUsage;
    return 2;
  }
  return std::nullopt;
}

// What the program makes before the station, in the order it must: the event
// loop, the console, the stop signals and the platform's adapters, gathered
// in the Platform record. Destroyed in the reverse order.
struct Adapters {
  bool gui = false;
  std::optional<StopSignals> earlyStopSignals;
  int qtArgc = 1;  // the application keeps a reference
  std::unique_ptr<QCoreApplication> app;
  std::unique_ptr<ConsoleUserInterface> console;
  std::unique_ptr<ForwardingUserInterface> ui;
  std::string settingsPath;
  std::unique_ptr<SystemClock> clock;
  std::unique_ptr<StdRandomSource> random;
  std::unique_ptr<QtSerialPorts> serial;
  std::unique_ptr<PpdevParallelPorts> parallel;
  std::unique_ptr<LinuxHidRawDevices> hidraw;
  std::unique_ptr<GpiodChips> gpio;
  std::unique_ptr<LinuxSystem> system;
  std::unique_ptr<StreamClock> streamClock;
  std::unique_ptr<StreamSoundCard> streamCard;
  std::unique_ptr<PortAudioSoundCard> paCard;
  std::optional<StopSignals> lateStopSignals;
  std::unique_ptr<PttWatchdog> pttWatchdog;
  std::unique_ptr<QTimer> heartbeat;
  Platform platform;

  StopSignals& Stops() { return earlyStopSignals ? *earlyStopSignals : *lateStopSignals; }
};

void MakeAdapters(char** argv, const StationOptions& options, Adapters& a) {
  // A reader of an output pipe that goes away is reported, not fatal.
  ::signal(SIGPIPE, SIG_IGN);
  a.gui = !options.noGui && DisplayPresent();
  if (!options.noGui && !a.gui)
    std::cerr << "tonewright: no display found; running headless (monitor on standard output)\n";
  // The window system starts threads of its own: they must never take the
  // stop signals, so those are blocked before it starts.
  if (a.gui) a.earlyStopSignals.emplace();
  if (a.gui)
    a.app = std::make_unique<QApplication>(a.qtArgc, argv);
  else
    a.app = std::make_unique<QCoreApplication>(a.qtArgc, argv);

  // Audio on standard output leaves the monitor to standard error.
  const bool audioOnStdout = options.audioOut && *options.audioOut == "-";
  a.console = std::make_unique<ConsoleUserInterface>(audioOnStdout ? stderr : stdout, stderr);
  // The window is made with the station; until then (and headless) the
  // adapters report to the console, afterwards through this forwarder.
  a.ui = std::make_unique<ForwardingUserInterface>(a.console.get());
  a.settingsPath = ProgramSettingsPath(options.config);
  std::cerr << "tonewright: settings file " << a.settingsPath << std::endl;
  if (auto error = PrepareSettingsFolder(a.settingsPath))
    a.ui->ShowMessage(MessageKind::Error, *error);
  a.clock = std::make_unique<SystemClock>();
  a.random = std::make_unique<StdRandomSource>();
  a.serial = std::make_unique<QtSerialPorts>();
  a.parallel = std::make_unique<PpdevParallelPorts>();
  a.hidraw = std::make_unique<LinuxHidRawDevices>();
  a.gpio = std::make_unique<GpiodChips>();
  a.system = std::make_unique<LinuxSystem>();
  a.streamClock = std::make_unique<StreamClock>();
  // The stream is opened before the stop signals are taken over. A pipe or
  // FIFO is not waited for: its first bytes (the header) are read when they
  // come, so the servers listen from the start.
  if (options.audioIn) {
    if (a.earlyStopSignals) a.earlyStopSignals->Unblock();
    a.streamCard = std::make_unique<StreamSoundCard>(
        *options.audioIn, options.audioOut.value_or(""), a.ui.get(), a.streamClock.get());
    // Watched in the window, a recording goes by at its real rate.
    a.streamCard->SetRealTimePacing(a.gui);
    if (a.earlyStopSignals) a.earlyStopSignals->Block();
  }
  // From here on every thread started (sound, timer) has them blocked.
  if (!a.earlyStopSignals) a.lateStopSignals.emplace();
  a.Stops().Watch(*a.app);
  // Made after the stop signals are blocked in this thread: the watchdog's
  // thread must never take them. The loop beats from a timer of its own.
  a.pttWatchdog = std::make_unique<PttWatchdog>();
  a.heartbeat = std::make_unique<QTimer>();
  QObject::connect(a.heartbeat.get(), &QTimer::timeout, [] { PttWatchdog::Beat(); });
  a.heartbeat->start(kPttWatchdogBeatPeriod);

  Platform& platform = a.platform;
  platform.clock = a.clock.get();
  platform.random = a.random.get();
  platform.ui = a.ui.get();
  platform.serial = a.serial.get();
  platform.parallel = a.parallel.get();
  platform.hidraw = a.hidraw.get();
  platform.gpio = a.gpio.get();
  platform.pttGuard = a.pttWatchdog.get();
  if (a.streamCard) {
    platform.sound = a.streamCard.get();
    platform.system = a.streamClock.get();
  } else {
    PortAudioOptions paOptions;
    paOptions.jackClientName = JackClientNameFor(a.settingsPath);
    paOptions.terminateAtEnd = false;  // the program ends with the card
    a.paCard = std::make_unique<PortAudioSoundCard>(a.ui.get(), paOptions);
    platform.sound = a.paCard.get();
    platform.system = a.system.get();
  }
}

// The station on the adapters: made, wired to the servers, the rig link, the
// window and the sound card, run until the loop ends, shut down. Returns the
// exit status.
int RunStation(Adapters& a) {
  QCoreApplication& app = *a.app;
  ForwardingUserInterface& ui = *a.ui;
  StreamSoundCard* streamCard = a.streamCard.get();
  auto station = MakeStation(a.platform);
  Station& st = *station;
  st.settingsPath = a.settingsPath;
  st.l2.LogDirectory = SettingsFolderOf(a.settingsPath);
  // The servers deliver into the station, so they are made after it.
  QtServerSocket agwServer(AgwServerEvents(st));
  QtServerSocket kissServer(KissServerEvents(st));
  st.platform.agwServer = &agwServer;
  st.platform.kissServer = &kissServer;
  QtRigControlLink rig(RigEvents(st));
  st.platform.rig = &rig;
  QtAprsIsLink aprsIs(AprsIsEventsOf(st));
  st.platform.aprsIs = &aprsIs;
  QtGpsdPosition gps(PositionEventsOf(st));
  st.platform.gps = &gps;
  std::unique_ptr<TwMainWindow> window;
  if (a.gui) {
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
  events.deviceGone = [&st](bool input) { HandleSoundDeviceGone(st, input); };
  events.devicesChanged = [&st] { HandleSoundDevicesChanged(st); };
  if (window) {
    // The window stays for the user to look at what the recording showed.
    events.inputEnded = [&ui] { ui.ShowNotice("the audio input has ended"); };
  } else {
    events.inputEnded = [&app] { app.exit(0); };
  }
  if (streamCard) streamCard->SetEvents(events);
  if (a.paCard) a.paCard->SetEvents(events);

  int status = 0;
  // The blocks a sound card would hold before the first one sounds.
  auto writeOutputAhead = [&] {
    if (streamCard) streamCard->WriteOutputAhead(st.settings.TXBufNumber);
  };
  if (window) {
    window->Start();
    PrintSummary(st);
    writeOutputAhead();
    window->show();
    if (!a.Stops().StopRequested()) status = app.exec();
    // A stop signal ends the loop with the window still open: close it the normal way.
    window->close();
    ShutDown(st);
    if (streamCard) streamCard->Finish();
    return status;
  }
  StartUp(st);
  PrintSummary(st);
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

}  // namespace

int RunStationCommand(int argc, char** argv) {
  StationOptions options;
  if (const std::optional<int> status = ParseCommandLine(argc, argv, options)) return *status;
  Adapters adapters;
  MakeAdapters(argv, options, adapters);
  return RunStation(adapters);
}

}  // namespace tw
