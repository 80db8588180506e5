/*
 * Picks the command that opens a volume control, asking the given finder which programs exist. A
 * graphical mixer is preferred; otherwise alsamixer runs inside the first terminal found.
 */
#include "ui/logic/volume_mixer.h"

#include <array>

namespace tw {

namespace {

// Terminals with the option that runs the rest of the line as a command.
struct Terminal {
  const char* program;
  const char* runOption;
};
// The order is the order of preference, and NoMixerMessage lists the same entries, so a terminal
// added here appears in the message too.
constexpr std::array<Terminal, 5> kTerminals = {{{"x-terminal-emulator", "-e"},
                                                 {"gnome-terminal", "--"},
                                                 {"konsole", "-e"},
                                                 {"xfce4-terminal", "-x"},
                                                 {"xterm", "-e"}}};

}  // namespace

std::optional<MixerCommand> MixerCommandFor(bool output, int device, const ProgramFinder& found) {
  // The device number is not used on this path; only the direction selects the tab.
  if (found("pavucontrol")) return MixerCommand{"pavucontrol", {output ? "--tab=3" : "--tab=4"}};
  if (!found("alsamixer")) return std::nullopt;
  for (const Terminal& t : kTerminals) {
    if (!found(t.program)) continue;
    return MixerCommand{t.program,
                        {t.runOption, "alsamixer", "-c", std::to_string(device),
                         "-V", output ? "playback" : "capture"}};
  }
  // Reached when alsamixer exists but none of the terminals does.
  return std::nullopt;
}

std::string NoMixerMessage() {
  std::string text = "No volume control found. Looked for pavucontrol, and for alsamixer in a terminal (";
  for (std::size_t i = 0; i < kTerminals.size(); ++i) {
    if (i) text += ", ";
    text += kTerminals[i].program;
  }
  return text + ").";
}

}  // namespace tw
