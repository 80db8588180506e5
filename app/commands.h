// The program's commands; each parses its own options (argv[0] is the command name).
#pragma once

namespace tw {

int RunGenCommand(int argc, char** argv);
int RunDecodeCommand(int argc, char** argv);
int RunStationCommand(int argc, char** argv);

}  // namespace tw
