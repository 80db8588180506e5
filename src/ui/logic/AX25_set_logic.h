// The Settings dialog without its widgets: what it shows, how it checks the
// entries and in which order it applies them to the running station.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tw {

struct Station;

inline constexpr const char* kSettingsCaption = "Settings";
inline constexpr const char* kNoOutputDevices = "Sound devices for output not found!";
inline constexpr const char* kNoInputDevices = "Sound devices for input not found!";
inline constexpr const char* kRestartNotice =
    "You must restart the program for the changes to take effect!";
inline constexpr std::array<const char*, 4> kPriorityNames{"Normal", "Above Normal", "Highest",
                                                           "Real Time"};

// The dialog's controls as plain values; the widgets show and read these.
struct SettingsForm {
  // "Sound Card"
  std::vector<std::string> outputDevices;  // ComboBox1
  std::vector<std::string> inputDevices;   // ComboBox2
  int outputDevice = -1;                   // selected entry; -1 while the list is empty
  int inputDevice = -1;
  bool dualChannel = false;          // CheckBox1
  bool txRotation = false;           // CheckBox2
  bool singleChannelOutput = false;  // CheckBox3
  bool colorWaterfall = false;       // CheckBox5
  bool stopWaterfall = false;        // CheckBox6
  std::string txSampleRate;          // Edit1
  std::string rxSampleRate;          // Edit2
  std::string txCorrPpm;             // Edit3
  std::string rxCorrPpm;             // Edit4
  int priority = 0;                  // ComboBox4
  // "Server setup"
  std::string agwPort;  // Edit5
  bool agwEnabled = false;
  std::string kissPort;  // Edit6
  bool kissEnabled = false;
  // "PTT Port"
  std::vector<std::string> pttPorts;  // ComboBox3's entries
  std::string pttPort;                // its text (editable)
  bool dualPtt = false;               // CheckBox4
  bool swapPttPins = false;           // CheckBox7
};

// What the apply steps ask of the main window.
struct SettingsWindowHooks {
  // Redraws the waterfall frequency scales (the sample rate may have changed).
  std::function<void()> drawScale;
  // DispMode or StopWF were set; the waterfalls follow them at once.
  std::function<void()> waterfallFlagsChanged;
};

// Blanks (and control characters) trimmed from both ends.
std::string TrimBlanks(std::string_view text);
// A whole decimal number with an optional sign that fits 32 bits.
std::optional<std::int32_t> ParseWholeNumber(std::string_view text);

// The PTT list: "NONE", "COM1" to "COM15", "LPT1" to "LPT3", then the serial
// devices present.
std::vector<std::string> PttPortList(const std::vector<std::string>& serialDevices);
// The entry shown for the PTT setting: the setting when listed, else "NONE" —
// except a device path or other line the PTT keying knows that is merely not
// present now (an unplugged adapter), which is shown as it is, so confirming the
// dialog does not throw it away.
std::string PttPortShown(const std::string& setting, const std::vector<std::string>& list);

// Fills the form from the settings and the devices. A missing output or input
// device list is reported and leaves that list empty (no input list either
// when there is no output device); the other controls are filled all the same.
SettingsForm FillSettingsForm(Station& st);

// "OK": trims the six edits (writing them back), checks them and, when all
// pass, applies and saves. Returns false when a warning was shown; nothing
// has been stored then.
bool ApplySettingsForm(Station& st, SettingsForm& form, const SettingsWindowHooks& hooks);

}  // namespace tw
