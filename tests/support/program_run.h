// Running a command line through the shell, as the tests and benches run the
// program's own commands and the peers' tools.
#pragma once

#include <string>

namespace tw::test {

struct ProgramRun {
  int status = -1;  // the exit status; -1 when it did not start or exit
  std::string out;  // its standard output
};

// Runs `commandLine` with /bin/sh and reads its standard output to the end.
ProgramRun RunCommand(const std::string& commandLine);

// Standard output and error of `commandLine`, together.
std::string ShellOutput(const std::string& commandLine);

}  // namespace tw::test
