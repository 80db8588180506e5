// The program's informative options: --version and --list-devices.
#pragma once

namespace tw {

// True when the command line asks for the version: `tonewright --version`, or
// `--version` as the first option of a tool (`tonewright gen --version`).
bool AsksForVersion(int argc, char** argv);
// Prints the program's version and those of the libraries it runs with.
int RunVersionCommand();
// `tonewright --list-devices [--config FILE]` (argv[0] is "--list-devices").
int RunListDevicesCommand(int argc, char** argv);

}  // namespace tw
