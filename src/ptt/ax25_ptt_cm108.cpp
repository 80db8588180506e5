// PTT on a GPIO pin of a USB sound interface of the CM108 family.
#include <cstdio>

#include "ptt/ptt_context.h"
#include "ptt/ax25_ptt.h"
#include "ptt/cm108.h"

namespace tw {

namespace {

// Four hex digits, a colon and four more take 9 characters, which fit the 16-byte buffer with the
// terminator.
std::string UsbIdText(std::uint16_t vendor, std::uint16_t product) {
  char text[16];
  std::snprintf(text, sizeof text, "%04x:%04x", vendor, product);
  return text;
}

// The name of the transmit sound device, or an empty string when there is no sound platform or the
// configured index is outside the current device list.
std::string SoundDeviceName(PttContext& st) {
  if (!st.platform.sound) return {};
  const std::vector<std::string> names = st.platform.sound->OutputDeviceNames();
  const int index = st.settings.SndTXDevice;
  if (index < 0 || static_cast<std::size_t>(index) >= names.size()) return {};
  return names[static_cast<std::size_t>(index)];
}

// The known chip on the sound card in use; else the only known chip present.
// Empty with `reason` when there is none or no way to choose.
std::string FindInterface(PttContext& st, std::string& reason) {
  // `known` below points into this vector, so it must stay alive and unchanged until the function
  // returns.
  const std::vector<HidRawInfo> all = st.platform.hidraw->List(SoundDeviceName(st));
  std::vector<const HidRawInfo*> known;
  for (const HidRawInfo& d : all) {
    if (!IsKnownCm108Chip(d.vendor, d.product)) continue;
    // A known chip on the sound device wins at once, however many others are present; the rest are
    // only collected as candidates.
    if (d.onSoundDevice) return d.path;
    known.push_back(&d);
  }
  if (known.size() == 1) return known[0]->path;
  reason = known.empty() ? "no USB sound interface of the CM108 family found"
                         : "several CM108-family interfaces, none on the sound card in use: "
                           "name one, as CM108:/dev/hidrawN";
  return {};
}

// A device named explicitly is used whatever it is, with a warning when it is
// not a chip known to take the GPIO report.
void WarnUnknownChip(PttContext& st, const std::string& path) {
  std::uint16_t vendor = 0;
  std::uint16_t product = 0;
  // `usb` is false when no USB id could be had; the warning is then given without an id.
  const bool usb = st.platform.hidraw->UsbIdOf(path, vendor, product);
  if (usb && IsKnownCm108Chip(vendor, product)) return;
  if (!st.platform.ui) return;
  std::string text = "PTT: " + path + " is not a known CM108-family device";
  if (usb) text += " (USB " + UsbIdText(vendor, product) + ")";
  text += "; keying its GPIO all the same";
  st.platform.ui->ShowMessage(MessageKind::Warning, text);
}

// The bit of the pin the channel keys. Channel 2 falls back to pin A when no pin B is set, and a
// channel other than 1 or 2 gives 0, which KeyCm108 takes as nothing to do.
std::uint8_t PinOf(const PttContext& st, int channel) {
  const Cm108Target& t = st.ptt.Open.cm108;
  if (channel == 2 && t.gpioB != 0) return Cm108Bit(t.gpioB);
  return channel == 1 || channel == 2 ? Cm108Bit(t.gpioA) : 0;
}

// Each report carries the levels and directions of both pins together, so Cm108Levels must be up
// to date for both channels before this is called.
bool WriteLevels(PttContext& st) {
  const Cm108Report report = MakeCm108Report(st.ptt.Cm108Levels, st.ptt.Cm108Directions);
  return st.ptt.Hid->WriteReport(report.data(), report.size());
}

}  // namespace

// The port counts as open only after the device has accepted a report with all levels low. Until
// then PortOpen is not set, and each failure is reported with its reason and ends the attempt.
void PttOpenCm108(PttContext& st) {
  const PttTarget target = ParsePttSetting(st.settings.PTT);
  if (target.kind != PttPortKind::Cm108) return;
  // The setting can name the CM108 kind and still be unusable; the parser's own message is then
  // shown.
  if (!target.error.empty()) return ShowPttOpenFailure(st, target.error);
  if (!st.platform.hidraw) return ShowPttOpenFailure(st, "no access to HID devices");
  std::string path = target.cm108.path;
  // Only an empty path starts the search. A named path is opened even if its chip is unknown,
  // after a warning.
  if (path.empty()) {
    std::string reason;
    path = FindInterface(st, reason);
    if (path.empty()) return ShowPttOpenFailure(st, reason);
  } else {
    WarnUnknownChip(st, path);
  }
  std::string error;
  bool denied = false;
  std::unique_ptr<HidRawDevice> device = st.platform.hidraw->Open(path, error, denied);
  if (!device) {
    std::string reason = path + ": " + error;
    if (denied)
      reason += "; add the udev rule " + std::string(kHidrawUdevRule) +
                " to /etc/udev/rules.d, be in group audio, and plug the interface in again";
    return ShowPttOpenFailure(st, reason);
  }
  st.ptt.Hid = std::move(device);
  st.ptt.Open = target;
  st.ptt.Cm108Levels = 0;
  st.ptt.Cm108Directions =
      static_cast<std::uint8_t>(Cm108Bit(target.cm108.gpioA) | Cm108Bit(target.cm108.gpioB));
  const Cm108Report released = MakeCm108Report(0, st.ptt.Cm108Directions);
  if (!st.ptt.Hid->WriteReport(released.data(), released.size())) {
    // Dropping the handle makes KeyCm108 and PttCloseCm108 return early, although Open and
    // Cm108Directions are already filled in.
    st.ptt.Hid.reset();
    return ShowPttOpenFailure(st, path + ": the device does not take the GPIO report");
  }
  // The report handed over is the one just accepted, with every level at 0, so it stands for both
  // channels released.
  st.ptt.Hid->KeepReportOnCrash(released.data(), released.size());
  st.ptt.PortOpen = true;
}

void PttCloseCm108(PttContext& st) {
  if (!st.ptt.Hid) return;
  // A pin still high is driven low while the handle exists, since nothing can be written after the
  // reset. A refused write does not stop the closing.
  if (st.ptt.Cm108Levels != 0) {
    st.ptt.Cm108Levels = 0;
    (void)WriteLevels(st);
  }
  st.ptt.Hid.reset();
  st.ptt.PortOpen = false;
}

// A write the device refuses is ignored, as with the other kinds' lines.
void KeyCm108(PttContext& st, int channel, bool on) {
  if (!st.ptt.Hid) return;
  const std::uint8_t pin = PinOf(st, channel);
  if (pin == 0) return;
  // Only this channel's bit changes. If the pins' bits are 0x04 and 0x01, keying the second while
  // the first is high gives 0x05, and releasing the first then leaves 0x01.
  st.ptt.Cm108Levels = on ? static_cast<std::uint8_t>(st.ptt.Cm108Levels | pin)
                          : static_cast<std::uint8_t>(st.ptt.Cm108Levels & ~pin);
  (void)WriteLevels(st);
}

}  // namespace tw
