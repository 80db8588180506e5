/*
 * Runs a command line through popen, draining its output to the end before pclose collects the
 * exit status.
 */
#include "program_run.h"

#include <sys/wait.h>

#include <array>
#include <cstdio>

namespace tw::test {

ProgramRun RunCommand(const std::string& commandLine) {
  ProgramRun r;
  FILE* p = ::popen(commandLine.c_str(), "r");
  if (p == nullptr) return r;
  std::array<char, 4096> buf;
  for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), p)) > 0;) r.out.append(buf.data(), n);
  const int status = ::pclose(p);
  // A command killed by a signal has no exit status and gives -1.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

std::string ShellOutput(const std::string& commandLine) { return RunCommand(commandLine + " 2>&1").out; }

}  // namespace tw::test
