// The volume menu items: which mixer program to start for a sound device.
// Programs and arguments are a list, run without a shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tw {

struct MixerCommand {
  std::string program;
  std::vector<std::string> arguments;
};

// Whether a program of this name can be run (found on the PATH).
using ProgramFinder = std::function<bool(const std::string&)>;

// pavucontrol on its playback or recording tab; else alsamixer for card
// `device` in the first terminal found. Nothing when neither exists.
std::optional<MixerCommand> MixerCommandFor(bool output, int device, const ProgramFinder& found);
// The message shown when no mixer was found, naming what was looked for.
std::string NoMixerMessage();

}  // namespace tw
