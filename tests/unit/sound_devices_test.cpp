/*
 * Checks how a station finds its sound devices by a part of their name, what is stored and listed
 * for them, and how its JACK client is named. The text functions are run over tables of names. The
 * DeviceChoice tests run a station on a fake card: settings come in as text or from a file, the
 * name lookup may replace the device indexes, and the tests read back the indexes, the notices and
 * the saved text.
 */
#include "station/sound_devices.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "base/settings.h"
#include "station/startup.h"
#include "station/station.h"
#include "fake_sound.h"
#include "support.h"

namespace tw {
namespace {

// The first match in list order wins: "usb AUDIO" fits the names at 1 and 2 and gives 1, while
// "audio device" fits only the one at 2. An empty part gives -1 although every name contains it,
// so an unset name picks nothing.
TEST(DeviceByName, FirstNameContainingThePartIgnoringCase) {
  const std::vector<std::string> names = {"HDA Intel PCH: ALC892 Analog (hw:0,0)",
                                          "USB Audio CODEC: Audio (hw:1,0)", "usb audio device",
                                          "pulse"};
  const struct {
    const char* part;
    int index;
  } cases[] = {
      {"USB Audio", 1},  {"usb AUDIO", 1}, {"hw:1,0", 1}, {"audio device", 2},
      {"pulse", 3},      {"Pulse", 3},     {"ALC892", 0}, {"hw:2", -1},
      {"pulseaudio", -1}, {"", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(FindDeviceByName(names, c.part), c.index) << c.part;
  EXPECT_EQ(FindDeviceByName({}, "USB"), -1);
}

// The two lists hold the same names in a different order, so a lookup in the wrong list shows: the
// USB device is input 1 but output 2.
class DeviceChoice : public ::testing::Test {
 protected:
  DeviceChoice() {
    Platform p = fakes.Wire();
    p.sound = &card;
    st = MakeStation(p);
    st->settingsPath = "/nonexistent/tonewright-test/tw-velta-9k6.ini";
    card.inputNames = {"default", "USB Audio CODEC: Audio (hw:1,0)", "system"};
    card.outputNames = {"default", "system", "USB Audio CODEC: Audio (hw:1,0)"};
  }
  test::FakePlatform fakes;
  test::FakeSoundCard card;
  std::unique_ptr<Station> st;
};

// Both indexes in the text are 0 and get replaced, by 1 and 2. The names are kept as the user
// typed them, not as the device spells them.
TEST_F(DeviceChoice, AMatchingNameSetsTheIndexTheInputOpensAndTheFileKeeps) {
  LoadSettingsFromText(*st, "[Init]\nSndRXDevice=0\nSndTXDevice=0\nSndRXDeviceName=usb audio\n"
                            "SndTXDeviceName=USB AUDIO\n[AGWHost]\nServer=0\n");
  ChooseSoundDevicesByName(*st);
  EXPECT_EQ(st->settings.SndRXDevice, 1);
  EXPECT_EQ(st->settings.SndTXDevice, 2);
  EXPECT_TRUE(fakes.ui.notices.empty());
  const std::string text = SettingsFileText(st->settings, "");
  EXPECT_NE(text.find("SndRXDevice=1\nSndTXDevice=2\nSndRXDeviceName=usb audio\n"
                      "SndTXDeviceName=USB AUDIO\n"),
            std::string::npos)
      << text;
}

TEST_F(DeviceChoice, StartUpOpensTheDeviceFoundByNameAndShutDownSavesItsIndex) {
  char tmpl[] = "/tmp/tw-devices-XXXXXX";
  // mkdtemp writes the folder's name over the X's, so the template has to be a writable array.
  const std::filesystem::path dir = ::mkdtemp(tmpl);
  st->settingsPath = (dir / "tw.ini").string();
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before StartUp reads it.
  std::ofstream(st->settingsPath) << "[Init]\nSndRXDevice=0\nSndRXDeviceName=SYSTEM\n"
                                     "SndTXDeviceName=System\n[AGWHost]\nServer=0\n";
  StartUp(*st);
  EXPECT_EQ(card.lastInputDevice, 2);
  EXPECT_EQ(st->settings.SndTXDevice, 1);
  ShutDown(*st);
  std::ifstream in(st->settingsPath);
  // Without the extra parentheses around the first iterator this would declare a function.
  const std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  // The newline on both sides makes each match a whole line, so 21 does not pass for 2.
  for (const char* line : {"\nSndRXDevice=2\n", "\nSndTXDevice=1\n", "\nSndRXDeviceName=SYSTEM\n"})
    EXPECT_NE(saved.find(line), std::string::npos) << line << saved;
}

// A name that matches nothing leaves the index from the settings in force. The user gets one
// notice per direction with the numbered list to choose from, and no error message.
TEST_F(DeviceChoice, NoMatchFallsBackToTheIndexAndNamesTheDevices) {
  LoadSettingsFromText(*st, "[Init]\nSndRXDevice=2\nSndTXDevice=1\nSndRXDeviceName=Scarlett\n"
                            "SndTXDeviceName=Scarlett\n");
  ChooseSoundDevicesByName(*st);
  EXPECT_EQ(st->settings.SndRXDevice, 2);
  EXPECT_EQ(st->settings.SndTXDevice, 1);
  ASSERT_EQ(fakes.ui.notices.size(), 2u);
  EXPECT_EQ(fakes.ui.notices[0],
            "No sound input device name contains \"Scarlett\"; using input device 2. Input devices: "
            "0 \"default\", 1 \"USB Audio CODEC: Audio (hw:1,0)\", 2 \"system\".");
  EXPECT_EQ(fakes.ui.notices[1],
            "No sound output device name contains \"Scarlett\"; using output device 1. Output "
            "devices: 0 \"default\", 1 \"system\", 2 \"USB Audio CODEC: Audio (hw:1,0)\".");
  EXPECT_TRUE(fakes.ui.messages.empty());
}

// Only the input name is set, so the empty output list goes unmentioned.
TEST_F(DeviceChoice, NoDevicesAtAll) {
  card.inputNames.clear();
  card.outputNames.clear();
  LoadSettingsFromText(*st, "[Init]\nSndRXDeviceName=USB\n");
  ChooseSoundDevicesByName(*st);
  ASSERT_EQ(fakes.ui.notices.size(), 1u);
  EXPECT_EQ(fakes.ui.notices[0],
            "No sound input device name contains \"USB\"; using input device 0. Input devices: none.");
}

// 7 and 5 lie beyond the three names and are still left as they are: no range check happens at
// this step.
TEST_F(DeviceChoice, EmptyNamesLeaveTheIndexesAlone) {
  LoadSettingsFromText(*st, "[Init]\nSndRXDevice=7\nSndTXDevice=5\n");
  ChooseSoundDevicesByName(*st);
  EXPECT_EQ(st->settings.SndRXDevice, 7);
  EXPECT_EQ(st->settings.SndTXDevice, 5);
  EXPECT_TRUE(fakes.ui.notices.empty());
}

// The stored text has to lead back to the same index. The user's own text is kept if it does;
// otherwise the name without its address is taken, or the whole name if the short one finds
// another device first. For index 2 the short "USB Audio CODEC: Audio" would find 1, so the
// address stays. An index without a device gives back the current text.
TEST(DeviceNameToStore, FindsTheChosenDeviceAgainWhateverItsCardNumber) {
  const std::vector<std::string> names = {"HDA Intel PCH: ALC892 Analog (hw:0,0)",
                                          "USB Audio CODEC: Audio (hw:1,0)",
                                          "USB Audio CODEC: Audio (hw:2,0)", "pulse", "default"};
  const struct {
    const char* name;
    int index;
    std::string current;
    std::string stored;
  } cases[] = {
      {"the card address is dropped", 0, "", "HDA Intel PCH: ALC892 Analog"},
      {"a name without an address stays whole", 3, "", "pulse"},
      {"the user's text still finds the device", 0, "alc892", "alc892"},
      {"the user's text found another device", 3, "alc892", "pulse"},
      // Two cards of one kind: only the address tells them apart.
      {"the second of two alike keeps its address", 2, "", "USB Audio CODEC: Audio (hw:2,0)"},
      {"the first of two alike is found first without it", 1, "", "USB Audio CODEC: Audio"},
      {"no device there", 7, "USB", "USB"},
      {"no device at all", -1, "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceNameToStore(names, c.index, c.current), c.stored) << c.name;
}

TEST(DeviceList, OneLinePerDeviceWithTheSelectedMarked) {
  const std::vector<SoundDeviceInfo> inputs = {{"default", "ALSA", 44100},
                                               {"USB Audio CODEC: Audio (hw:1,0)", "ALSA", 48000},
                                               {"system", "JACK Audio Connection Kit", 48000}};
  const std::vector<SoundDeviceInfo> outputs = {{"default", "ALSA", 44100}, {"bare", "", 0}};
  EXPECT_EQ(DeviceListText(inputs, outputs, 2, 0),
            "Sound devices (* the one the settings select):\n"
            "input  0   \"default\" (ALSA, 44100 Hz)\n"
            "input  1   \"USB Audio CODEC: Audio (hw:1,0)\" (ALSA, 48000 Hz)\n"
            "input  2 * \"system\" (JACK Audio Connection Kit, 48000 Hz)\n"
            "output 0 * \"default\" (ALSA, 44100 Hz)\n"
            "output 1   \"bare\"\n");
  EXPECT_EQ(DeviceListText({}, {}, 0, 0),
            "Sound devices (* the one the settings select):\ninput: none\noutput: none\n");
  // An index beyond the list marks nothing.
  EXPECT_EQ(DeviceListText({{"a", "ALSA", 8000}}, {}, 3, -1),
            "Sound devices (* the one the settings select):\ninput  0   \"a\" (ALSA, 8000 Hz)\n"
            "output: none\n");
}

// The name comes from the file name without its folder and ".ini", cut to 40 characters;
// tw-velta-9k6 adds nothing to "tonewright". Spaces and colons become underscores, since JACK puts
// a colon between client and port.
TEST(JackClientName, FollowsTheSettingsFileName) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"/etc/tonewright/tw-velta-9k6.ini", "tonewright"},
      {"tw-velta-9k6.ini", "tonewright"},
      {"/home/u/.config/tonewright/east.ini", "tonewright-east"},
      {"west", "tonewright-west"},
      {"/tmp/two words:x.ini", "tonewright-two_words_x"},
      {"/tmp/.ini", "tonewright-.ini"},
      {"/tmp/a.b-c_d.ini", "tonewright-a.b-c_d"},
      {"/tmp/0123456789012345678901234567890123456789xyz.ini",
       "tonewright-0123456789012345678901234567890123456789"},
  };
  for (const auto& c : cases) EXPECT_EQ(JackClientNameFor(c.path), c.name) << c.path;
}

TEST(JackClientName, PortsTextNamesTheFourPortsAndAConnection) {
  EXPECT_EQ(JackPortsText("tonewright-east"),
            "JACK ports of this station: tonewright-east:in_A tonewright-east:in_B "
            "tonewright-east:out_A tonewright-east:out_B\n"
            "  connected to the chosen JACK device at start; patch others, e.g.\n"
            "  jack_connect tonewright-east:out_A system:playback_1\n");
}

}  // namespace
}  // namespace tw
