// Where the settings file lives: beside the program when it runs from a folder
// it may write (a build folder), in the user's configuration folder when it is
// installed, or wherever --config says.
#pragma once

#include <optional>
#include <string>

namespace tw {

// What the program knows about the place it runs in.
struct ProgramPlace {
  std::string executableDirectory;
  // The running user may create files in executableDirectory.
  bool executableDirectoryWritable = false;
  std::optional<std::string> xdgConfigHome;  // $XDG_CONFIG_HOME when set
  std::optional<std::string> home;           // $HOME, else the user's home from the password file
};

// Folder of the settings below the configuration folder.
inline constexpr const char* kSettingsFolderName = "tonewright";

// True when the program counts as installed: its folder cannot be written, or
// it is the bin/ or sbin/ folder of an install prefix (settings never go into
// one, not even for root, who may write there).
bool IsInstalledProgram(const ProgramPlace& place);

// The user's configuration folder for this program:
// $XDG_CONFIG_HOME/tonewright, or HOME/.config/tonewright when the variable is
// unset, empty or not an absolute path. Empty when neither is known.
std::string UserSettingsFolder(const ProgramPlace& place);

// `config` when given; beside the executable for a program that is not
// installed; in UserSettingsFolder for an installed one (beside the executable
// again when no home is known).
std::string ChooseSettingsPath(const std::optional<std::string>& config, const ProgramPlace& place);

// The folder that holds the settings file (with no trailing separator; "."
// for a bare file name): log.txt is written there.
std::string SettingsFolderOf(const std::string& settingsPath);

}  // namespace tw
