// Program entry: picks the tool or the station from the command line.
#include <cstring>
#include <iostream>

#include "app/commands.h"
#include "app/info_commands.h"
#include "base/settings_reference.h"

int main(int argc, char** argv) {
  if (tw::AsksForVersion(argc, argv)) return tw::RunVersionCommand();
  if (argc >= 2 && std::strcmp(argv[1], "--list-devices") == 0)
    return tw::RunListDevicesCommand(argc - 1, argv + 1);
  // Not in --help: what writes doc/settings.md.
  if (argc == 2 && std::strcmp(argv[1], "settings-reference") == 0) {
    std::cout << tw::SettingsReferenceText();
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "gen") == 0) return tw::RunGenCommand(argc - 1, argv + 1);
  if (argc >= 2 && std::strcmp(argv[1], "decode") == 0)
    return tw::RunDecodeCommand(argc - 1, argv + 1);
  return tw::RunStationCommand(argc, argv);
}
