// Keying through the USB sound-interface GPIO, rigctld and GPIO lines, seen
// through the fakes of the platform boundary.
#include <gtest/gtest.h>

#include <utility>

#include "station/station.h"
#include "fake_devices.h"
#include "fake_ptt_devices.h"
#include "fake_sound.h"
#include "ptt/ax25_ptt.h"
#include "support.h"

namespace tw {
namespace {

using test::Report;

// The station under test drives fakes that the fixture owns, so a test sets up a fake (devices,
// busy lines, refusals) before opening and afterwards reads what was written to it.
class PttDeviceTest : public ::testing::Test {
 protected:
  PttDeviceTest() {
    // The device pointers are put in before MakeStation gets the Platform, so the station is built
    // on the same fakes that the tests inspect.
    Platform p = fakes.Wire();
    p.sound = &card;
    p.hidraw = &hid;
    p.gpio = &gpio;
    p.rig = &rig;
    st = MakeStation(p);
  }
  // Opens without closing first. Several tests call this repeatedly, and messages from earlier
  // opens stay in the fake until a test clears them.
  void Open(const std::string& setting) {
    st->settings.PTT = setting;
    PttOpenPort(st->keying);
  }
  std::vector<Report>& Reports(const std::string& path) { return hid.state[path].reports; }
  // Gives the message texts in the order shown, so one comparison checks wording, order and count.
  // The kind is left out and has to be checked on fakes.ui.messages itself.
  std::vector<std::string> MessageTexts() const {
    std::vector<std::string> texts;
    for (const auto& m : fakes.ui.messages) texts.push_back(m.text);
    return texts;
  }

  test::FakePlatform fakes;
  test::FakeSoundCard card;
  test::FakeHidRawDevices hid;
  test::FakeGpioChips gpio;
  test::FakeRigControlLink rig;
  // Declared after the fakes, so it is destroyed before them and its pointers to them stay valid
  // throughout its destruction.
  std::unique_ptr<Station> st;
};

// ---- USB sound-interface GPIO ----

struct ReportCase {
  const char* setting;
  bool dualPtt;
  int channel;
  // The third byte holds the pin levels and the fourth the mask of configured pins, with pin n at
  // bit n-1. Pins 3,4 give mask 0x0C, and keying pin 3 alone gives level 0x04. The mask is the
  // same in both reports; only the level changes.
  Report on;
  Report off;
};

class Cm108Reports : public PttDeviceTest, public ::testing::WithParamInterface<ReportCase> {};

TEST_P(Cm108Reports, KeyAndReleaseWriteTheReport) {
  const ReportCase c = GetParam();
  st->settings.DualPTT = c.dualPtt;
  Open(c.setting);
  ASSERT_TRUE(st->ptt.PortOpen) << c.setting;
  PttOn(st->keying, c.channel);
  PttOff(st->keying, c.channel);
  const auto& reports = Reports("/dev/hidraw1");
  // The first report, at open, is the released one.
  EXPECT_EQ(reports, (std::vector<Report>{c.off, c.on, c.off})) << c.setting << " ch " << c.channel;
  // The report kept ready for a crash must be the released one with the full mask, so that with
  // pins 3,4 both of them drop, whichever channel was keyed.
  EXPECT_EQ(hid.state["/dev/hidraw1"].crashReport, c.off);
}

// The cases fix three rules. Without a pin number, pin 3 is used (0x04). A single pin serves both
// channels, so channel 2 on ":4" gives 0x08. With two pins, channel 1 takes the first and channel
// 2 the second, so channel 2 on "1,8" gives level 0x80 under mask 0x81.
INSTANTIATE_TEST_SUITE_P(
    Pins, Cm108Reports,
    ::testing::Values(
        ReportCase{"CM108:/dev/hidraw1:1", true, 1, {0, 0, 0x01, 0x01, 0}, {0, 0, 0x00, 0x01, 0}},
        ReportCase{"CM108:/dev/hidraw1", true, 1, {0, 0, 0x04, 0x04, 0}, {0, 0, 0x00, 0x04, 0}},
        ReportCase{"CM108:/dev/hidraw1", true, 2, {0, 0, 0x04, 0x04, 0}, {0, 0, 0x00, 0x04, 0}},
        ReportCase{"CM108:/dev/hidraw1:4", true, 2, {0, 0, 0x08, 0x08, 0}, {0, 0, 0x00, 0x08, 0}},
        ReportCase{"CM108:/dev/hidraw1:8", true, 1, {0, 0, 0x80, 0x80, 0}, {0, 0, 0x00, 0x80, 0}},
        ReportCase{"CM108:/dev/hidraw1:3,4", true, 1, {0, 0, 0x04, 0x0C, 0}, {0, 0, 0x00, 0x0C, 0}},
        ReportCase{"CM108:/dev/hidraw1:3,4", true, 2, {0, 0, 0x08, 0x0C, 0}, {0, 0, 0x00, 0x0C, 0}},
        ReportCase{"CM108:/dev/hidraw1:1,8", true, 2, {0, 0, 0x80, 0x81, 0}, {0, 0, 0x00, 0x81, 0}},
        // Without DualPTT channel B keys channel A's pin.
        ReportCase{"CM108:/dev/hidraw1:3,4", false, 2, {0, 0, 0x04, 0x0C, 0},
                   {0, 0, 0x00, 0x0C, 0}}));

// A report carries the levels of both pins at once, so a change on one channel has to repeat the
// current level of the other. The level byte goes 0x00, 0x04, 0x0C, 0x08, 0x00; releasing channel
// 1 must leave 0x08 rather than clear the byte. DualPTT is not set here, so the test relies on the
// station starting with it on.
TEST_F(PttDeviceTest, Cm108TwoChannelsKeyedTogetherKeepEachOthersPin) {
  // Listing the device under a known USB id keeps the "not a known CM108-family device" warning
  // away, which the check for no messages at the end depends on.
  hid.devices = {{"/dev/hidraw1", 0x0d8c, 0x0012, false}};
  Open("CM108:/dev/hidraw1:3,4");
  PttOn(st->keying, 1);
  PttOn(st->keying, 2);
  PttOff(st->keying, 1);
  PttOff(st->keying, 2);
  EXPECT_EQ(Reports("/dev/hidraw1"),
            (std::vector<Report>{{0, 0, 0x00, 0x0C, 0},
                                 {0, 0, 0x04, 0x0C, 0},
                                 {0, 0, 0x0C, 0x0C, 0},
                                 {0, 0, 0x08, 0x0C, 0},
                                 {0, 0, 0x00, 0x0C, 0}}));
  EXPECT_TRUE(fakes.ui.messages.empty());
}

// With no path in the setting, a known chip on the transmit sound card wins, even when another
// known chip is listed before it. Failing that, a known chip elsewhere is taken only if it is the
// sole one; with two the choice would be ambiguous, so nothing is opened and the user gets a
// message.
TEST_F(PttDeviceTest, Cm108FindsTheInterfaceOfTheSoundCardInUse) {
  card.outputNames = {"default", "USB Audio Device: - (hw:2,0)"};
  // Index 1 selects the second output name, the one the device search must be asked about.
  st->settings.SndTXDevice = 1;
  struct Case {
    const char* name;
    // An entry gives the path, the USB vendor and product ids, and whether the device belongs to
    // the sound card in use.
    std::vector<HidRawInfo> devices;
    const char* chosen;  // empty: none, with a message
  } const cases[] = {
      {"on the sound card, before another",
       {{"/dev/hidraw0", 0x0d8c, 0x000c, false}, {"/dev/hidraw3", 0x0d8c, 0x013c, true}},
       "/dev/hidraw3"},
      {"the only known chip elsewhere", {{"/dev/hidraw2", 0x0c76, 0x1607, false}}, "/dev/hidraw2"},
      {"an unknown chip on the sound card is passed over",
       {{"/dev/hidraw0", 0x046d, 0xc52b, true}, {"/dev/hidraw4", 0x1209, 0x7388, false}},
       "/dev/hidraw4"},
      {"two known chips elsewhere",
       {{"/dev/hidraw0", 0x0d8c, 0x000c, false}, {"/dev/hidraw1", 0x0d8c, 0x0012, false}}, ""},
      {"no known chip", {{"/dev/hidraw0", 0x046d, 0xc52b, false}}, ""},
  };
  for (const Case& c : cases) {
    hid.devices = c.devices;
    // The station and fakes live through the whole loop, so the logs are emptied here; otherwise
    // the exact comparisons below would also see the previous case.
    hid.opened.clear();
    fakes.ui.messages.clear();
    Open("CM108");
    EXPECT_EQ(hid.soundDeviceAskedAbout, "USB Audio Device: - (hw:2,0)");
    if (*c.chosen) {
      EXPECT_EQ(hid.opened, std::vector<std::string>{c.chosen}) << c.name;
      EXPECT_TRUE(st->ptt.PortOpen) << c.name;
      EXPECT_TRUE(fakes.ui.messages.empty()) << c.name;
    } else {
      EXPECT_TRUE(hid.opened.empty()) << c.name;
      EXPECT_FALSE(st->ptt.PortOpen) << c.name;
      ASSERT_EQ(fakes.ui.messages.size(), 1u) << c.name;
      EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Information);
    }
    // Also runs after a failed open, where there is nothing to close, so closing has to tolerate a
    // port that never opened.
    PttClosePort(st->keying);
  }
  // The message of the last table case is still in the list, hence the look at back() instead of a
  // comparison of the whole list.
  hid.devices.clear();
  Open("CM108");
  EXPECT_EQ(MessageTexts().back(),
            "Cannot open port: CM108 (no USB sound interface of the CM108 family found)");
}

// A path in the setting overrides the search: an unfamiliar device only draws a warning and is
// opened anyway. The warning quotes the USB ids when the device is listed, as for hidraw5, and
// leaves them out when it is not, as for /tmp/fake-hid. The third device is known and adds no
// message, which keeps the count at two.
TEST_F(PttDeviceTest, Cm108DeviceNamedExplicitlyIsUsedWhateverItIs) {
  hid.devices = {{"/dev/hidraw5", 0x046d, 0xc52b, false}, {"/dev/hidraw6", 0x0d8c, 0x0012, false}};
  Open("CM108:/dev/hidraw5");
  EXPECT_TRUE(st->ptt.PortOpen);
  Open("CM108:/tmp/fake-hid");
  EXPECT_TRUE(st->ptt.PortOpen);
  Open("CM108:/dev/hidraw6");
  ASSERT_EQ(fakes.ui.messages.size(), 2u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Warning);
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "PTT: /dev/hidraw5 is not a known CM108-family device (USB 046d:c52b); keying its "
                "GPIO all the same",
                "PTT: /tmp/fake-hid is not a known CM108-family device; keying its GPIO all the "
                "same"}));
  // The three opens followed one another without a close; keying must reach the device opened
  // last, on the default pin 3.
  PttOn(st->keying, 1);
  EXPECT_EQ(Reports("/dev/hidraw6").back(), (Report{0, 0, 0x04, 0x04, 0}));
}

TEST_F(PttDeviceTest, Cm108OpenFailuresNameTheDeviceAndTheReason) {
  hid.denied = {"/dev/hidraw1"};
  hid.missing = {"/dev/hidraw9"};
  Open("CM108:/dev/hidraw1");
  Open("CM108:/dev/hidraw9");
  Open("CM108:/dev/hidraw1:9");
  // The failures sit at positions 1, 3 and 4 because the first two opens each leave another
  // message before the failure. Pin number 9 is rejected with a single message.
  EXPECT_EQ(MessageTexts()[1],
            "Cannot open port: CM108:/dev/hidraw1 (/dev/hidraw1: Permission denied; add the udev "
            "rule 90-tonewright-hidraw.rules to /etc/udev/rules.d, be in group audio, and plug "
            "the interface in again)");
  EXPECT_EQ(MessageTexts()[3],
            "Cannot open port: CM108:/dev/hidraw9 (/dev/hidraw9: No such file or directory)");
  EXPECT_EQ(MessageTexts()[4], "Cannot open port: CM108:/dev/hidraw1:9 (GPIO numbers are 1 to 8)");
  EXPECT_FALSE(st->ptt.PortOpen);
  PttOn(st->keying, 1);
  // Neither the failed opens nor keying with no port open may leave any trace of a device in the
  // fake.
  EXPECT_TRUE(hid.state.empty());
}

// The released report written at open doubles as a test of the device. If it is refused, the open
// fails and the device must be closed again, not left held.
TEST_F(PttDeviceTest, Cm108ThatRefusesTheReportIsNotOpened) {
  hid.refuseReports = true;
  hid.devices = {{"/dev/hidraw1", 0x0d8c, 0x0012, false}};
  Open("CM108:/dev/hidraw1");
  EXPECT_FALSE(st->ptt.PortOpen);
  EXPECT_FALSE(hid.state["/dev/hidraw1"].open);
  EXPECT_EQ(MessageTexts(),
            std::vector<std::string>{"Cannot open port: CM108:/dev/hidraw1 (/dev/hidraw1: the "
                                     "device does not take the GPIO report)"});
}

// No PttOff comes before the close, so the final report with level 0x00 can only come from
// closing. Without it the transmitter would stay keyed after the port is gone.
TEST_F(PttDeviceTest, Cm108CloseReleasesAKeyedPin) {
  hid.devices = {{"/dev/hidraw1", 0x0d8c, 0x0012, false}};
  Open("CM108:/dev/hidraw1");
  PttOn(st->keying, 1);
  PttClosePort(st->keying);
  EXPECT_EQ(Reports("/dev/hidraw1").back(), (Report{0, 0, 0x00, 0x04, 0}));
  EXPECT_FALSE(hid.state["/dev/hidraw1"].open);
  EXPECT_FALSE(st->ptt.PortOpen);
}

// ---- rigctld ----

class RigTest : public PttDeviceTest {
 protected:
  // The flag goes up before the station is told, because the station sends the wanted PTT state
  // from within this call and must already find the link connected.
  void Connect() {
    rig.connected = true;
    RigLinkConnected(st->keying);
  }
  void Reply(const std::string& line) { RigLinkReply(st->keying, line); }
};

TEST_F(RigTest, OpenConnectsAndReleasesOnceConnected) {
  Open("RIGCTLD");
  EXPECT_TRUE(st->ptt.PortOpen);
  EXPECT_EQ(rig.host, "127.0.0.1");
  EXPECT_EQ(rig.port, 4532);
  EXPECT_EQ(rig.crashLine, "T 0");
  EXPECT_TRUE(rig.sent.empty());
  Connect();
  EXPECT_EQ(rig.sent, std::vector<std::string>{"T 0"});
  // The one request sent so far has started one 500 ms wait for its answer.
  EXPECT_EQ(rig.timeouts, std::vector<int>{500});
}

TEST_F(RigTest, KeyAndReleaseAreConfirmed) {
  Open("RIGCTLD:10.1.2.3:4600");
  EXPECT_EQ(rig.host, "10.1.2.3");
  EXPECT_EQ(rig.port, 4600);
  Connect();
  // Answers the "T 0" sent on connecting. Replies are matched to requests in order, so leaving
  // this out would make the next reply count for the wrong request.
  Reply("RPRT 0");
  PttOn(st->keying, 1);
  Reply("RPRT 0");
  // The rig has one PTT for both channels, so a release on channel 2 ends the keying begun on
  // channel 1. The carriage return on the reply below must not spoil its recognition.
  PttOff(st->keying, 2);
  Reply("RPRT 0\r");
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"T 0", "T 1", "T 0"}));
  EXPECT_TRUE(st->ptt.Rig.Awaiting.empty());
  EXPECT_TRUE(fakes.ui.notices.empty());
  EXPECT_TRUE(fakes.ui.messages.empty());
}

// Only the first error in a run gives a notice. Here -11 is reported and -1 is swallowed, the
// success after the next "T 1" ends the run, and -9 is reported again, which makes two notices.
TEST_F(RigTest, ErrorRepliesAreReportedOnceUntilARequestSucceeds) {
  Open("RIGCTLD");
  Connect();
  Reply("RPRT 0");
  PttOn(st->keying, 1);
  Reply("RPRT -11");
  PttOff(st->keying, 1);
  Reply("RPRT -1");
  EXPECT_EQ(fakes.ui.notices,
            std::vector<std::string>{"PTT: rigctld at 127.0.0.1:4532 answered T 1 with RPRT -11"});
  PttOn(st->keying, 1);
  Reply("RPRT 0");
  PttOff(st->keying, 1);
  Reply("RPRT -9");
  EXPECT_EQ(fakes.ui.notices.back(), "PTT: rigctld at 127.0.0.1:4532 answered T 0 with RPRT -9");
  EXPECT_EQ(fakes.ui.notices.size(), 2u);
  // Lines that are not replies (and replies nobody waits for) change nothing.
  Reply("Frequency: 145000000");
  Reply("RPRT -5");
  EXPECT_EQ(fakes.ui.notices.size(), 2u);
}

// A timeout reports but does not give up the request: its entry stays in Awaiting, so a late reply
// still pairs with the right one.
TEST_F(RigTest, NoAnswerIsReportedOnceAndALateAnswerStillCounts) {
  Open("RIGCTLD");
  Connect();
  Reply("RPRT 0");
  PttOn(st->keying, 1);
  RigLinkNoReply(st->keying);
  RigLinkNoReply(st->keying);
  EXPECT_EQ(fakes.ui.notices, std::vector<std::string>{
                                  "PTT: rigctld at 127.0.0.1:4532 did not confirm T 1 within 500 ms"});
  // The transmission goes on; the release is sent all the same.
  PttOff(st->keying, 1);
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"T 0", "T 1", "T 0"}));
  Reply("RPRT 0");
  // Awaiting holds true for "T 1" and false for "T 0", oldest first. After the release it was
  // {true, false}; the first reply settles the late "T 1" and leaves {false}.
  EXPECT_EQ(st->ptt.Rig.Awaiting, std::deque<bool>{false});
  Reply("RPRT 0");
  EXPECT_TRUE(st->ptt.Rig.Awaiting.empty());
  EXPECT_EQ(fakes.ui.notices.size(), 1u);
}

TEST_F(RigTest, DroppedConnectionIsReportedAndTheNewOneSendsTheWantedState) {
  Open("RIGCTLD");
  Connect();
  Reply("RPRT 0");
  PttOn(st->keying, 1);
  rig.connected = false;
  RigLinkDropped(st->keying);
  EXPECT_EQ(fakes.ui.notices, std::vector<std::string>{
                                  "PTT: rigctld at 127.0.0.1:4532 dropped the connection; connecting again"});
  // Replies to requests made on the lost connection can no longer come. Entries left here would be
  // paired with replies from the new connection.
  EXPECT_TRUE(st->ptt.Rig.Awaiting.empty());
  // Still transmitting when the link is back: keyed again.
  Connect();
  EXPECT_EQ(rig.sent.back(), "T 1");
  Reply("RPRT 0");
  rig.connected = false;
  RigLinkDropped(st->keying);
  // Released while the link was down: the new connection releases.
  PttOff(st->keying, 1);
  Connect();
  // The second "T 1" comes from reconnecting while still keyed, and the last "T 0" from
  // reconnecting after the release. The PttOff made while the link was down sent nothing itself.
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"T 0", "T 1", "T 1", "T 0"}));
}

// The guard that releases PTT behind a stalled main loop.
class ReleasingGuard : public PttGuard {
 public:
  bool released = false;
  void SetKeyed(bool) override {}
  // Reads and clears the flag in one step, so a release is handed out once, while Released() only
  // looks and leaves it set.
  bool TakeReleased() override { return std::exchange(released, false); }
  bool Released() const override { return released; }
};

TEST_F(RigTest, AConnectionMadeAfterTheGuardReleasedAStalledTransmissionDoesNotKey) {
  ReleasingGuard guard;
  // The fixture's station was made without this guard, so a new one is built from a Platform that
  // has it.
  Platform p = fakes.Wire();
  p.sound = &card;
  p.rig = &rig;
  p.pttGuard = &guard;
  st = MakeStation(p);
  Open("RIGCTLD");
  Connect();
  Reply("RPRT 0");
  PttOn(st->keying, 1);
  Reply("RPRT 0");
  // The loop stalls; the guard releases; the link drops and comes back
  // before the transmit cycle has run again.
  guard.released = true;
  rig.connected = false;
  RigLinkDropped(st->keying);
  Connect();
  // The last request was to key, and a plain reconnection would repeat "T 1". Because the guard
  // has released the transmitter meanwhile, the new connection must send "T 0" instead.
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"T 0", "T 1", "T 0"}));
  // The next transmission keys as ever.
  guard.released = false;
  Reply("RPRT 0");
  PttOff(st->keying, 1);
  PttOn(st->keying, 1);
  EXPECT_EQ(rig.sent.back(), "T 1");
}

// Keying without a link gives one notice, not one per call, and the calls are not queued. Of on,
// off, on only the final state is sent once the link is up, as a single "T 1".
TEST_F(RigTest, KeyingWhileNotConnectedIsReportedOnceAndSentOnConnection) {
  Open("RIGCTLD");
  PttOn(st->keying, 1);
  PttOff(st->keying, 1);
  PttOn(st->keying, 1);
  EXPECT_TRUE(rig.sent.empty());
  EXPECT_EQ(fakes.ui.notices,
            std::vector<std::string>{
                "PTT: rigctld at 127.0.0.1:4532 is not connected: transmitting without PTT"});
  Connect();
  EXPECT_EQ(rig.sent, std::vector<std::string>{"T 1"});
}

// Until the daemon has been reached, a failure is shown as a message, once, although attempts go
// on. After a first connection the loss is a notice, and the failed attempts that follow add
// nothing, so both counts stay at one.
TEST_F(RigTest, UnreachableDaemonIsReportedOnceAsAnOpenFailure) {
  Open("RIGCTLD:localhost:4999");
  RigLinkFailed(st->keying, "Connection refused");
  RigLinkFailed(st->keying, "Connection refused");
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{
                                "Cannot open port: RIGCTLD:localhost:4999 (rigctld at "
                                "localhost:4999: Connection refused; trying again every second)"});
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Information);
  // Once it was reached, losing it again is a notice.
  Connect();
  rig.connected = false;
  RigLinkDropped(st->keying);
  RigLinkFailed(st->keying, "Connection refused");
  EXPECT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.notices.size(), 1u);
}

// The closing release is sent even though "T 0" and "T 1" are still unanswered, and the link is
// closed once. Callbacks arriving after that must be ignored.
TEST_F(RigTest, CloseReleasesAKeyedRigAndStopsTheLink) {
  Open("RIGCTLD");
  Connect();
  PttOn(st->keying, 1);
  PttClosePort(st->keying);
  EXPECT_EQ(rig.sent, (std::vector<std::string>{"T 0", "T 1", "T 0"}));
  EXPECT_EQ(rig.closes, 1);
  EXPECT_FALSE(st->ptt.PortOpen);
  // Reports after closing are not the station's concern.
  RigLinkDropped(st->keying);
  EXPECT_TRUE(fakes.ui.notices.empty());
}

TEST_F(RigTest, ADaemonThatAnswersNothingIsConnectedAfresh) {
  Open("RIGCTLD");
  Connect();
  // Starts at 1 because the "T 0" sent on connecting already takes one place. The loop fills the
  // rest, so exactly kRigMaxAwaiting requests are unanswered.
  for (std::size_t i = 1; i < kRigMaxAwaiting; ++i) PttOn(st->keying, 1);
  EXPECT_EQ(rig.sent.size(), kRigMaxAwaiting);
  EXPECT_EQ(rig.opens, 1);
  // One request beyond the limit is not sent on the old link. The link is closed and opened again
  // instead, and the release goes out as the wanted state when the new connection is made.
  PttOff(st->keying, 1);
  EXPECT_EQ(rig.sent.size(), kRigMaxAwaiting);
  EXPECT_EQ(rig.closes, 1);
  EXPECT_EQ(rig.opens, 2);
  Connect();
  EXPECT_EQ(rig.sent.back(), "T 0");
}

// ---- GPIO lines ----

TEST_F(PttDeviceTest, GpioLineIsDrivenLowAtOpenAndHighWhenKeyed) {
  Open("GPIO:gpiochip0:17");
  ASSERT_TRUE(st->ptt.PortOpen);
  PttOn(st->keying, 1);
  PttOff(st->keying, 1);
  PttOn(st->keying, 2);
  EXPECT_EQ(gpio.lines[17].levels, (std::vector<bool>{false, true, false, true}));
  EXPECT_FALSE(gpio.lines[17].crashLevel);
  PttClosePort(st->keying);
  EXPECT_FALSE(gpio.lines[17].level);
  EXPECT_FALSE(gpio.lines[17].requested);
}

TEST_F(PttDeviceTest, GpioActiveLowLinesAreInverted) {
  Open("GPIO:gpiochip0:~5,27");
  ASSERT_TRUE(st->ptt.PortOpen);
  EXPECT_TRUE(gpio.lines[5].crashLevel);
  EXPECT_FALSE(gpio.lines[27].crashLevel);
  PttOn(st->keying, 1);
  PttOn(st->keying, 2);
  PttOff(st->keying, 1);
  EXPECT_EQ(gpio.lines[5].levels, (std::vector<bool>{true, false, true}));
  EXPECT_EQ(gpio.lines[27].levels, (std::vector<bool>{false, true}));
}

TEST_F(PttDeviceTest, GpioWithoutDualPttKeysLineA) {
  st->settings.DualPTT = false;
  Open("GPIO:gpiochip0:5,6");
  PttOn(st->keying, 2);
  EXPECT_TRUE(gpio.lines[5].level);
  EXPECT_FALSE(gpio.lines[6].level);
}

TEST_F(PttDeviceTest, GpioOpenFailuresNameTheLineAndTheReason) {
  gpio.busy = {6};
  Open("GPIO:gpiochip0:5,6");
  Open("GPIO:gpiochip7:5");
  // Still in force for the last open too, which nevertheless reports the malformed line: the
  // setting is checked before the chip is touched.
  gpio.deniedAll = true;
  Open("GPIO:gpiochip0:5");
  Open("GPIO:gpiochip0:x");
  EXPECT_EQ(MessageTexts(),
            (std::vector<std::string>{
                "Cannot open port: GPIO:gpiochip0:5,6 (gpiochip0 line 6: in use by another "
                "program: Device or resource busy)",
                "Cannot open port: GPIO:gpiochip7:5 (gpiochip7 line 5: No such file or directory)",
                "Cannot open port: GPIO:gpiochip0:5 (gpiochip0 line 5: Permission denied; give "
                "your user access to the chip's device (on Raspberry Pi OS: be in group gpio))",
                "Cannot open port: GPIO:gpiochip0:x (a line is a number, '~' before it for an "
                "active-low line)"}));
  EXPECT_FALSE(st->ptt.PortOpen);
  // Line 5 of the failed pair was given back released.
  EXPECT_FALSE(gpio.lines[5].requested);
  EXPECT_FALSE(gpio.lines[5].level);
}

// ---- what every kind shares ----

TEST_F(PttDeviceTest, WhichKindsShareOneLineBetweenTheChannels) {
  hid.devices = {{"/dev/hidraw1", 0x0d8c, 0x0012, false}};
  struct {
    const char* setting;
    bool dualPtt;
    // Whether keying one channel also occupies the line of the other. That holds for a single pin
    // or line, for the same pin given twice (3,3), for two of them with DualPTT off, and for the
    // rig. NONE has no line to share and gives false.
    bool shared;
  } const cases[] = {
      {"CM108:/dev/hidraw1", true, true},       {"CM108:/dev/hidraw1:3,4", true, false},
      {"CM108:/dev/hidraw1:3,3", true, true},   {"CM108:/dev/hidraw1:3,4", false, true},
      {"GPIO:gpiochip0:17", true, true},        {"GPIO:gpiochip0:17,27", true, false},
      {"GPIO:gpiochip0:17,27", false, true},    {"RIGCTLD", true, true},
      {"NONE", true, false},
  };
  for (const auto& c : cases) {
    st->settings.DualPTT = c.dualPtt;
    Open(c.setting);
    EXPECT_EQ(PttLinesShared(st->keying), c.shared) << c.setting << " " << c.dualPtt;
    PttClosePort(st->keying);
  }
}

// Opening must put the line in the released state whatever it was before, so a transmitter does
// not stay keyed from an earlier run.
TEST_F(PttDeviceTest, EveryKindOpensReleased) {
  hid.devices = {{"/dev/hidraw1", 0x0d8c, 0x0012, false}};
  Open("CM108:/dev/hidraw1:2");
  EXPECT_EQ(Reports("/dev/hidraw1"), (std::vector<Report>{{0, 0, 0x00, 0x02, 0}}));
  PttClosePort(st->keying);
  Open("GPIO:gpiochip0:4");
  EXPECT_EQ(gpio.lines[4].levels, std::vector<bool>{false});
  PttClosePort(st->keying);
  Open("RIGCTLD");
  // With rigctld the release cannot go out until the link is up, so the connection has to be
  // reported before "T 0" can be expected.
  rig.connected = true;
  RigLinkConnected(st->keying);
  EXPECT_EQ(rig.sent, std::vector<std::string>{"T 0"});
}

}  // namespace
}  // namespace tw
