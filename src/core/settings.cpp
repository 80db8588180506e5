/*
 * Forms the default settings path from the executable's folder.
 */
#include "core/settings.h"

#include "core/station.h"

namespace tw {

std::string DefaultSettingsPath(const std::string& executableDirectory) {
  std::string path = executableDirectory;
  // An empty folder gets no slash, or the file would land in the root.
  if (!path.empty() && path.back() != '/') path += '/';
  return path + kSettingsFileName;
}

void LoadSettings(Station&) {}
std::optional<std::string> SaveSettings(Station&) { return std::nullopt; }
void ApplyModemPreset(Station&, int, int) {}

}  // namespace tw
