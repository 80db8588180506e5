#include "station/startup.h"

#include <cstdint>
#include <string>
#include <vector>

#include "aprs/beacons.h"
#include "aprs/digipeater.h"
#include "aprs/igate.h"
#include "ax25/ax25_l2.h"
#include "base/modem_rate.h"
#include "base/modem_type.h"
#include "base/settings.h"
#include "station/sound_devices.h"
#include "station/sound_engine.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"
#include "ptt/ax25_ptt.h"

namespace tw {

namespace {

constexpr std::uint8_t kNoTimer = 1;

void ShowWarning(Station& st, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowMessage(MessageKind::Warning, text);
}

// A different seed on every start: the date and time of day to the millisecond.
void SeedRandom(Station& st) {
  if (!st.platform.random || !st.platform.clock) return;
  const DateTime t = st.platform.clock->LocalNow();
  const std::uint64_t days =
      static_cast<std::uint64_t>(t.year) * 372u + static_cast<std::uint64_t>(t.month) * 31u +
      static_cast<std::uint64_t>(t.day);
  const std::uint64_t ms = ((static_cast<std::uint64_t>(t.hour) * 60u + t.minute) * 60u + t.second) *
                               1000u +
                           static_cast<std::uint64_t>(t.millisecond);
  st.platform.random->Seed(days * 86400000u + ms);
}

// A busy port leaves the server off, with a warning.
void OpenServer(Station& st, ServerSocket* server, bool enabled, std::uint16_t port,
                const std::string& address, const char* busyText) {
  if (!server || !enabled) return;
  if (!server->Listen(port, address)) {
    server->Close();
    ShowWarning(st, busyText);
  }
}

void CloseServer(ServerSocket* server) {
  if (server && server->IsListening()) server->Close();
}

}  // namespace

void SetMainThreadPriority(Station& st) {
  if (!st.platform.system) return;
  switch (st.settings.Priority) {
    case 0:
      st.platform.system->SetMainThreadPriority(ThreadPriority::Normal);
      break;
    case 1:
      st.platform.system->SetMainThreadPriority(ThreadPriority::AboveNormal);
      break;
    case 2:
      st.platform.system->SetMainThreadPriority(ThreadPriority::Highest);
      break;
    case 3:
      st.platform.system->SetMainThreadPriority(ThreadPriority::TimeCritical);
      break;
    default:
      break;
  }
}

namespace {

// The APRS functions the settings ask for, said on the monitor; what is wrong
// with their settings goes out as notices.
void StartAprsFunctions(Station& st) {
  std::vector<std::string> problems = ConfigureDigipeater(st.digi, st.settings);
  const std::vector<std::string> beaconProblems = ConfigureBeacons(st.beacons, st.settings);
  problems.insert(problems.end(), beaconProblems.begin(), beaconProblems.end());
  const std::vector<std::string> igateProblems = ConfigureIgate(st.igate, st.settings);
  problems.insert(problems.end(), igateProblems.begin(), igateProblems.end());
  if (st.platform.ui) {
    for (const std::string& p : problems) st.platform.ui->ShowNotice(p);
    for (const std::string& summary :
         {DigipeaterSummary(st.digi), BeaconSummary(st.beacons), IgateSummary(st.igate)}) {
      if (!summary.empty()) st.platform.ui->ShowMonitorEntry(summary, MonitorColour::Black);
    }
  }
  StartIgate(st.link, st.igate);
  StartTracker(st.link, st.beacons);
}

}  // namespace

void StartUp(Station& st) {
  if (st.startup.Started) return;
  st.startup.Started = true;
  st.startup.Caption = kMainCaption;
  SeedRandom(st);
  KissInit(st.host);
  AgwInit(st.host);
  LinkLayerInit(st.link);
  LoadSettings(st);
  if (st.platform.ui) {
    st.platform.ui->SettingsLoaded();
    st.platform.ui->ShowRxFreq(1, st.settings.RXFreq[1]);
    st.platform.ui->ShowRxFreq(2, st.settings.RXFreq[2]);
  }
  WarnOfRatesTooLowForTheModems(st);
  StartAprsFunctions(st);
  OpenServer(st, st.platform.agwServer, st.settings.AgwServer, st.settings.AgwPort,
             st.settings.AgwAddress, kAgwPortBusy);
  OpenServer(st, st.platform.kissServer, st.settings.KissServer, st.settings.KissPort,
             st.settings.KissAddress, kKissPortBusy);
  PttOpenPort(st.keying);
  SetMainThreadPriority(st);
  ChooseSoundDevicesByName(st);
  OpenInput(st);
  st.rx.TimerTick.store(kTickNone);
  if (!(st.settings.DisableUnit & kNoTimer) && st.platform.system) {
    st.platform.system->StartTimer(st.rx.TimerTick);
    st.startup.TimerRunning = true;
  }
  st.startup.Summary = StartupSummary(st);
  LogLines(st.link, st.startup.Summary);
}

// The station runs on with such a channel, but says why it is deaf.
void WarnOfRatesTooLowForTheModems(Station& st) {
  const Settings& s = st.settings;
  for (int ch = 1; ch <= (s.DualChan ? 2 : 1); ++ch) {
    const std::int32_t type = s.ModemType[static_cast<std::size_t>(ch)];
    const double top = ModemLowestSignalTop(type, s.ModemWidth[static_cast<std::size_t>(ch)]);
    const bool atLeast = ModemHasCarrier(type);
    const std::string channel = ch == 2 ? "channel B" : "channel A";
    if (const auto why = RateCannotCarry(s.RXSampleRate, type, ch, top, atLeast)) {
      ShowWarning(st, "Input sampled at " + std::to_string(s.RXSampleRate) +
                          " Hz (RXSampleRate) " + *why + "; nothing is received on " + channel);
    }
    if (const auto why = RateCannotCarry(s.TXSampleRate, type, ch, top, atLeast)) {
      ShowWarning(st, "Output sampled at " + std::to_string(s.TXSampleRate) +
                          " Hz (TXSampleRate) " + *why + "; what " + channel +
                          " sends cannot be received");
    }
  }
}

bool ShutDown(Station& st) {
  if (!st.startup.Started) return true;
  st.startup.Started = false;
  CloseInput(st);
  ReportFramesLeftAtShutdown(st);
  bool keyed = false;
  for (int channel = 1; channel <= kRadioChannels; ++channel) {
    if (st.sound.TxState[static_cast<std::size_t>(channel)] != 2) continue;
    CloseOutput(st, channel);
    keyed = true;
  }
  if (st.startup.TimerRunning) {
    st.platform.system->StopTimer();
    st.startup.TimerRunning = false;
  }
  st.rx.StatusClosing = true;
  // Lines of an interrupted transmission are released before the port goes:
  // a parallel port keeps its data lines after it is closed.
  if (keyed) {
    PttOff(st.keying, 1);
    PttOff(st.keying, 2);
  }
  PttClosePort(st.keying);
  StopIgate(st.link, st.igate);
  StopTracker(st.link, st.beacons);
  LinkLayerDone(st.link);
  AgwDone(st.host);
  KissDone(st.host);
  CloseServer(st.platform.agwServer);
  CloseServer(st.platform.kissServer);
  const auto error = SaveSettings(st);
  if (error && st.platform.ui) st.platform.ui->ShowMessage(MessageKind::Error, *error);
  return !error;
}

}  // namespace tw
