/*
 * Drives the settings dialog's logic without a window: the form is filled from the settings and
 * the device lists, edited, and applied to a station on fake sound, serial and server parts. The
 * fakes and the window hooks write to one shared log, which is how the tests check the order in
 * which sound, keying and display are handled. Some values take effect at once, sound values
 * restart the input, and server values wait for a restart of the program. Device names must be
 * given to the fakes before the form is filled, because filling reads them.
 */
#include "ui/logic/AX25_set_logic.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DialogStation;

// Stands in for the window's callbacks and writes to the station's log, so their place among the
// device events can be checked. It does not own the log, and the callbacks from Make keep its
// address, so it must outlive their use.
struct Hooks {
  std::vector<std::string>* log;
  std::function<void()> atDrawScale;
  SettingsWindowHooks Make() {
    return {[this] {
              log->push_back("draw scale");
              // Optional: an empty function is skipped, and a test that sets one can look at the
              // station at the moment the scale is drawn.
              if (atDrawScale) atDrawScale();
            },
            [this] { log->push_back("waterfall flags"); }};
  }
};

TEST(SettingsFill, ListsDevicesInOrderAndSelectsTheSetting) {
  DialogStation d("[Init]\nSndRXDevice=1\nSndTXDevice=7\nPTT=COM3\nPriority=1\n"
                  "TX_corr_PPM=-12\n[AGWHost]\nPort=8001\n[KISS]\nServer=1\n");
  d.sound.inputNames = {"In one", "In two"};
  d.sound.outputNames = {"Out one", "Out two", "Out three"};
  d.serial.devicePaths = {"/dev/ttyUSB0", "/dev/serial/by-id/usb-FTDI_A-if00-port0"};
  const SettingsForm f = FillSettingsForm(*d.st);
  EXPECT_THAT(f.inputDevices, ElementsAre("In one", "In two"));
  EXPECT_THAT(f.outputDevices, ElementsAre("Out one", "Out two", "Out three"));
  EXPECT_EQ(f.inputDevice, 1);
  EXPECT_EQ(f.outputDevice, 0);  // index 7 is beyond the list
  // The parts are "NONE", COM1 to COM15, LPT1 to LPT3 and the two serial devices found, 21 in all,
  // so LPT1 sits at 1 + 15 = 16 and the first device path at 19.
  EXPECT_EQ(f.pttPorts.size(), 1u + 15 + 3 + 2);
  EXPECT_EQ(f.pttPorts.front(), "NONE");
  EXPECT_EQ(f.pttPorts[15], "COM15");
  EXPECT_EQ(f.pttPorts[16], "LPT1");
  EXPECT_EQ(f.pttPorts[18], "LPT3");
  EXPECT_EQ(f.pttPorts[19], "/dev/ttyUSB0");
  EXPECT_EQ(f.pttPorts[20], "/dev/serial/by-id/usb-FTDI_A-if00-port0");
  EXPECT_EQ(f.pttPort, "COM3");
  EXPECT_EQ(f.txSampleRate, "48000");
  EXPECT_EQ(f.txCorrPpm, "-12");
  EXPECT_EQ(f.priority, 1);
  EXPECT_EQ(f.agwPort, "8001");
  EXPECT_TRUE(f.agwEnabled);
  EXPECT_EQ(f.kissPort, "8100");
  EXPECT_TRUE(f.kissEnabled);
  EXPECT_TRUE(f.dualPtt);
  EXPECT_THAT(d.MessageTexts(), IsEmpty());
}

// Outputs are looked up first, and finding none ends the device part: in the first row the input
// list stays empty although one input exists, and there is a single message. The fields after the
// devices, such as the sample rate, are filled all the same.
TEST(SettingsFill, MissingDevicesAreReportedAndTheRestIsFilled) {
  struct Case {
    std::vector<std::string> outputs, inputs;
    std::vector<std::string> messages;
    std::size_t outputCount, inputCount;
  };
  const Case cases[] = {
      {{}, {"In"}, {"Sound devices for output not found!"}, 0, 0},
      {{"Out"}, {}, {"Sound devices for input not found!"}, 1, 0},
  };
  for (const Case& c : cases) {
    DialogStation d("[Init]\nRXSampleRate=44100\n");
    d.sound.outputNames = c.outputs;
    d.sound.inputNames = c.inputs;
    const SettingsForm f = FillSettingsForm(*d.st);
    EXPECT_EQ(d.MessageTexts(), c.messages);
    EXPECT_EQ(f.outputDevices.size(), c.outputCount);
    EXPECT_EQ(f.inputDevices.size(), c.inputCount);
    // No input is selected in either row, which the form marks with -1.
    EXPECT_EQ(f.inputDevice, -1);
    EXPECT_EQ(f.rxSampleRate, "44100");
    EXPECT_EQ(f.pttPort, "NONE");
  }
}

TEST(SettingsFill, PttSettingsNotInTheList) {
  struct Case {
    const char* setting;
    const char* shown;
  };
  // A COM or LPT name beyond the list and text the keying does not know show
  // as "NONE"; a device path that is merely unplugged and the other forms of
  // PTT line keep their text.
  const Case cases[] = {{"COM20", "NONE"},
                        {"LPT4", "NONE"},
                        {"garbage", "NONE"},
                        {"/dev/ttyUSB3", "/dev/ttyUSB3"},
                        {"CM108:/dev/hidraw2:3,4", "CM108:/dev/hidraw2:3,4"},
                        {"RIGCTLD:127.0.0.1:4532", "RIGCTLD:127.0.0.1:4532"}};
  for (const Case& c : cases) {
    DialogStation d(std::string("[Init]\nPTT=") + c.setting + "\n", false);
    const SettingsForm f = FillSettingsForm(*d.st);
    EXPECT_EQ(f.pttPort, c.shown) << c.setting;
    // The shown text stands in the list exactly once: a kept device path is added to it, and
    // "NONE" is not added a second time.
    EXPECT_EQ(std::count(f.pttPorts.begin(), f.pttPorts.end(), c.shown), 1) << c.setting;
  }
}

// Holds a station, a form filled from it and the hooks. The form matches the settings at the
// start, so what a test sees after Apply comes from the fields it changed. Apply passes the form
// by reference, which lets tests read back trimmed text. The station is declared first and so
// outlives the hooks that point to its log.
class SettingsApply : public ::testing::Test {
 protected:
  explicit SettingsApply(const std::string& ini = "") : d_(ini) {
    d_.sound.outputNames = {"Out one", "Out two"};
    d_.sound.inputNames = {"In one", "In two"};
    form_ = FillSettingsForm(*d_.st);
    hooks_.log = &d_.log;
  }
  bool Apply() { return ApplySettingsForm(*d_.st, form_, hooks_.Make()); }

  DialogStation d_;
  SettingsForm form_;
  Hooks hooks_;
};

// Each row spoils one field of a fresh copy of the form. The bad texts cover a trailing letter, an
// empty field, a fraction, a double sign, a blank inside the number and a value too large for the
// number type. 42999 and 49001 lie just outside the accepted limits.
TEST_F(SettingsApply, EditChecksInOrderWithTheirWarnings) {
  struct Case {
    std::string SettingsForm::*edit;
    const char* text;
    const char* warning;
  };
  const Case cases[] = {
      {&SettingsForm::txSampleRate, "48k", "Check TXSampleRate value must be integer number!"},
      {&SettingsForm::rxSampleRate, "", "Check RXSampleRate value must be integer number!"},
      {&SettingsForm::txCorrPpm, "1.5", "Check TX correction PPM value must be integer number!"},
      {&SettingsForm::rxCorrPpm, "+-3", "Check RX correction PPM value must be integer number!"},
      {&SettingsForm::agwPort, "80 00", "AGWPE Server Port value must be integer number!"},
      {&SettingsForm::kissPort, "99999999999", "KISS Server Port value must be integer number!"},
      {&SettingsForm::txSampleRate, "49001", "TXSampleRate value must be in range 44100-48000 hz!"},
      {&SettingsForm::txSampleRate, "42999", "TXSampleRate value must be in range 44100-48000 hz!"},
      {&SettingsForm::rxSampleRate, "49001", "RXSampleRate value must be in range 44100-48000 hz!"},
      {&SettingsForm::rxSampleRate, "0", "RXSampleRate value must be in range 44100-48000 hz!"},
  };
  for (const Case& c : cases) {
    SettingsForm f = form_;
    // These two valid changes go along with the bad one, so a partial store would show in the
    // checks after the loop.
    f.colorWaterfall = true;
    f.agwEnabled = false;
    // The pointer to member picks the field this row spoils.
    f.*c.edit = c.text;
    d_.fakes.ui.messages.clear();
    EXPECT_FALSE(ApplySettingsForm(*d_.st, f, hooks_.Make())) << c.text;
    ASSERT_EQ(d_.fakes.ui.messages.size(), 1u) << c.text;
    EXPECT_EQ(d_.fakes.ui.messages[0].kind, MessageKind::Warning);
    EXPECT_EQ(d_.fakes.ui.messages[0].text, c.warning);
  }
  // A failed check stores, applies and saves nothing.
  EXPECT_FALSE(d_.settings().DispMode);
  EXPECT_TRUE(d_.settings().NextAgwServer);
  EXPECT_THAT(d_.log, IsEmpty());
  EXPECT_FALSE(d_.Saved());
}

// Both ends, 43000 and 49000, are themselves accepted.
TEST_F(SettingsApply, RatesFrom43000To49000AreAccepted) {
  for (const char* rate : {"43000", "44100", "49000"}) {
    SettingsForm f = form_;
    f.txSampleRate = rate;
    f.rxSampleRate = rate;
    d_.fakes.ui.messages.clear();
    EXPECT_TRUE(ApplySettingsForm(*d_.st, f, hooks_.Make())) << rate;
    EXPECT_THAT(d_.MessageTexts(), IsEmpty()) << rate;
    EXPECT_EQ(std::to_string(d_.settings().TXSampleRate), rate);
    EXPECT_EQ(d_.SavedValue("Init", "RXSampleRate"), rate);
  }
}

TEST_F(SettingsApply, BlanksAroundEntriesAreTrimmedAndWrittenBack) {
  form_.txSampleRate = " 48000 ";
  form_.kissPort = "\t8101 ";
  EXPECT_TRUE(Apply());
  EXPECT_EQ(form_.txSampleRate, "48000");
  EXPECT_EQ(form_.kissPort, "8101");
  EXPECT_EQ(d_.settings().NextKissPort, 8101);
}

// The waterfall colour is not one of the sound values, so the input keeps running and is not
// closed.
TEST_F(SettingsApply, OnlyColorWaterfallAppliesAndSavesWithoutRestartingInput) {
  form_.colorWaterfall = true;
  EXPECT_TRUE(Apply());
  EXPECT_TRUE(d_.settings().DispMode);
  EXPECT_THAT(d_.log, ElementsAre("waterfall flags"));
  EXPECT_THAT(d_.MessageTexts(), IsEmpty());
  EXPECT_EQ(d_.SavedValue("Init", "DispMode"), "1");
  EXPECT_EQ(d_.sound.inputCloses, 0);
}

// The server settings exist twice: NextAgwPort is what the dialog stores and the file saves, while
// AgwPort is what the running server uses. The server goes on listening on 8000 until the program
// starts again.
TEST_F(SettingsApply, OnlyTheAgwPortSavesItAndGivesTheRestartNotice) {
  form_.agwPort = "8010";
  EXPECT_TRUE(Apply());
  EXPECT_EQ(d_.settings().NextAgwPort, 8010);
  EXPECT_EQ(d_.settings().AgwPort, 8000);
  EXPECT_EQ(d_.fakes.agwServer.port, 8000);
  EXPECT_TRUE(d_.fakes.agwServer.listening);
  ASSERT_EQ(d_.fakes.ui.messages.size(), 1u);
  EXPECT_EQ(d_.fakes.ui.messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(d_.fakes.ui.messages[0].text,
            "You must restart the program for the changes to take effect!");
  EXPECT_EQ(d_.SavedValue("AGWHost", "Port"), "8010");
  EXPECT_THAT(d_.log, ElementsAre("waterfall flags"));
}

// A sign and a large value pass the whole-number check and are then cut to 16 bits: 70000 - 65536
// = 4464, and -1 becomes 65535.
TEST_F(SettingsApply, PortsKeepTheirLow16Bits) {
  form_.agwPort = "70000";
  form_.kissPort = "-1";
  EXPECT_TRUE(Apply());
  EXPECT_EQ(d_.SavedValue("AGWHost", "Port"), "4464");
  EXPECT_EQ(d_.SavedValue("KISS", "Port"), "65535");
}

// The comparison is with the running server, not with the value stored last. Going from 8010 back
// to 8000 is a change to the stored value but leaves nothing to restart for.
TEST_F(SettingsApply, RestartNoticeWhenAServerSettingDiffersFromTheRunningOne) {
  // Back to the running value: no notice.
  form_.agwPort = "8010";
  EXPECT_TRUE(Apply());
  d_.fakes.ui.messages.clear();
  form_.agwPort = "8000";
  EXPECT_TRUE(Apply());
  EXPECT_THAT(d_.MessageTexts(), IsEmpty());
  form_.kissEnabled = true;
  EXPECT_TRUE(Apply());
  EXPECT_THAT(d_.MessageTexts(),
              ElementsAre("You must restart the program for the changes to take effect!"));
}

// This value is in both groups: it is stored at once with the input closed and opened around it,
// and it also gives the restart notice. The scale is drawn while the input is closed.
TEST_F(SettingsApply, DualChannelRestartsInputAppliesAtOnceAndGivesTheNotice) {
  form_.dualChannel = true;
  EXPECT_TRUE(Apply());
  EXPECT_TRUE(d_.settings().DualChan);
  EXPECT_THAT(d_.log,
              ElementsAre("waterfall flags", "close input", "draw scale", "open input"));
  EXPECT_THAT(d_.MessageTexts(),
              ElementsAre("You must restart the program for the changes to take effect!"));
  EXPECT_EQ(d_.SavedValue("Init", "DualChan"), "1");
}

// Each value of the sound group restarts the input on its own.
TEST_F(SettingsApply, EveryValueOfTheSoundGroupRestartsInput) {
  // Each edit must differ from the value the form is filled with, or nothing would restart;
  // dualPtt is therefore cleared, since it starts out ticked.
  const std::vector<std::function<void(SettingsForm&)>> edits = {
      [](SettingsForm& f) { f.outputDevice = 1; },   [](SettingsForm& f) { f.inputDevice = 1; },
      [](SettingsForm& f) { f.swapPttPins = true; }, [](SettingsForm& f) { f.singleChannelOutput = true; },
      [](SettingsForm& f) { f.dualPtt = false; },    [](SettingsForm& f) { f.txRotation = true; },
      [](SettingsForm& f) { f.txSampleRate = "44100"; },
      [](SettingsForm& f) { f.rxSampleRate = "44100"; },
      [](SettingsForm& f) { f.txCorrPpm = "5"; },    [](SettingsForm& f) { f.rxCorrPpm = "5"; },
  };
  for (std::size_t i = 0; i < edits.size(); ++i) {
    // A station of its own for each edit shows that this one value is enough to cause the restart.
    DialogStation d;
    d.sound.inputNames = d.sound.outputNames = {"a", "b"};
    SettingsForm f = FillSettingsForm(*d.st);
    edits[i](f);
    Hooks h{&d.log, {}};
    EXPECT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
    EXPECT_EQ(d.sound.inputCloses, 1) << i;
    // One opening comes from setting up the station and the second from the restart.
    EXPECT_EQ(d.sound.inputOpens, 2) << i;
    EXPECT_THAT(d.MessageTexts(), IsEmpty()) << i;
  }
}

// Starts from the busiest state, with both channels keyed and an output open, and checks that
// these are shut down before the new values are used. The input opens last, by which time the
// device, the rates and the filters are the new ones.
TEST(SettingsApplyOrder, SoundGroupStopsEverythingBeforeStoringAndRestartsInputLast) {
  DialogStation d("[Init]\nPTT=COM1\nDualPTT=1\n[Modem]\nRXFreq1=12000\n");
  d.sound.inputNames = {"In one", "In two"};
  SettingsForm f = FillSettingsForm(*d.st);
  // Both channels keyed, channel A sending.
  PttOn(d.st->keying, 1);
  PttOn(d.st->keying, 2);
  OpenOutput(*d.st, 1);
  ASSERT_EQ(d.st->sound.TxState[1], 2);
  // One coefficient of the first receiver is enough to tell whether the filters were designed
  // again, since the design depends on the sample rate.
  const float oldTap = d.st->filters.RxBandPassCoef[1][0][10];
  // Keying and opening the output have filled the log, and only what the apply does should be
  // compared.
  d.log.clear();

  f.inputDevice = 1;
  f.rxSampleRate = "44100";
  f.rxCorrPpm = "100";
  Hooks h{&d.log, {}};
  double rateAtScale = 0;
  float tapAtScale = 0;
  // The values are taken inside the callback because looking after the apply could not tell
  // whether they were ready before the scale was drawn.
  h.atDrawScale = [&] {
    rateAtScale = d.settings().EffectiveRxRate;
    tapAtScale = d.st->filters.RxBandPassCoef[1][0][10];
  };
  ASSERT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
  EXPECT_THAT(d.log, ElementsAre("waterfall flags", "close input", "RTS off", "DTR off",
                                 "close output 1", "draw scale", "open input"));
  // Stored, rates derived and filters redesigned before the scale is drawn.
  EXPECT_DOUBLE_EQ(rateAtScale, 44100 + 44100 * 100e-6);
  EXPECT_NE(tapAtScale, oldTap);
  EXPECT_EQ(d.sound.lastInputDevice, 1);
  EXPECT_EQ(d.sound.lastInputRate, 44100u);
  EXPECT_EQ(d.st->sound.TxState[1], 0);
  EXPECT_FALSE(d.serial.line.rts);
  EXPECT_FALSE(d.serial.line.dtr);
  EXPECT_EQ(d.SavedValue("Init", "SndRXDevice"), "1");
  EXPECT_EQ(d.SavedValue("Init", "RX_corr_PPM"), "100");
}

// The station has COM20 open, but the list ends at COM15, so the form shows "NONE". Applying the
// form without touching the field therefore stores "NONE" and closes the working port.
TEST(SettingsApplyPtt, ANameNotInTheListBecomesNoneAndClosesThePort) {
  DialogStation e("[Init]\nPTT=COM20\n", false);
  e.serial.present.insert("COM20");
  PttOpenCom(e.st->keying);
  ASSERT_TRUE(e.serial.line.open);
  SettingsForm f = FillSettingsForm(*e.st);
  ASSERT_EQ(f.pttPort, "NONE");
  Hooks h{&e.log, {}};
  EXPECT_TRUE(ApplySettingsForm(*e.st, f, h.Make()));
  EXPECT_EQ(e.settings().PTT, "NONE");
  EXPECT_FALSE(e.serial.line.open);
  EXPECT_FALSE(e.st->ptt.PortOpen);
  EXPECT_EQ(e.SavedValue("Init", "PTT"), "NONE");
}

// The list of opened ports still has its single entry from the start, and the log shows no serial
// event, so a keyed or idle line is not disturbed by an apply that leaves the port as it was.
TEST(SettingsApplyPtt, TheSamePortIsNotReopened) {
  DialogStation d("[Init]\nPTT=COM1\n");
  ASSERT_TRUE(d.serial.line.open);
  SettingsForm f = FillSettingsForm(*d.st);
  Hooks h{&d.log, {}};
  EXPECT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
  EXPECT_THAT(d.serial.opened, ElementsAre("COM1"));
  EXPECT_TRUE(d.serial.line.open);
  EXPECT_THAT(d.log, ElementsAre("waterfall flags"));
}

TEST(SettingsApplyPtt, AChangedPortIsClosedThenTheTypedOneOpened) {
  DialogStation d("[Init]\nPTT=COM1\n");
  // The line is keyed so that the log can show it being released, and the log is then cleared of
  // the keying itself.
  PttOn(d.st->keying, 1);
  d.log.clear();
  SettingsForm f = FillSettingsForm(*d.st);
  f.pttPort = " /dev/ttyUSB0 ";  // typed, with blanks
  Hooks h{&d.log, {}};
  EXPECT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
  EXPECT_EQ(d.settings().PTT, "/dev/ttyUSB0");
  EXPECT_THAT(d.serial.opened, ElementsAre("COM1", "/dev/ttyUSB0"));
  // The keyed line drops before the port closes; the new port starts unkeyed.
  EXPECT_THAT(d.log, ElementsAre("waterfall flags", "RTS off", "DTR off", "close serial", "DTR off",
                                 "RTS off"));
  EXPECT_EQ(d.SavedValue("Init", "PTT"), "/dev/ttyUSB0");
}

// Failing to open the port gives a message but does not fail the apply. The name is saved even
// though the port is not there at the moment.
TEST(SettingsApplyPtt, APortThatCannotBeOpenedIsStoredAndSavedAllTheSame) {
  DialogStation d;
  SettingsForm f = FillSettingsForm(*d.st);
  f.pttPort = "COM9";
  Hooks h{&d.log, {}};
  EXPECT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
  EXPECT_THAT(d.MessageTexts(), ElementsAre("Cannot open port: COM9"));
  EXPECT_EQ(d.SavedValue("Init", "PTT"), "COM9");
}

// The log is not cleared between the two applies, so the second list repeats the first entry. The
// priority call appears once, after the waterfall flags of the second apply.
TEST_F(SettingsApply, PriorityIsSetOnlyWhenChanged) {
  EXPECT_TRUE(Apply());
  EXPECT_THAT(d_.log, ElementsAre("waterfall flags"));
  form_.priority = 3;
  EXPECT_TRUE(Apply());
  EXPECT_THAT(d_.log, ElementsAre("waterfall flags", "waterfall flags", "priority 3"));
  EXPECT_EQ(d_.settings().Priority, 3);
  EXPECT_EQ(d_.SavedValue("Init", "Priority"), "3");
}

// With no list the form's selection is -1. That must count as no choice: it is not stored as a
// device number, and it does not restart the input.
TEST_F(SettingsApply, AnEmptyDeviceListLeavesTheDeviceAsItIs) {
  form_.outputDevices.clear();
  form_.outputDevice = -1;
  form_.inputDevices.clear();
  form_.inputDevice = -1;
  EXPECT_TRUE(Apply());
  EXPECT_EQ(d_.sound.inputCloses, 0);
  EXPECT_EQ(d_.settings().SndTXDevice, 0);
}

// The stored name drops the trailing "(hw:1,0)". Typed text matches as part of a name regardless
// of case, so "codec" finds the chosen device and is kept, while "HDA" finds device 0 instead of
// the chosen device 1 and is replaced. The output's name is stored too, although its selection was
// not changed.
TEST(SettingsApplyDeviceNames, AChosenDeviceStoresItsNameWithoutTheCardAddress) {
  struct Case {
    const char* ini;
    const char* storedInput;  // SndRXDeviceName after choosing input device 1
  };
  const Case cases[] = {
      {"", "USB Audio CODEC: Audio"},
      // A typed part that still finds the chosen device is kept as typed.
      {"[Init]\nSndRXDeviceName=codec\n", "codec"},
      // One that finds another device is replaced.
      {"[Init]\nSndRXDeviceName=HDA\n", "USB Audio CODEC: Audio"},
  };
  for (const Case& c : cases) {
    DialogStation d(c.ini);
    d.sound.inputNames = {"HDA Intel PCH: ALC (hw:0,0)", "USB Audio CODEC: Audio (hw:1,0)"};
    d.sound.outputNames = {"HDA Intel PCH: ALC (hw:0,0)"};
    SettingsForm f = FillSettingsForm(*d.st);
    f.inputDevice = 1;
    Hooks h{&d.log, {}};
    EXPECT_TRUE(ApplySettingsForm(*d.st, f, h.Make()));
    EXPECT_EQ(d.settings().SndRXDevice, 1) << c.ini;
    EXPECT_EQ(d.settings().SndRXDeviceName, c.storedInput) << c.ini;
    EXPECT_EQ(d.SavedValue("Init", "SndRXDeviceName"), c.storedInput) << c.ini;
    EXPECT_EQ(d.settings().SndTXDeviceName, "HDA Intel PCH: ALC") << c.ini;
  }
}

// A number may have one sign and must fit in 32 bits, so 2147483647 passes and 2147483648 fails.
// Failure tests as false and is distinct from a parsed 0.
TEST(SettingsWholeNumber, Forms) {
  EXPECT_EQ(ParseWholeNumber("0"), 0);
  EXPECT_EQ(ParseWholeNumber("-40"), -40);
  EXPECT_EQ(ParseWholeNumber("+40"), 40);
  EXPECT_EQ(ParseWholeNumber("2147483647"), 2147483647);
  for (const char* bad : {"", "+", "-", "12a", "0x10", "2147483648", "1 2", "++1"})
    EXPECT_FALSE(ParseWholeNumber(bad)) << bad;
  // Tabs and line ends at both ends count as blanks. Blanks inside are left for the parser, which
  // refuses "1 2".
  EXPECT_EQ(TrimBlanks(" \t 12 \r\n"), "12");
}

}  // namespace
}  // namespace tw
