/*
 * Checks how the settings file is chosen from the command line, the program's folder and the
 * environment, and which folder the log shares with it. A path given with --config is used as it
 * stands. Otherwise a writable folder that is not a bin or sbin folder keeps the file beside the
 * program; other places use an absolute XDG_CONFIG_HOME, then .config under the home folder, and
 * at last the program's folder.
 */
#include "base/settings_path.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tw {
namespace {

// The optionals keep an unset variable apart from one set to an empty string; the table expects
// the same result for both.
ProgramPlace Place(const std::string& dir, bool writable, std::optional<std::string> xdg,
                   std::optional<std::string> home) {
  return {dir, writable, std::move(xdg), std::move(home)};
}

TEST(SettingsPath, FollowsWhereTheProgramRunsAndTheEnvironment) {
  // The writable flag alone does not decide: /usr/bin stays an installed place even for root, and
  // the trailing separator of /home/u/.local/bin/ does not hide its bin.
  const struct {
    const char* name;
    ProgramPlace place;
    std::optional<std::string> config;
    std::string path;
  } cases[] = {
      {"build folder, writable", Place("/src/tw/build", true, "/home/u/.cfg", "/home/u"),
       std::nullopt, "/src/tw/build/tw-velta-9k6.ini"},
      {"read-only folder, XDG_CONFIG_HOME set", Place("/opt/tw", false, "/home/u/.cfg", "/home/u"),
       std::nullopt, "/home/u/.cfg/tonewright/tw-velta-9k6.ini"},
      {"read-only folder, XDG_CONFIG_HOME unset", Place("/usr/bin", false, std::nullopt, "/home/u"),
       std::nullopt, "/home/u/.config/tonewright/tw-velta-9k6.ini"},
      {"XDG_CONFIG_HOME empty counts as unset", Place("/usr/bin", false, "", "/home/u/"),
       std::nullopt, "/home/u/.config/tonewright/tw-velta-9k6.ini"},
      {"XDG_CONFIG_HOME relative is ignored", Place("/usr/bin", false, "cfg", "/home/u"),
       std::nullopt, "/home/u/.config/tonewright/tw-velta-9k6.ini"},
      {"XDG_CONFIG_HOME with a trailing separator", Place("/usr/bin", false, "/x/cfg/", "/home/u"),
       std::nullopt, "/x/cfg/tonewright/tw-velta-9k6.ini"},
      {"a bin folder root may write is still installed", Place("/usr/bin", true, std::nullopt, "/root"),
       std::nullopt, "/root/.config/tonewright/tw-velta-9k6.ini"},
      {"a user's own prefix", Place("/home/u/.local/bin/", true, std::nullopt, "/home/u"),
       std::nullopt, "/home/u/.config/tonewright/tw-velta-9k6.ini"},
      {"sbin", Place("/usr/local/sbin", true, "/cfg", "/home/u"), std::nullopt,
       "/cfg/tonewright/tw-velta-9k6.ini"},
      {"installed without any home: beside the program", Place("/usr/bin", false, std::nullopt, std::nullopt),
       std::nullopt, "/usr/bin/tw-velta-9k6.ini"},
      {"--config wins over the build folder", Place("/src/tw/build", true, std::nullopt, "/home/u"),
       "my.ini", "my.ini"},
      {"--config wins over the XDG folder", Place("/usr/bin", false, "/cfg", "/home/u"),
       "/etc/tonewright/tw-velta-9k6.ini", "/etc/tonewright/tw-velta-9k6.ini"},
  };
  for (const auto& c : cases) {
    // Paths are compared as text, so a doubled separator would fail, for instance after /x/cfg/ or
    // /home/u/.
    EXPECT_EQ(ChooseSettingsPath(c.config, c.place), c.path) << c.name;
  }
}

TEST(SettingsPath, TheLogGoesIntoTheSettingsFolder) {
  // A bare file name gives "." and a file in the root gives "/", so the result is never an empty
  // folder name.
  const struct {
    const char* settings;
    const char* folder;
  } cases[] = {
      {"/home/u/.config/tonewright/tw-velta-9k6.ini", "/home/u/.config/tonewright"},
      {"/src/tw/build/tw-velta-9k6.ini", "/src/tw/build"},
      {"my.ini", "."},
      {"conf/my.ini", "conf"},
      {"/x.ini", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(SettingsFolderOf(c.settings), c.folder) << c.settings;
}

}  // namespace
}  // namespace tw
