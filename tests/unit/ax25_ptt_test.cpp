/*
 * Checks keying through the RTS and DTR lines of a serial port and the data bits of a parallel
 * port, using fakes that record each change. A test picks a port by name, runs the serial and the
 * parallel opener, keys or releases a channel and compares what reached the fake. Settings for
 * dual PTT and swapped pins have to be in place before keying, since they decide which line or
 * bits a channel uses. Further tests cover the parallel presence test, the tray state and the
 * sorting of port names into kinds.
 */
#include "ptt/ax25_ptt.h"

#include <gtest/gtest.h>

#include "station/station.h"
#include "fake_devices.h"
#include "support.h"

namespace tw {
namespace {

class PttTest : public ::testing::Test {
 protected:
  PttTest() {
    Platform p = fakes.Wire();
    p.serial = &serial;
    p.parallel = &parallel;
    st = MakeStation(p);
  }
  // Both openers run for any name, and the one whose kind does not match must stay silent. That is
  // why a missing COM9 gives one message and not two.
  void Open(const std::string& port) {
    st->settings.PTT = port;
    PttOpenCom(st->keying);
    PttOpenLpt(st->keying);
  }
  // Register 0 is the data register, whose bits do the keying.
  std::uint8_t Data(int port) const { return parallel.registers[port][0]; }

  test::FakePlatform fakes;
  test::FakeSerialPorts serial;
  test::FakeParallelPorts parallel;
  // Last member, so it is destroyed before the fake ports it was given pointers to.
  std::unique_ptr<Station> st;
};

struct SerialCase {
  bool dualPtt;
  bool swapPins;
  int channel;
  // Expected line states while the channel is keyed; after release both lines must be off.
  bool rts;
  bool dtr;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SerialCase. It makes a failing case readable.
void PrintTo(const SerialCase& c, std::ostream* os) {
  *os << "channel " << c.channel << (c.dualPtt ? ", DualPTT" : "") << (c.swapPins ? ", swapped" : "");
}

class SerialLineTable : public PttTest, public ::testing::WithParamInterface<SerialCase> {};

TEST_P(SerialLineTable, KeysTheLineOfTheTableAndReleasesIt) {
  const SerialCase c = GetParam();
  st->settings.DualPTT = c.dualPtt;
  st->settings.SwapPTTPins = c.swapPins;
  Open("COM1");
  ASSERT_TRUE(st->ptt.PortOpen);
  PttOn(st->keying, c.channel);
  EXPECT_EQ(serial.line.rts, c.rts);
  EXPECT_EQ(serial.line.dtr, c.dtr);
  PttOff(st->keying, c.channel);
  EXPECT_FALSE(serial.line.rts);
  EXPECT_FALSE(serial.line.dtr);
}

// Channel 1 keys RTS and channel 2 DTR, and swapping exchanges them. Without DualPTT channel 2 is
// treated as channel 1, giving RTS, or DTR when swapped. A channel number of 3 keys neither.
INSTANTIATE_TEST_SUITE_P(Lines, SerialLineTable,
                         ::testing::Values(SerialCase{true, false, 1, true, false},
                                           SerialCase{true, false, 2, false, true},
                                           SerialCase{true, true, 1, false, true},
                                           SerialCase{true, true, 2, true, false},
                                           SerialCase{false, false, 2, true, false},
                                           SerialCase{false, true, 2, false, true},
                                           SerialCase{true, false, 3, false, false}));

// Both lines are cleared at open so that the port does not start out keyed. The comparison covers
// the order and also that nothing else was changed.
TEST_F(PttTest, SerialOpenClearsDtrThenRts) {
  Open("COM1");
  EXPECT_EQ(serial.opened, std::vector<std::string>{"COM1"});
  EXPECT_EQ(serial.line.changes, (std::vector<std::string>{"DTR off", "RTS off"}));
  EXPECT_TRUE(fakes.ui.messages.empty());
}

TEST_F(PttTest, SerialNamesOutsideTheDialogAndDevicePathsOpen) {
  for (const char* name : {"COM27", "/dev/ttyUSB0"}) {
    Open(name);
    EXPECT_TRUE(st->ptt.PortOpen) << name;
    EXPECT_EQ(serial.opened.back(), name);
    // Both closers are called, as Open calls both openers; the one without a port of its kind must
    // do no harm.
    PttCloseCom(st->keying);
    PttCloseLpt(st->keying);
    EXPECT_FALSE(serial.line.open);
  }
  EXPECT_TRUE(fakes.ui.messages.empty());
}

// Keying after a failed open must neither touch a line nor repeat the message.
TEST_F(PttTest, MissingSerialPortIsReportedOnceAndKeyingDoesNothing) {
  Open("COM9");
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Information);
  EXPECT_EQ(fakes.ui.messages[0].text, "Cannot open port: COM9");
  EXPECT_FALSE(st->ptt.PortOpen);
  PttOn(st->keying, 1);
  PttOff(st->keying, 1);
  EXPECT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_TRUE(serial.line.changes.empty());
}

TEST_F(PttTest, NoneOpensNothingAndKeysNothing) {
  Open("NONE");
  EXPECT_FALSE(st->ptt.PortOpen);
  EXPECT_TRUE(serial.opened.empty());
  EXPECT_TRUE(parallel.claimed.empty());
  PttOn(st->keying, 1);
  EXPECT_TRUE(serial.line.changes.empty());
  EXPECT_TRUE(fakes.ui.messages.empty());
}

TEST_F(PttTest, LptNamesClaimTheirPort) {
  struct {
    const char* name;
    int port;
  } const cases[] = {{"LPT1", 1}, {"LPT2", 2}, {"LPT3", 3}};
  for (const auto& c : cases) EXPECT_EQ(LptPortNumber(c.name), c.port) << c.name;
  // Zero stands for a name that is no known parallel port.
  EXPECT_EQ(LptPortNumber("LPT4"), 0);
  Open("LPT2");
  EXPECT_EQ(parallel.claimed, std::vector<int>{2});
  PttCloseCom(st->keying);
  PttCloseLpt(st->keying);
  EXPECT_EQ(parallel.released, std::vector<int>{2});
  EXPECT_FALSE(st->ptt.PortOpen);
}

// Channel 1 owns bits 0x03 and channel 2 bits 0xC0. From 0x18, keying gives 0x18|0x03 = 0x1B, then
// 0x1B|0xC0 = 0xDB. Releasing channel 1 clears only its own bits and leaves 0xD8, and releasing
// channel 2 restores 0x18.
TEST_F(PttTest, ParallelMasksOfBothChannels) {
  parallel.registers[1][0] = 0x18;  // other bits the port holds stay as they are
  Open("LPT1");
  ASSERT_TRUE(st->ptt.PortOpen);
  EXPECT_EQ(Data(1), 0x18);
  PttOn(st->keying, 1);
  EXPECT_EQ(Data(1), 0x1B);
  PttOn(st->keying, 2);
  EXPECT_EQ(Data(1), 0xDB);
  PttOff(st->keying, 1);
  EXPECT_EQ(Data(1), 0xD8);
  PttOff(st->keying, 2);
  EXPECT_EQ(Data(1), 0x18);
}

TEST_F(PttTest, ParallelOpenSwitchesBothChannelsOff) {
  parallel.registers[2][0] = 0xFF;
  Open("LPT2");
  // Opening clears 0x03 and 0xC0 and leaves the rest: 0xFF without 0xC3 is 0x3C.
  EXPECT_EQ(Data(2), 0x3C);
}

TEST_F(PttTest, ParallelWithoutDualPttKeysChannelABits) {
  st->settings.DualPTT = false;
  Open("LPT1");
  PttOn(st->keying, 2);
  EXPECT_EQ(Data(1), 0x03);
}

TEST_F(PttTest, ParallelTestPatternsPrecedeEveryChange) {
  parallel.registers[1][0] = 0x10;
  Open("LPT1");
  // Drops the writes made while opening, so that only those caused by keying are compared.
  parallel.dataWrites[1].clear();
  PttOn(st->keying, 1);
  // The presence test writes its patterns and restores the old value before
  // the new value is written.
  EXPECT_EQ(parallel.dataWrites[1], (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0x10, 0x13}));
}

// Claiming the port succeeds although no hardware answers, so it counts as open. The presence test
// then fails on keying: it puts back the 0xFF it had read, and no fifth write with a keyed value
// follows.
TEST_F(PttTest, AbsentParallelPortIgnoresKeying) {
  parallel.present[1] = false;
  Open("LPT1");
  ASSERT_TRUE(st->ptt.PortOpen);
  parallel.dataWrites[1].clear();
  PttOn(st->keying, 1);
  // Only the presence test touched the port.
  EXPECT_EQ(parallel.dataWrites[1], (std::vector<std::uint8_t>{0x00, 0x55, 0xAA, 0xFF}));
}

// Unlike an absent port, an unclaimed one is not open at all, so keying does not even run the
// presence test.
TEST_F(PttTest, ParallelPortThatCannotBeClaimedIsReported) {
  parallel.ready = false;
  Open("LPT1");
  EXPECT_FALSE(st->ptt.PortOpen);
  ASSERT_EQ(fakes.ui.messages.size(), 1u);
  EXPECT_EQ(fakes.ui.messages[0].kind, MessageKind::Information);
  EXPECT_EQ(fakes.ui.messages[0].text, "Cannot open port: LPT1");
  PttOn(st->keying, 1);
  EXPECT_TRUE(parallel.dataWrites[1].empty());
}

TEST_F(PttTest, PresenceTestFallsBackToControlAndStatusRegisters) {
  // A port whose data register does not echo, judged by the other registers.
  struct Case {
    std::uint8_t control;
    std::uint8_t status;
    // Control 0x0C is enough by itself. With control 0xFF the status decides, 0x78 passing and
    // 0x00 failing. Control 0x00 fails even with status 0xFF.
    bool present;
  } const cases[] = {{0x0C, 0x00, true}, {0xFF, 0x78, true}, {0x00, 0xFF, false},
                     {0xFF, 0x00, false}};
  class DeafData : public test::FakeParallelPorts {
   public:
    // Claims success for data writes but drops them, so the register keeps 0x12, which matches
    // none of the patterns 0x00, 0x55 and 0xAA. The other registers still work.
    bool WriteRegister(int port, int reg, std::uint8_t value) override {
      return reg == 0 ? true : FakeParallelPorts::WriteRegister(port, reg, value);
    }
  };
  for (const Case& c : cases) {
    DeafData ports;
    ports.registers[1] = {0x12, c.status, c.control};
    TLptPortConnection lpt(&ports, 1);
    ASSERT_TRUE(lpt.IsReady());
    EXPECT_EQ(lpt.TestPort(1), c.present) << int(c.control) << " " << int(c.status);
  }
}

// Keying shows the transmitting tray state and releasing the idle one, with
// or without a port that opened.
TEST(PttTray, FollowsKeyingWhateverThePort) {
  class TrayUi : public test::FakeUserInterface {
   public:
    // Pairs of receiving and transmitting, in the order they were set.
    std::vector<std::pair<bool, bool>> states;
    void SetTrayState(bool receiving, bool transmitting) override {
      states.emplace_back(receiving, transmitting);
    }
  };
  // A new station per port keeps the lists apart. The exact comparison after PttOn also shows that
  // opening, whether it worked or not, sets no tray state.
  for (const char* port : {"NONE", "COM9", "COM1", "LPT1"}) {
    test::FakePlatform fakes;
    TrayUi ui;
    test::FakeSerialPorts serial;
    test::FakeParallelPorts parallel;
    Platform p = fakes.Wire();
    p.ui = &ui;
    p.serial = &serial;
    p.parallel = &parallel;
    auto st = MakeStation(p);
    st->settings.PTT = port;
    PttOpenCom(st->keying);
    PttOpenLpt(st->keying);
    PttOn(st->keying, 2);
    EXPECT_EQ(ui.states, (std::vector<std::pair<bool, bool>>{{false, true}})) << port;
    PttOff(st->keying, 2);
    EXPECT_EQ(ui.states, (std::vector<std::pair<bool, bool>>{{false, true}, {false, false}})) << port;
  }
}

// Matching is case-sensitive, so "com1" is no port, and an empty name counts as NONE. Device paths
// are taken as serial ports.
TEST_F(PttTest, SettingsKindOfPort) {
  struct {
    const char* name;
    PttPortKind kind;
  } const cases[] = {{"COM1", PttPortKind::Serial},   {"COM15", PttPortKind::Serial},
                     {"/dev/ttyS0", PttPortKind::Serial}, {"LPT1", PttPortKind::Parallel},
                     {"NONE", PttPortKind::None},     {"", PttPortKind::None},
                     {"com1", PttPortKind::None}};
  for (const auto& c : cases) EXPECT_EQ(PttKindOf(c.name), c.kind) << c.name;
}

}  // namespace
}  // namespace tw
