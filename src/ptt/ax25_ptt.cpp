/*
 * Keys and releases the transmitter through whichever kind of port the PTT setting names, and
 * opens, closes and describes that port. Opening parses the setting, stores the device handle and
 * the parsed target in the shared PttState and marks the port open. PttOn and PttOff both go
 * through Key, which maps the channel to a line, tells the guard and dispatches on the stored
 * target, not on the current setting. A port therefore has to be opened before keying reaches a
 * line, and closed before the setting's new port is opened.
 */
#include "ptt/ax25_ptt.h"

#include "ptt/ptt_context.h"

namespace tw {

namespace {

void ShowCannotOpen(PttContext& st) {
  if (st.platform.ui)
    st.platform.ui->ShowMessage(MessageKind::Information, "Cannot open port: " + st.settings.PTT);
}

// The channel whose line a request keys: everything keys channel A's line
// unless channel B has its own.
int LineChannel(const PttContext& st, int channel) { return st.settings.DualPTT ? channel : 1; }

// Channel 1 keys RTS and channel 2 DTR; SwapPTTPins exchanges them. With the swap on, channel 2
// gives false != true, so it keys RTS.
void SetSerialLine(PttContext& st, int channel, bool on) {
  if (!st.ptt.Serial || (channel != 1 && channel != 2)) return;
  const bool rts = (channel == 1) != st.settings.SwapPTTPins;
  if (rts)
    st.ptt.Serial->SetRts(on);
  else
    st.ptt.Serial->SetDtr(on);
}

// The guard watches the main loop while any line is keyed.
void TellGuard(PttContext& st, int channel, bool on) {
  // The channel here is the line after LineChannel's mapping, so with DualPTT off both channels
  // are recorded in slot 1.
  if (channel != 1 && channel != 2) return;
  st.ptt.LineKeyed[static_cast<std::size_t>(channel)] = on;
  if (st.platform.pttGuard)
    st.platform.pttGuard->SetKeyed(st.ptt.LineKeyed[1] || st.ptt.LineKeyed[2]);
}

// The tray state is set before the PortOpen check, so the icon follows keying even when no port is
// open. The guard is told before the line changes, so it is already watching when a transmitter is
// keyed.
void Key(PttContext& st, int channel, bool on) {
  channel = LineChannel(st, channel);
  if (st.platform.ui) st.platform.ui->SetTrayState(false, on);
  if (!st.ptt.PortOpen) return;
  TellGuard(st, channel, on);
  switch (st.ptt.Open.kind) {
    case PttPortKind::Serial:
      SetSerialLine(st, channel, on);
      break;
    case PttPortKind::Parallel:
      PttSetLptLines(st, channel, on);
      break;
    case PttPortKind::Cm108:
      KeyCm108(st, channel, on);
      break;
    case PttPortKind::Rigctld:
      KeyRig(st, on);
      break;
    case PttPortKind::Gpio:
      KeyGpio(st, channel, on);
      break;
    case PttPortKind::None:
      break;
  }
}

}  // namespace

void ShowPttOpenFailure(PttContext& st, const std::string& reason) {
  if (st.platform.ui)
    st.platform.ui->ShowMessage(MessageKind::Information,
                                "Cannot open port: " + st.settings.PTT + " (" + reason + ")");
}

void ShowPttNotice(PttContext& st, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowNotice(text);
}

PttPortKind PttKindOf(const std::string& setting) { return ParsePttSetting(setting).kind; }

// The match is exact and case-sensitive: "LPT2" gives 2, while "lpt2" and "LPT4" give 0.
int LptPortNumber(const std::string& setting) {
  if (setting == "LPT1") return 1;
  if (setting == "LPT2") return 2;
  if (setting == "LPT3") return 3;
  return 0;
}

// DualPTT alone does not separate the channels: the open target must also have a second pin or
// line that differs from the first. Serial and parallel ports reach the default, since RTS and
// DTR, or the two data masks, are distinct lines.
bool PttLinesShared(const PttContext& st) {
  if (!st.settings.DualPTT) return true;
  if (!st.ptt.PortOpen) return false;
  const PttTarget& t = st.ptt.Open;
  switch (t.kind) {
    case PttPortKind::Cm108:
      return t.cm108.gpioB == 0 || t.cm108.gpioB == t.cm108.gpioA;
    case PttPortKind::Gpio:
      return !t.gpio.b || t.gpio.b->line == t.gpio.a.line;
    case PttPortKind::Rigctld:
      return true;
    default:
      return false;
  }
}

namespace {

std::string GpioLineText(const GpioLineTarget& line) {
  return (line.activeLow ? "~" : "") + std::to_string(line.line);
}

}  // namespace

std::string PttLineText(const PttContext& st, int channel) {
  if (PttKindOf(st.settings.PTT) == PttPortKind::None) return "none";
  if (!st.ptt.PortOpen) return st.settings.PTT + " (not open)";
  // With DualPTT off this is 1 for both channels, so channel 2 is described by the line it really
  // keys.
  const int line = LineChannel(st, channel);
  const PttTarget& t = st.ptt.Open;
  switch (t.kind) {
    case PttPortKind::Serial:
      return ((line == 1) != st.settings.SwapPTTPins ? "RTS of " : "DTR of ") + st.settings.PTT;
    case PttPortKind::Parallel:
      return (line == 1 ? "data lines 0 and 1 of " : "data lines 6 and 7 of ") + st.settings.PTT;
    case PttPortKind::Cm108: {
      const int pin = line == 2 && t.cm108.gpioB != 0 ? t.cm108.gpioB : t.cm108.gpioA;
      // The path is the one the setting gave. When the interface was found by searching, Open
      // holds an empty path and the text ends after "interface".
      return "GPIO " + std::to_string(pin) + " of the CM108 interface" +
             (t.cm108.path.empty() ? std::string() : " " + t.cm108.path);
    }
    case PttPortKind::Rigctld:
      return "rigctld at " + t.rig.host + ":" + std::to_string(t.rig.port);
    case PttPortKind::Gpio: {
      const GpioLineTarget& g = line == 2 && t.gpio.b ? *t.gpio.b : t.gpio.a;
      return "GPIO line " + GpioLineText(g) + " of " + t.gpio.chip;
    }
    case PttPortKind::None:
      break;
  }
  return "none";
}

// Close an earlier port first: a successful open overwrites Open, and PttClosePort would then no
// longer reach a handle of another kind.
void PttOpenPort(PttContext& st) {
  switch (PttKindOf(st.settings.PTT)) {
    case PttPortKind::Serial: return PttOpenCom(st);
    case PttPortKind::Parallel: return PttOpenLpt(st);
    case PttPortKind::Cm108: return PttOpenCm108(st);
    case PttPortKind::Rigctld: return PttOpenRig(st);
    case PttPortKind::Gpio: return PttOpenGpio(st);
    case PttPortKind::None: return;
  }
}

// One kind is open at a time: the one the last successful open recorded.
void PttClosePort(PttContext& st) {
  // Open keeps its value after closing, so a second call comes back to the same closer; the
  // serial, parallel and CM108 ones return at once when their handle is already gone.
  switch (st.ptt.Open.kind) {
    case PttPortKind::Serial: PttCloseCom(st); break;
    case PttPortKind::Parallel: PttCloseLpt(st); break;
    case PttPortKind::Cm108: PttCloseCm108(st); break;
    case PttPortKind::Rigctld: PttCloseRig(st); break;
    case PttPortKind::Gpio: PttCloseGpio(st); break;
    case PttPortKind::None: break;
  }
  // A closed port keys nothing the guard could release.
  TellGuard(st, 1, false);
  TellGuard(st, 2, false);
}

void PttOpenCom(PttContext& st) {
  if (PttKindOf(st.settings.PTT) != PttPortKind::Serial) return;
  std::unique_ptr<SerialLine> line;
  if (st.platform.serial) line = st.platform.serial->Open(st.settings.PTT);
  if (!line) {
    ShowCannotOpen(st);
    return;
  }
  // State changes only once the port is in hand; a failed open leaves Open and PortOpen as they
  // were.
  st.ptt.Serial = std::move(line);
  st.ptt.Open = ParsePttSetting(st.settings.PTT);
  st.ptt.PortOpen = true;
  // Both lines are dropped, whatever the swap setting, so neither channel starts out keyed.
  st.ptt.Serial->SetDtr(false);
  st.ptt.Serial->SetRts(false);
}

void PttOpenLpt(PttContext& st) {
  if (PttKindOf(st.settings.PTT) != PttPortKind::Parallel) return;
  auto connection =
      std::make_unique<TLptPortConnection>(st.platform.parallel, LptPortNumber(st.settings.PTT));
  if (!connection->IsReady()) {
    ShowCannotOpen(st);
    return;
  }
  st.ptt.Lpt = std::move(connection);
  st.ptt.Open = ParsePttSetting(st.settings.PTT);
  st.ptt.PortOpen = true;
  // The lines are cleared through st.ptt.Lpt, so the connection has to be stored before these
  // calls.
  PttSetLptLines(st, 1, false);
  PttSetLptLines(st, 2, false);
  // A crash leaves the data register with both channels' bits clear.
  if (st.platform.parallel) {
    TLptPortConnection& lpt = *st.ptt.Lpt;
    const std::uint8_t data = lpt.ReadRegister(lpt.Port(), kLptData);
    st.platform.parallel->KeepDataOnCrash(lpt.Port(),
                                          static_cast<std::uint8_t>(data & ~(kLptMaskA | kLptMaskB)));
  }
}

void PttCloseCom(PttContext& st) {
  if (!st.ptt.Serial) return;
  st.ptt.Serial.reset();
  st.ptt.PortOpen = false;
}

void PttCloseLpt(PttContext& st) {
  if (!st.ptt.Lpt) return;
  st.ptt.Lpt.reset();
  st.ptt.PortOpen = false;
}

void PttOn(PttContext& st, int channel) { Key(st, channel, true); }

void PttOff(PttContext& st, int channel) { Key(st, channel, false); }

// Changes only the channel's two data bits and writes the others back as read, so the other
// channel stays as it is. With 0x10 in the register, keying channel 2 writes 0xD0 and releasing it
// writes 0x10 again. Nothing is written when the port fails TestPort or the channel is neither 1
// nor 2.
void PttSetLptLines(PttContext& st, int channel, bool on) {
  TLptPortConnection* lpt = st.ptt.Lpt.get();
  if (!lpt) return;
  const int port = lpt->Port();
  if (!lpt->TestPort(port)) return;
  std::uint8_t mask = 0;
  if (channel == 1) mask = kLptMaskA;
  if (channel == 2) mask = kLptMaskB;
  if (mask == 0) return;
  std::uint8_t data = lpt->ReadRegister(port, kLptData);
  data = on ? static_cast<std::uint8_t>(data | mask) : static_cast<std::uint8_t>(data & ~mask);
  lpt->WriteRegister(port, kLptData, data);
}

}  // namespace tw
