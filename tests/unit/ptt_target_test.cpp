/*
 * Checks how ParsePttSetting turns one setting string into a port kind with the details that kind
 * needs. Each test runs tables of settings against expected results and prints the setting when a
 * row fails. A usable setting leaves the error text empty and fills the part for its kind, while a
 * malformed one must set the error text.
 */
#include "ptt/ptt_target.h"

#include <gtest/gtest.h>

namespace tw {
namespace {

// The keyword must be complete: "CM1080" and "GPIOS" give None instead of matching by their first
// letters. Lower case is accepted for the CM108 and RIGCTLD keywords, and an empty setting means
// no port.
TEST(PttTarget, KindsOfSetting) {
  struct {
    const char* setting;
    PttPortKind kind;
  } const cases[] = {
      {"COM1", PttPortKind::Serial},      {"/dev/ttyUSB0", PttPortKind::Serial},
      {"LPT2", PttPortKind::Parallel},    {"NONE", PttPortKind::None},
      {"", PttPortKind::None},            {"CM108", PttPortKind::Cm108},
      {"cm108:/dev/hidraw2", PttPortKind::Cm108}, {"CM1080", PttPortKind::None},
      {"RIGCTLD", PttPortKind::Rigctld},  {"rigctld:host:1", PttPortKind::Rigctld},
      {"GPIO:gpiochip0:17", PttPortKind::Gpio}, {"GPIOS", PttPortKind::None},
  };
  for (const auto& c : cases) EXPECT_EQ(ParsePttSetting(c.setting).kind, c.kind) << c.setting;
}

// Without pins the first is 3 and the second 0, which stands for no second pin. A lone number is
// taken as a pin, not a path, so "CM108:8" leaves the path empty. Pins 1 and 8 pass, while 0 and 9
// are refused.
TEST(PttTarget, Cm108PathAndPins) {
  struct {
    const char* setting;
    const char* path;
    int a;
    int b;
  } const cases[] = {
      {"CM108", "", 3, 0},
      {"CM108:", "", 3, 0},
      {"CM108:/dev/hidraw1", "/dev/hidraw1", 3, 0},
      {"CM108:/dev/hidraw1:1", "/dev/hidraw1", 1, 0},
      {"CM108:/dev/hidraw1:3,4", "/dev/hidraw1", 3, 4},
      {"CM108:8", "", 8, 0},
      {"CM108::2,1", "", 2, 1},
  };
  for (const auto& c : cases) {
    const PttTarget t = ParsePttSetting(c.setting);
    EXPECT_EQ(t.error, "") << c.setting;
    EXPECT_EQ(t.cm108.path, c.path) << c.setting;
    EXPECT_EQ(t.cm108.gpioA, c.a) << c.setting;
    EXPECT_EQ(t.cm108.gpioB, c.b) << c.setting;
  }
  for (const char* bad : {"CM108:0", "CM108:9", "CM108:/dev/hidraw1:3,9", "CM108:3,4,5",
                          "CM108:/dev/hidraw1:x", "CM108:/dev/hidraw1:3:4", "CM108:3,"})
    EXPECT_NE(ParsePttSetting(bad).error, "") << bad;
}

TEST(PttTarget, RigctldHostAndPort) {
  struct {
    const char* setting;
    const char* host;
    int port;
  } const cases[] = {
      {"RIGCTLD", "127.0.0.1", 4532},
      {"RIGCTLD:radio.local", "radio.local", 4532},
      {"RIGCTLD:192.168.1.5:4533", "192.168.1.5", 4533},
      {"RIGCTLD::4600", "127.0.0.1", 4600},
      {"RIGCTLD:[::1]:4534", "::1", 4534},
      {"RIGCTLD:[fe80::1]", "fe80::1", 4532},
  };
  for (const auto& c : cases) {
    const PttTarget t = ParsePttSetting(c.setting);
    EXPECT_EQ(t.error, "") << c.setting;
    EXPECT_EQ(t.rig.host, c.host) << c.setting;
    EXPECT_EQ(t.rig.port, c.port) << c.setting;
  }
  for (const char* bad : {"RIGCTLD:host:0", "RIGCTLD:host:65536", "RIGCTLD:host:x", "RIGCTLD:[::1",
                          "RIGCTLD:[::1]4532"})
    EXPECT_NE(ParsePttSetting(bad).error, "") << bad;
}

TEST(PttTarget, GpioChipAndLines) {
  const PttTarget one = ParsePttSetting("GPIO:gpiochip0:17");
  EXPECT_EQ(one.error, "");
  EXPECT_EQ(one.gpio.chip, "gpiochip0");
  EXPECT_EQ(one.gpio.a.line, 17u);
  EXPECT_FALSE(one.gpio.a.activeLow);
  EXPECT_FALSE(one.gpio.b.has_value());

  // The tilde belongs to the one line it precedes: 5 is active low and 27 is not.
  const PttTarget two = ParsePttSetting("GPIO:/dev/gpiochip1:~5,27");
  EXPECT_EQ(two.error, "");
  EXPECT_EQ(two.gpio.chip, "/dev/gpiochip1");
  EXPECT_EQ(two.gpio.a.line, 5u);
  EXPECT_TRUE(two.gpio.a.activeLow);
  // ASSERT stops the test here, as the next lines dereference the optional.
  ASSERT_TRUE(two.gpio.b.has_value());
  EXPECT_EQ(two.gpio.b->line, 27u);
  EXPECT_FALSE(two.gpio.b->activeLow);

  for (const char* bad : {"GPIO", "GPIO:gpiochip0", "GPIO::17", "GPIO:gpiochip0:", "GPIO:gpiochip0:~",
                          "GPIO:gpiochip0:17,", "GPIO:gpiochip0:1,2,3", "GPIO:gpiochip0:17:1"})
    EXPECT_NE(ParsePttSetting(bad).error, "") << bad;
}

}  // namespace
}  // namespace tw
