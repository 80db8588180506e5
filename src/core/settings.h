// Settings store: every setting of the station, loaded from and saved to one INI file.
#pragma once

#include <optional>
#include <string>

namespace tw {

struct Station;

struct Settings {};

// Reads the settings file and applies corrections, derived values and the
// filter design.
void LoadSettings(Station& st);
// Writes the settings file; returns an error text the caller can show when the
// file could not be written (the old file is then left as it was).
std::optional<std::string> SaveSettings(Station& st);

}  // namespace tw
