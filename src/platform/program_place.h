// The running program's place on this system (its folder, the user's
// configuration folder) and the settings path that follows from it.
#pragma once

#include <optional>
#include <string>

#include "base/settings_path.h"

namespace tw {

// Reads /proc/self/exe, the environment and the password file.
ProgramPlace CurrentProgramPlace();

// ChooseSettingsPath for this process.
std::string ProgramSettingsPath(const std::optional<std::string>& config);

// Creates the folder of `settingsPath` when it is the user's configuration
// folder and does not exist yet, so the first save can write the file there.
// An error text when it cannot be made.
std::optional<std::string> PrepareSettingsFolder(const std::string& settingsPath);

}  // namespace tw
