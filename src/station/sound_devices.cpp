/*
 * Finds sound devices by a part of their names and writes the texts that describe them. A device's
 * index is its position in the card's list, so a name is looked up afresh in the current list and
 * turned into an index, with the first match winning. DeviceNameToStore goes the other way and
 * checks its result with the same search, so that a stored name leads back to the same device. The
 * last functions build the device list and the JACK names.
 */
#include "station/sound_devices.h"

#include <cmath>

#include "station/station.h"

namespace tw {

namespace {

// Folds ASCII letters alone, whatever the locale; other bytes, such as those of UTF-8 letters,
// must match exactly.
char FoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool ContainsIgnoringCase(std::string_view text, std::string_view part) {
  // Without this check an overlong part would still fail, but the loop relies on nothing else to
  // keep start + i inside the text. An empty part would match at once, so FindDeviceByName turns
  // it away first.
  if (part.size() > text.size()) return false;
  for (std::size_t start = 0; start + part.size() <= text.size(); ++start) {
    std::size_t i = 0;
    while (i < part.size() && FoldCase(text[start + i]) == FoldCase(part[i])) ++i;
    if (i == part.size()) return true;
  }
  return false;
}

// Applies one name setting to its index; a name that matches nothing leaves it.
void ChooseOne(Station& st, bool input, const std::string& part, std::int32_t& index) {
  if (part.empty()) return;
  // The devices' own names: the lists a dialog shows may add to them.
  std::vector<std::string> names;
  for (const SoundDeviceInfo& d :
       input ? st.platform.sound->InputDevices() : st.platform.sound->OutputDevices())
    names.push_back(d.name);
  const int found = FindDeviceByName(names, part);
  if (found >= 0) {
    index = found;
    return;
  }
  // The index is still the stored one here, so the notice names the device that will be used.
  if (st.platform.ui) st.platform.ui->ShowNotice(NoDeviceMatchesText(input, part, index, names));
}

void AppendDeviceLine(std::string& text, const char* kind, int index, bool selected,
                      const SoundDeviceInfo& d) {
  text += kind;
  // Pads the kind to 7 characters: "input" gets two spaces and "output" one. A kind longer than 7
  // would make the unsigned subtraction wrap round.
  text += std::string(7 - std::string_view(kind).size(), ' ');
  text += std::to_string(index);
  text += selected ? " * \"" : "   \"";
  text += d.name;
  text += '"';
  std::string details = d.hostApi;
  // A rate of 0 or less is left out, and with no host API either the brackets go too. Otherwise
  // they read, for example, "(ALSA, 48000 Hz)".
  if (d.defaultSampleRate > 0) {
    if (!details.empty()) details += ", ";
    details += std::to_string(static_cast<long>(std::lround(d.defaultSampleRate))) + " Hz";
  }
  if (!details.empty()) text += " (" + details + ")";
  text += '\n';
}

}  // namespace

int FindDeviceByName(const std::vector<std::string>& names, std::string_view part) {
  if (part.empty()) return -1;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (ContainsIgnoringCase(names[i], part)) return static_cast<int>(i);
  }
  return -1;
}

std::string DeviceNameToStore(const std::vector<std::string>& names, int index,
                              const std::string& current) {
  if (index < 0 || index >= static_cast<int>(names.size())) return current;
  // The user's own wording stays as long as it finds this index first; a match on an earlier
  // device does not count.
  if (!current.empty() && FindDeviceByName(names, current) == index) return current;
  std::string name = names[static_cast<std::size_t>(index)];
  // "USB Audio (hw:1,0)" becomes "USB Audio". If two cards share that name, the cut name finds the
  // first of them, so for the second the full name with its address is returned.
  const std::size_t address = name.rfind(" (hw:");
  if (address != std::string::npos && name.back() == ')') name.erase(address);
  // Cut short, the name must still find this device first.
  if (FindDeviceByName(names, name) != index) return names[static_cast<std::size_t>(index)];
  return name;
}

std::string NoDeviceMatchesText(bool input, std::string_view part, int fallbackIndex,
                                const std::vector<std::string>& names) {
  const char* kind = input ? "input" : "output";
  std::string text = std::string("No sound ") + kind + " device name contains \"" +
                     std::string(part) + "\"; using " + kind + " device " +
                     std::to_string(fallbackIndex) + ". " + (input ? "Input" : "Output") +
                     " devices:";
  if (names.empty()) return text + " none.";
  for (std::size_t i = 0; i < names.size(); ++i) {
    text += (i == 0 ? " " : ", ") + std::to_string(i) + " \"" + names[i] + "\"";
  }
  return text + ".";
}

void ChooseSoundDevicesByName(Station& st) {
  if (!st.platform.sound) return;
  Settings& s = st.settings;
  ChooseOne(st, true, s.SndRXDeviceName, s.SndRXDevice);
  ChooseOne(st, false, s.SndTXDeviceName, s.SndTXDevice);
}

std::string DeviceListText(const std::vector<SoundDeviceInfo>& inputs,
                           const std::vector<SoundDeviceInfo>& outputs, int selectedInput,
                           int selectedOutput) {
  std::string text = "Sound devices (* the one the settings select):\n";
  if (inputs.empty()) text += "input: none\n";
  // The index printed is the list position, the same number the settings hold. A selected index
  // outside the list marks no device.
  for (std::size_t i = 0; i < inputs.size(); ++i)
    AppendDeviceLine(text, "input", static_cast<int>(i), static_cast<int>(i) == selectedInput,
                     inputs[i]);
  if (outputs.empty()) text += "output: none\n";
  for (std::size_t i = 0; i < outputs.size(); ++i)
    AppendDeviceLine(text, "output", static_cast<int>(i), static_cast<int>(i) == selectedOutput,
                     outputs[i]);
  return text;
}

std::string JackClientNameFor(const std::string& settingsPath) {
  const std::size_t slash = settingsPath.find_last_of('/');
  std::string file = slash == std::string::npos ? settingsPath : settingsPath.substr(slash + 1);
  if (file == kSettingsFileName || file.empty()) return "tonewright";
  // The size test keeps a file named just ".ini" from being cut to nothing.
  if (file.size() > 4 && file.ends_with(".ini")) file.resize(file.size() - 4);
  // JACK names hold at most 63 bytes; a ':' would end the client's part of a port name.
  if (file.size() > 40) file.resize(40);
  // Works on bytes, so a UTF-8 letter of two bytes becomes two underscores. With at most 40 bytes
  // left, the 11 of "tonewright-" bring the name to 51, within the JACK limit.
  for (char& c : file) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.';
    if (!kept) c = '_';
  }
  return "tonewright-" + file;
}

std::string JackPortsText(const std::string& client) {
  return "JACK ports of this station: " + client + ":in_A " + client + ":in_B " + client +
         ":out_A " + client + ":out_B\n"
         "  connected to the chosen JACK device at start; patch others, e.g.\n"
         "  jack_connect " + client + ":out_A system:playback_1\n";
}

}  // namespace tw
