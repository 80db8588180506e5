/*
 * Answers two questions from the command line without running the station: the version, and the
 * sound devices. The version is plain text, while the device list needs a Qt application, a
 * started sound card and a station with its settings loaded, because the list also takes the
 * devices chosen there. main asks AsksForVersion first, so `gen --version` never reaches gen's own
 * option parser.
 */
#include "app/info_commands.h"

#include <QCoreApplication>

#include <algorithm>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "base/settings.h"
#include "station/sound_devices.h"
#include "station/station.h"
#include "platform/console_ui.h"
#include "platform/library_versions.h"
#include "platform/portaudio_sound_card.h"
#include "platform/program_place.h"

#ifndef TW_VERSION
#define TW_VERSION "unknown"
#endif

namespace tw {

namespace {

constexpr const char* kListDevicesUsage = "usage: tonewright --list-devices [--config FILE]\n";
constexpr const char* kLicenceLine =
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>\n";

}  // namespace

bool AsksForVersion(int argc, char** argv) {
  if (argc >= 2 && std::string_view(argv[1]) == "--version") return true;
  // The argc >= 3 test guards argv[2] below; a later --version, as in `gen -o x.wav --version`,
  // does not count.
  const bool tool =
      argc >= 3 && (std::string_view(argv[1]) == "gen" || std::string_view(argv[1]) == "decode");
  return tool && std::string_view(argv[2]) == "--version";
}

int RunVersionCommand() {
  std::cout << "tonewright " << TW_VERSION << "\n" << kLicenceLine << LibraryVersionsText();
  return 0;
}

int RunListDevicesCommand(int argc, char** argv) {
  std::optional<std::string> config;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    // A trailing --config without a value fails this test and ends as an unknown option, status 2.
    if (a == "--config" && i + 1 < argc) {
      config = argv[++i];
    } else if (a == "--help" || a == "-h") {
      std::cout << kListDevicesUsage;
      return 0;
    } else {
      std::cerr << "tonewright: unknown option " << a << "\n" << kListDevicesUsage;
      return 2;
    }
  }
  // QCoreApplication keeps a reference to this count, so it must outlive app; at 1, Qt sees only
  // argv[0].
  int qtArgc = 1;
  QCoreApplication app(qtArgc, argv);
  ConsoleUserInterface ui(stdout, stderr);
  const std::string settingsPath = ProgramSettingsPath(config);
  PortAudioOptions options;
  options.jackClientName = JackClientNameFor(settingsPath);
  options.terminateAtEnd = false;  // the program ends with the card
  PortAudioSoundCard card(&ui, options);
  if (!card.Initialised()) {
    std::cerr << "tonewright: the sound system could not be started\n";
    return 1;
  }
  Platform platform;
  platform.sound = &card;
  platform.ui = &ui;
  auto st = MakeStation(platform);
  st->settingsPath = settingsPath;
  // Goes to standard error so that standard output carries just the list.
  std::cerr << "tonewright: settings file " << st->settingsPath << std::endl;
  LoadSettings(*st);
  // Must follow LoadSettings and precede the listing, which reads SndRXDevice and SndTXDevice.
  ChooseSoundDevicesByName(*st);
  const auto inputs = card.InputDevices();
  const auto outputs = card.OutputDevices();
  std::cout << DeviceListText(inputs, outputs, st->settings.SndRXDevice, st->settings.SndTXDevice);
  // One JACK device in either direction is enough to add the ports text.
  const auto onJack = [](const SoundDeviceInfo& d) { return d.hostApi == kJackHostApi; };
  if (std::any_of(inputs.begin(), inputs.end(), onJack) ||
      std::any_of(outputs.begin(), outputs.end(), onJack)) {
    std::cout << JackPortsText(options.jackClientName);
  }
  return 0;
}

}  // namespace tw
