/*
 * Carries the settings dialog's values between a plain form and the running station. Filling reads
 * the stored settings and device lists; applying parses and checks the six number edits first and
 * changes settings only once they have all passed. The values then take effect in groups, and the
 * sound, the PTT port and the priority are touched only when their own values differ. Server
 * values go into the Next fields, and a difference from those in use leads to a restart notice.
 * Saving comes last, so a failed save leaves the new values in force.
 */
#include "ui/logic/AX25_set_logic.h"

#include <algorithm>
#include <charconv>

#include "station/sound_devices.h"
#include "station/station.h"
#include "station/tx_cycle.h"

namespace tw {
namespace {

constexpr int kFixedComPorts = 15;
constexpr int kFixedLptPorts = 3;
// Sample rates the edits accept (the warning's text names the usual ones).
constexpr std::int32_t kLowestRefusedRateAbove = 42999;
// Both limits serve outOfRange: 42999 is refused and 43000 passes, 49000 passes and 49001 is
// refused.
constexpr std::int32_t kHighestRate = 49000;

// Without a user interface the message is dropped, but a failed check still returns false to the
// caller.
void Show(Station& st, MessageKind kind, const std::string& text) {
  if (st.platform.ui) st.platform.ui->ShowMessage(kind, text);
}

bool InList(const std::vector<std::string>& list, const std::string& text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

// Only the prefix counts, so "COM20" is taken as fixed although the list ends at COM15.
bool IsFixedComOrLpt(const std::string& setting) {
  return setting.rfind("COM", 0) == 0 || setting.rfind("LPT", 0) == 0;
}

// A stored index the list no longer has falls back to the first entry: with 3 devices, 5 gives 0.
// An empty list gives -1, which FormSoundGroup reads as "keep the stored device".
int SelectedDevice(int setting, std::size_t count) {
  if (count == 0) return -1;
  return setting >= 0 && static_cast<std::size_t>(setting) < count ? setting : 0;
}

// The numbers of the six edits, once they have all passed their checks.
struct SettingsNumbers {
  std::int32_t txRate = 0, rxRate = 0, txPpm = 0, rxPpm = 0, agwPort = 0, kissPort = 0;
};

std::optional<SettingsNumbers> CheckedNumbers(Station& st, SettingsForm& f) {
  struct Edit {
    std::string* text;
    std::int32_t* value;
    const char* warning;
  };
  SettingsNumbers n;
  const Edit edits[] = {
      {&f.txSampleRate, &n.txRate, "Check TXSampleRate value must be integer number!"},
      {&f.rxSampleRate, &n.rxRate, "Check RXSampleRate value must be integer number!"},
      {&f.txCorrPpm, &n.txPpm, "Check TX correction PPM value must be integer number!"},
      {&f.rxCorrPpm, &n.rxPpm, "Check RX correction PPM value must be integer number!"},
      {&f.agwPort, &n.agwPort, "AGWPE Server Port value must be integer number!"},
      {&f.kissPort, &n.kissPort, "KISS Server Port value must be integer number!"},
  };
  // Trimming has its own loop because the next one returns at the first bad entry, which would
  // leave the later edits untrimmed.
  for (const Edit& e : edits) *e.text = TrimBlanks(*e.text);
  for (const Edit& e : edits) {
    const auto value = ParseWholeNumber(*e.text);
    if (!value) {
      Show(st, MessageKind::Warning, e.warning);
      return std::nullopt;
    }
    *e.value = *value;
  }
  const auto outOfRange = [](std::int32_t rate) {
    return rate > kHighestRate || rate <= kLowestRefusedRateAbove;
  };
  if (outOfRange(n.txRate)) {
    Show(st, MessageKind::Warning, "TXSampleRate value must be in range 44100-48000 hz!");
    return std::nullopt;
  }
  if (outOfRange(n.rxRate)) {
    Show(st, MessageKind::Warning, "RXSampleRate value must be in range 44100-48000 hz!");
    return std::nullopt;
  }
  return n;
}

// The eleven values of the sound group, as the settings hold them.
struct SoundGroup {
  std::int32_t txDevice, rxDevice;
  bool swapPins, sco, dualPtt, txRotate, dualChan;
  std::uint16_t txRate, rxRate;
  std::int32_t txPpm, rxPpm;
  // Compares member by member. A value added to this struct also has to be read, taken from the
  // form and stored by the three functions below, or its change is lost.
  bool operator==(const SoundGroup&) const = default;
};

SoundGroup CurrentSoundGroup(const Settings& s) {
  // The values are matched to the members by position, and two neighbouring bools in the wrong
  // order would still compile.
  return {s.SndTXDevice, s.SndRXDevice, s.SwapPTTPins, s.SCO,         s.DualPTT,     s.TXRotate,
          s.DualChan,    s.TXSampleRate, s.RXSampleRate, s.TX_corr_PPM, s.RX_corr_PPM};
}

// Narrowing the rates to 16 bits loses nothing, since CheckedNumbers lets through only 43000 to
// 49000.
SoundGroup FormSoundGroup(const Settings& s, const SettingsForm& f, const SettingsNumbers& n) {
  // An empty device list leaves the device as it is.
  return {f.outputDevice >= 0 ? f.outputDevice : s.SndTXDevice,
          f.inputDevice >= 0 ? f.inputDevice : s.SndRXDevice,
          f.swapPttPins,
          f.singleChannelOutput,
          f.dualPtt,
          f.txRotation,
          f.dualChannel,
          static_cast<std::uint16_t>(n.txRate),
          static_cast<std::uint16_t>(n.rxRate),
          n.txPpm,
          n.rxPpm};
}

void StoreSoundGroup(Settings& s, const SoundGroup& g) {
  s.SndTXDevice = g.txDevice;
  s.SndRXDevice = g.rxDevice;
  s.SwapPTTPins = g.swapPins;
  s.SCO = g.sco;
  s.DualPTT = g.dualPtt;
  s.TXRotate = g.txRotate;
  s.DualChan = g.dualChan;
  s.TXSampleRate = g.txRate;
  s.RXSampleRate = g.rxRate;
  s.TX_corr_PPM = g.txPpm;
  s.RX_corr_PPM = g.rxPpm;
}

// Keeps the order of the devices, so a device index also picks its name.
std::vector<std::string> OwnNames(const std::vector<SoundDeviceInfo>& devices) {
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const SoundDeviceInfo& d : devices) names.push_back(d.name);
  return names;
}

// The name beside each chosen index, so the choice survives devices moving
// their indexes; the start-up match uses the devices' own names, not the
// labels the lists show.
void StoreDeviceNames(Station& st) {
  // With no sound card the stored names stay as they were.
  SoundCard* card = st.platform.sound;
  if (!card) return;
  Settings& s = st.settings;
  s.SndRXDeviceName = DeviceNameToStore(OwnNames(card->InputDevices()), s.SndRXDevice, s.SndRXDeviceName);
  s.SndTXDeviceName = DeviceNameToStore(OwnNames(card->OutputDevices()), s.SndTXDevice, s.SndTXDeviceName);
}

// Sound input stops, both PTT lines drop and sending channels stop before the
// new values are stored, so nothing runs on a half-changed device or rate.
void RestartSound(Station& st, const SoundGroup& g, const SettingsWindowHooks& hooks) {
  Settings& s = st.settings;
  CloseInput(st);
  PttOff(st.keying, 1);
  PttOff(st.keying, 2);
  for (int ch = 1; ch <= kChannels; ++ch) {
    if (st.sound.TxState[static_cast<std::size_t>(ch)] != 2) continue;
    CloseOutput(st, ch);
    // Any sending channel up to kChannels has its output closed, but unsent frames are reported
    // for channels 1 and 2 only.
    if (ch <= 2) ReportUnsentFrames(st, ch, "the sound settings changed");
  }
  // The order matters: the names are looked up by the new indexes and the effective rates are
  // computed from the new values, so both must follow the store.
  StoreSoundGroup(s, g);
  StoreDeviceNames(st);
  ComputeEffectiveRates(s);
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    MakeRxBandPasses(st.modem, ch, s.BPF[ch], s.RXFreq[ch]);
    MakeTxBandPass(st.modem, ch, s.TXBPF[ch], s.TxFreq[ch]);
    MakeRxLowPass(st.modem, ch, s.LPF[ch]);
  }
  if (hooks.drawScale) hooks.drawScale();
  // Input opens last, when the filters have been designed again for the new values.
  OpenInput(st);
}

void ReopenPtt(Station& st, const std::string& text) {
  // The lines drop while the old port is still open; once it is closed they could not be released
  // through it.
  PttOff(st.keying, 1);
  PttOff(st.keying, 2);
  PttClosePort(st.keying);
  st.settings.PTT = TrimBlanks(text);
  PttOpenPort(st.keying);
}

// Compares the Next values with those in use, so they must be stored before this is called. Going
// back to the values in use gives no notice, while a change still waiting for a restart gives one
// at each "OK".
bool ServersChange(const Settings& s, const SettingsForm& f) {
  return s.NextAgwPort != s.AgwPort || s.NextAgwServer != s.AgwServer ||
         s.NextKissPort != s.KissPort || s.NextKissServer != s.KissServer ||
         f.dualChannel != s.DualChan;
}

}  // namespace

std::string TrimBlanks(std::string_view text) {
  // The cast keeps bytes above 127 from being negative where char is signed; otherwise the bytes
  // of UTF-8 letters would count as blanks.
  const auto blank = [](char c) { return static_cast<unsigned char>(c) <= ' '; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return std::string(text);
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // from_chars takes a minus but no plus, hence the plus is removed by hand. Without this test
    // "+-5" would then be read as -5.
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) return std::nullopt;
  }
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The error code covers an empty text and overflow, such as 2147483648; the end test refuses
  // trailing text, such as "12a".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::vector<std::string> PttPortList(const std::vector<std::string>& serialDevices) {
  std::vector<std::string> list{"NONE"};
  for (int i = 1; i <= kFixedComPorts; ++i) list.push_back("COM" + std::to_string(i));
  for (int i = 1; i <= kFixedLptPorts; ++i) list.push_back("LPT" + std::to_string(i));
  list.insert(list.end(), serialDevices.begin(), serialDevices.end());
  return list;
}

std::string PttPortShown(const std::string& setting, const std::vector<std::string>& list) {
  if (InList(list, setting)) return setting;
  // An unlisted "COM20" therefore shows as "NONE", while another unlisted line is kept if
  // PttKindOf recognises it.
  if (!IsFixedComOrLpt(setting) && PttKindOf(setting) != PttPortKind::None) return setting;
  return "NONE";
}

SettingsForm FillSettingsForm(Station& st) {
  const Settings& s = st.settings;
  SettingsForm f;
  SoundCard* card = st.platform.sound;
  f.outputDevices = card ? card->OutputDeviceNames() : std::vector<std::string>{};
  if (f.outputDevices.empty()) {
    Show(st, MessageKind::Information, kNoOutputDevices);
  } else {
    // The card cannot be null here, because without one the output list would be empty.
    f.inputDevices = card->InputDeviceNames();
    if (f.inputDevices.empty()) Show(st, MessageKind::Information, kNoInputDevices);
  }
  f.inputDevice = SelectedDevice(s.SndRXDevice, f.inputDevices.size());
  f.outputDevice = SelectedDevice(s.SndTXDevice, f.outputDevices.size());

  f.pttPorts = PttPortList(st.platform.serial ? st.platform.serial->DevicePaths()
                                              : std::vector<std::string>{});
  f.pttPort = PttPortShown(s.PTT, f.pttPorts);
  // PttPortShown may return a line that is not in the list; adding it makes the shown text one of
  // the entries.
  if (!InList(f.pttPorts, f.pttPort)) f.pttPorts.push_back(f.pttPort);

  f.dualChannel = s.DualChan;
  f.txRotation = s.TXRotate;
  f.singleChannelOutput = s.SCO;
  f.colorWaterfall = s.DispMode;
  f.stopWaterfall = s.StopWF;
  f.txSampleRate = std::to_string(s.TXSampleRate);
  f.rxSampleRate = std::to_string(s.RXSampleRate);
  f.txCorrPpm = std::to_string(s.TX_corr_PPM);
  f.rxCorrPpm = std::to_string(s.RX_corr_PPM);
  // A stored priority beyond the four names shows as the last one: 7 gives 3. Confirming the
  // dialog then stores 3.
  f.priority = std::min<int>(s.Priority, static_cast<int>(kPriorityNames.size()) - 1);
  // The server edits show the Next values, so a change waiting for a restart is still there when
  // the dialog opens again.
  f.agwPort = std::to_string(s.NextAgwPort);
  f.agwEnabled = s.NextAgwServer;
  f.kissPort = std::to_string(s.NextKissPort);
  f.kissEnabled = s.NextKissServer;
  f.dualPtt = s.DualPTT;
  f.swapPttPins = s.SwapPTTPins;
  return f;
}

bool ApplySettingsForm(Station& st, SettingsForm& form, const SettingsWindowHooks& hooks) {
  const auto numbers = CheckedNumbers(st, form);
  if (!numbers) return false;
  Settings& s = st.settings;

  s.DispMode = form.colorWaterfall;
  s.StopWF = form.stopWaterfall;
  if (hooks.waterfallFlagsChanged) hooks.waterfallFlagsChanged();

  // Ports outside 16 bits keep their low bits.
  s.NextAgwPort = static_cast<std::uint16_t>(numbers->agwPort);
  s.NextAgwServer = form.agwEnabled;
  s.NextKissPort = static_cast<std::uint16_t>(numbers->kissPort);
  s.NextKissServer = form.kissEnabled;
  // Must be worked out before RestartSound, which overwrites DualChan and would hide a change of
  // it.
  const bool restartNotice = ServersChange(s, form);

  const SoundGroup sound = FormSoundGroup(s, form, *numbers);
  // A restart interrupts reception and any transmission, so an unchanged sound group is left
  // running.
  if (!(sound == CurrentSoundGroup(s))) RestartSound(st, sound, hooks);

  // The text is compared untrimmed, so an added blank counts as a change and the port is reopened.
  if (form.pttPort != s.PTT) ReopenPtt(st, form.pttPort);

  // A negative value, as a list without a selection gives, keeps the stored priority.
  if (form.priority >= 0 && form.priority != s.Priority) {
    s.Priority = static_cast<std::uint8_t>(form.priority);
    SetMainThreadPriority(st);
  }

  if (restartNotice) Show(st, MessageKind::Warning, kRestartNotice);
  // A failed save is shown but still returns true, as the values are already applied.
  if (auto error = SaveSettings(st)) Show(st, MessageKind::Error, *error);
  return true;
}

}  // namespace tw
