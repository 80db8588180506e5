// Sound devices by name: the settings may name the input and output devices by
// a part of their names (SndRXDeviceName, SndTXDeviceName), which stays right
// when a USB device plugged in elsewhere moves the indexes; and the device list
// a person reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/platform.h"

namespace tw {

struct Station;

// Index of the first name that contains `part`, ignoring the case of ASCII
// letters; -1 when none does or `part` is empty.
int FindDeviceByName(const std::vector<std::string>& names, std::string_view part);

// For each of SndRXDeviceName and SndTXDeviceName that is set: the first
// device whose own name (SoundDeviceInfo::name) matches has its index put into
// SndRXDevice or SndTXDevice. When none
// matches, a notice says so and names the devices there are; the stored index
// is then used as it is.
void ChooseSoundDevicesByName(Station& st);

// The name the Settings dialog stores beside the index of the device chosen
// from `names`: the setting the user wrote when it still finds that device,
// else the device's own name without a trailing ALSA card address (" (hw:1,0)"),
// which changes with the order the cards come up in. With no device at
// `index` the setting is kept.
std::string DeviceNameToStore(const std::vector<std::string>& names, int index,
                              const std::string& current);

// The notice for a name that matches no device. `input` tells the list.
std::string NoDeviceMatchesText(bool input, std::string_view part, int fallbackIndex,
                                const std::vector<std::string>& names);

// The list of `tonewright --list-devices`: a header line, then one line per
// device, "input" or "output", its index, "*" for the device the settings
// select, its quoted name, its host API and default sample rate.
std::string DeviceListText(const std::vector<SoundDeviceInfo>& inputs,
                           const std::vector<SoundDeviceInfo>& outputs, int selectedInput,
                           int selectedOutput);

// The station's JACK client name: "tonewright" with the settings file of the
// usual name, else "tonewright-" and the file's name without ".ini" (letters,
// digits, '-', '_' and '.' kept, others made '_'), so that stations with
// settings files of their own have clients of their own.
std::string JackClientNameFor(const std::string& settingsPath);

// What --list-devices adds when JACK devices are listed: the station's four
// ports under `client` and how to connect one.
std::string JackPortsText(const std::string& client);

}  // namespace tw
