/*
 * Collects from the running process what the choice of a settings path depends on: the
 * executable's folder, whether it is writable, and the user's configuration and home folders.
 * CurrentProgramPlace reads all of it afresh on each call, with no caching. The other two
 * functions hand the result to the core's path rules, and PrepareSettingsFolder may then create a
 * folder.
 */
#include "platform/program_place.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tw {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> Environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::optional<std::string> PasswordFileHome() {
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  // sysconf gives -1 when the system names no size; 16384 bytes are used then.
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir)
    return std::nullopt;
  return std::string(found->pw_dir);
}

}  // namespace

ProgramPlace CurrentProgramPlace() {
  ProgramPlace place;
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  place.executableDirectory = ec ? std::string(".") : exe.parent_path().string();
  place.executableDirectoryWritable = ::access(place.executableDirectory.c_str(), W_OK) == 0;
  place.xdgConfigHome = Environment("XDG_CONFIG_HOME");
  place.home = Environment("HOME");
  // An empty HOME counts as unset, so the password file answers in both cases.
  if (!place.home || place.home->empty()) place.home = PasswordFileHome();
  return place;
}

std::string ProgramSettingsPath(const std::optional<std::string>& config) {
  return ChooseSettingsPath(config, CurrentProgramPlace());
}

std::optional<std::string> PrepareSettingsFolder(const std::string& settingsPath) {
  const std::string folder = UserSettingsFolder(CurrentProgramPlace());
  if (folder.empty() || fs::path(settingsPath).parent_path() != fs::path(folder)) return std::nullopt;
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return std::nullopt;
  // This call resets ec, so an error left by the directory test is not reported as a failure to
  // create.
  fs::create_directories(folder, ec);
  if (ec) return "The settings folder \"" + folder + "\" could not be created: " + ec.message() + ".";
  return std::nullopt;
}

}  // namespace tw
