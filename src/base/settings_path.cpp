/*
 * Picks the path of the settings file from a ProgramPlace that the caller has filled in; the work
 * is on strings alone, without asking the file system. A path given as config wins, then the
 * installed test decides between the user's folder and the executable's.
 */
#include "base/settings_path.h"

#include <filesystem>

#include "base/settings.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

// Stops at one character so that the root "/" survives.
std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

bool IsInstalledProgram(const ProgramPlace& place) {
  if (!place.executableDirectoryWritable) return true;
  // filename() is empty for a path that ends in a slash, so "/usr/bin/" is trimmed to "/usr/bin"
  // to yield "bin".
  const std::string name =
      fs::path(WithoutTrailingSeparators(place.executableDirectory)).filename().string();
  return name == "bin" || name == "sbin";
}

std::string UserSettingsFolder(const ProgramPlace& place) {
  // Relative values are invalid for the XDG variables and are ignored.
  if (place.xdgConfigHome && !place.xdgConfigHome->empty() && place.xdgConfigHome->front() == '/')
    return (fs::path(WithoutTrailingSeparators(*place.xdgConfigHome)) / kSettingsFolderName).string();
  if (place.home && !place.home->empty() && place.home->front() == '/')
    return (fs::path(WithoutTrailingSeparators(*place.home)) / ".config" / kSettingsFolderName)
        .string();
  return {};
}

std::string ChooseSettingsPath(const std::optional<std::string>& config, const ProgramPlace& place) {
  if (config) return *config;
  if (IsInstalledProgram(place)) {
    const std::string folder = UserSettingsFolder(place);
    if (!folder.empty()) return (fs::path(folder) / kSettingsFileName).string();
  }
  return DefaultSettingsPath(place.executableDirectory);
}

std::string SettingsFolderOf(const std::string& settingsPath) {
  // For "/a.ini" the parent is "/", which the trimming keeps.
  const fs::path parent = fs::path(settingsPath).parent_path();
  if (parent.empty()) return ".";
  return WithoutTrailingSeparators(parent.string());
}

}  // namespace tw
