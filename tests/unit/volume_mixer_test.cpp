// Which mixer the volume items start, with which arguments.
#include "ui/logic/volume_mixer.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tw {
namespace {

// The lambda keeps its own copy of the set, so the finder stays usable after the argument is gone.
ProgramFinder Having(std::set<std::string> programs) {
  return [programs](const std::string& name) { return programs.count(name) > 0; };
}

// Pavucontrol is chosen even when alsamixer and a terminal are present. Output opens tab 3 and
// input tab 4; the card number 2 appears in neither.
TEST(MixerCommand, PavucontrolOnItsDeviceTabs) {
  const auto out = MixerCommandFor(true, 2, Having({"pavucontrol", "alsamixer", "xterm"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->program, "pavucontrol");
  EXPECT_EQ(out->arguments, (std::vector<std::string>{"--tab=3"}));
  const auto in = MixerCommandFor(false, 2, Having({"pavucontrol"}));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->arguments, (std::vector<std::string>{"--tab=4"}));
}

// Alsamixer needs a terminal and gets the card number through -c. The terminals take the command
// differently: xterm after -e, gnome-terminal after --. When both exist, gnome-terminal comes
// first.
TEST(MixerCommand, AlsamixerForTheCardInATerminal) {
  const auto out = MixerCommandFor(true, 2, Having({"alsamixer", "xterm"}));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->program, "xterm");
  EXPECT_EQ(out->arguments,
            (std::vector<std::string>{"-e", "alsamixer", "-c", "2", "-V", "playback"}));
  const auto in = MixerCommandFor(false, 0, Having({"alsamixer", "gnome-terminal", "xterm"}));
  ASSERT_TRUE(in);
  EXPECT_EQ(in->program, "gnome-terminal");
  EXPECT_EQ(in->arguments,
            (std::vector<std::string>{"--", "alsamixer", "-c", "0", "-V", "capture"}));
}

TEST(MixerCommand, NothingWithoutAMixerOrATerminal) {
  EXPECT_FALSE(MixerCommandFor(true, 0, Having({})));
  EXPECT_FALSE(MixerCommandFor(true, 0, Having({"xterm"})));
  // Alsamixer alone is not enough, as it has no terminal to run in; above, xterm alone has no
  // mixer to run.
  EXPECT_FALSE(MixerCommandFor(true, 0, Having({"alsamixer"})));
  EXPECT_EQ(NoMixerMessage(),
            "No volume control found. Looked for pavucontrol, and for alsamixer in a terminal "
            "(x-terminal-emulator, gnome-terminal, konsole, xfce4-terminal, xterm).");
}

}  // namespace
}  // namespace tw
