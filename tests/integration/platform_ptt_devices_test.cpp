// The adapters of the PTT devices: hidraw devices found through a sysfs tree
// of the test's own and written as files, the rig-control link against a TCP
// server of the test that answers, stays silent or hangs up, GPIO chips that
// are not there, and the prepared crash releases.
#include <QCoreApplication>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "event_pump.h"
#include "platform/crash_release.h"
#include "platform/gpiod_lines.h"
#include "platform/linux_hidraw.h"
#include "platform/qt_rig_control.h"
#include "text_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using test::PumpUntil;

// The condition can't come true, so the event loop simply turns until the time is up. Tests call
// it to give an unwanted extra event the chance to show itself.
void Pump(int ms) { PumpUntil([] { return false; }, std::chrono::milliseconds(ms)); }

using tw::test::ReadText;

// The hidraw numbers run opposite to the card numbers: hidraw0 sits on the USB device of card 2
// and hidraw1 on that of card 1. A lookup that matched by number instead of following the tree
// would therefore fail.
class HidrawTree : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // string literal.
    char tmpl[] = "/tmp/tw-hidraw-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    sys_ = root_ / "sys";
    dev_ = root_ / "dev";
    // The dev directory stays empty; a test that opens a device creates its file there first.
    fs::create_directories(dev_);
    // Two USB interfaces with a sound card and a HID device each, and a HID
    // device on Bluetooth.
    UsbDevice("usb1/1-1", "0d8c", "0012");
    UsbDevice("usb1/1-2", "0d8c", "000c");
    SoundCard(1, "usb1/1-1/1-1:1.0");
    SoundCard(2, "usb1/1-2/1-2:1.0");
    Hidraw(0, "usb1/1-2/1-2:1.3/0003:0D8C:000C.0002", "HID_ID=0003:00000D8C:0000000C");
    Hidraw(1, "usb1/1-1/1-1:1.3/0003:0D8C:0012.0001", "HID_ID=0003:00000D8C:00000012");
    Hidraw(2, "bt/0005:046D:B35F.0003", "HID_ID=0005:0000046D:0000B35F");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The ids lie in the directory of the USB device, one level above the interface directories such
  // as 1-1:1.0 and 1-1:1.3. That parent is what a sound card and a HID device of the same hardware
  // have in common.
  void UsbDevice(const std::string& path, const std::string& vendor, const std::string& product) {
    const fs::path d = sys_ / "devices" / path;
    fs::create_directories(d);
    std::ofstream(d / "idVendor") << vendor << "\n";
    std::ofstream(d / "idProduct") << product << "\n";
  }
  // As in the real sysfs, the class entry holds only a link named device, and the place on the bus
  // is learned by resolving it.
  void SoundCard(int n, const std::string& device) {
    fs::create_directories(sys_ / "devices" / device);
    const fs::path card = sys_ / "class/sound" / ("card" + std::to_string(n));
    fs::create_directories(card);
    fs::create_directory_symlink(sys_ / "devices" / device, card / "device");
  }
  void Hidraw(int n, const std::string& device, const std::string& hidId) {
    const fs::path d = sys_ / "devices" / device;
    fs::create_directories(d);
    // HID_ID is put between two other lines, so it has to be found by its key and not by its
    // position.
    std::ofstream(d / "uevent") << "DRIVER=hid-generic\n" << hidId << "\nHID_NAME=Test\n";
    const fs::path h = sys_ / "class/hidraw" / ("hidraw" + std::to_string(n));
    fs::create_directories(h);
    fs::create_directory_symlink(d, h / "device");
  }

  fs::path root_, sys_, dev_;
};

TEST_F(HidrawTree, ListsUsbHidDevicesAndMarksThoseOfTheSoundCard) {
  LinuxHidRawDevices devices(sys_.string(), dev_.string());
  // The number beside each name is the index in the list of the device expected on that card, -1
  // for none. For hw:1 the path is card1, usb1/1-1, hidraw1, thus index 1; hw:0 has no card in the
  // tree, and default names no card at all.
  for (const auto& [name, onCard] : std::vector<std::pair<std::string, int>>{
           {"USB Audio Device: - (hw:1,0)", 1}, {"C-Media USB Headphone Set: Audio (hw:2,0)", 0},
           {"default", -1}, {"HDA Intel PCH: ALC892 Analog (hw:0,0)", -1}}) {
    const auto list = devices.List(name);
    // Three hidraw entries exist, but the Bluetooth one is left out whatever the sound device is.
    ASSERT_EQ(list.size(), 2u) << name;
    EXPECT_EQ(list[0].path, (dev_ / "hidraw0").string());
    EXPECT_EQ(list[0].vendor, 0x0d8c);
    EXPECT_EQ(list[0].product, 0x000c);
    EXPECT_EQ(list[1].path, (dev_ / "hidraw1").string());
    EXPECT_EQ(list[1].product, 0x0012);
    EXPECT_EQ(list[0].onSoundDevice, onCard == 0) << name;
    EXPECT_EQ(list[1].onSoundDevice, onCard == 1) << name;
  }
  std::uint16_t vendor = 0, product = 0;
  // The tree's own dev directory is elsewhere, so only the last part of this path, hidraw1, can
  // lead to the entry in sysfs.
  EXPECT_TRUE(devices.UsbIdOf("/dev/hidraw1", vendor, product));
  EXPECT_EQ(vendor, 0x0d8c);
  EXPECT_EQ(product, 0x0012);
  EXPECT_FALSE(devices.UsbIdOf("/dev/hidraw2", vendor, product));  // Bluetooth
  EXPECT_FALSE(devices.UsbIdOf("/dev/hidraw7", vendor, product));
  EXPECT_FALSE(devices.UsbIdOf("/tmp/some-file", vendor, product));
}

TEST(HidrawNames, AlsaCardsAndHidIds) {
  EXPECT_EQ(AlsaCardOfDeviceName("USB Audio Device: - (hw:1,0)"), 1);
  // The device number may be missing, but the parentheses may not, as the bare hw:1,0 below shows.
  EXPECT_EQ(AlsaCardOfDeviceName("Card (hw:12)"), 12);
  EXPECT_EQ(AlsaCardOfDeviceName("default"), std::nullopt);
  EXPECT_EQ(AlsaCardOfDeviceName("hw:1,0"), std::nullopt);
  std::uint16_t v = 0, p = 0;
  // The fields are hexadecimal and eight digits wide, while the ids are 16 bits: 00000C76 becomes
  // 0x0c76. The first field is the bus, and 0003 is USB.
  EXPECT_TRUE(ParseUsbHidId("HID_ID=0003:00000C76:0000160B\n", v, p));
  EXPECT_EQ(v, 0x0c76);
  EXPECT_EQ(p, 0x160b);
  EXPECT_FALSE(ParseUsbHidId("HID_ID=0005:0000046D:0000B35F\n", v, p));
  EXPECT_FALSE(ParseUsbHidId("DRIVER=x\n", v, p));
}

TEST_F(HidrawTree, ReportsAreWrittenAsTheyAreAndTheCrashReportOnDemand) {
  LinuxHidRawDevices devices(sys_.string(), dev_.string());
  const std::string path = (dev_ / "hidraw1").string();
  // An ordinary empty file takes the place of the device node, so what is written can be read
  // back.
  std::ofstream(path).close();
  std::string error;
  bool denied = false;
  auto device = devices.Open(path, error, denied);
  ASSERT_NE(device, nullptr) << error;
  const std::uint8_t released[] = {0, 0, 0, 4, 0};
  const std::uint8_t keyed[] = {0, 0, 4, 4, 0};
  EXPECT_TRUE(device->WriteReport(released, 5));
  // This only stores the report; nothing reaches the file until the crash releases run.
  device->KeepReportOnCrash(released, 5);
  EXPECT_TRUE(device->WriteReport(keyed, 5));
  RunCrashReleases();
  // Three reports of five bytes are expected: released, keyed, and the kept one from the crash
  // release. The length is given because the text holds zero bytes and would otherwise end at the
  // first.
  EXPECT_EQ(ReadText(path), std::string("\0\0\0\4\0\0\0\4\4\0\0\0\0\4\0", 15));
  // Once closed, a crash writes nothing to it.
  device.reset();
  RunCrashReleases();
  EXPECT_EQ(ReadText(path).size(), 15u);

  // No file was made for hidraw9. A missing device gives the system's error text but does not
  // count as denied.
  EXPECT_EQ(devices.Open((dev_ / "hidraw9").string(), error, denied), nullptr);
  EXPECT_EQ(error, "No such file or directory");
  EXPECT_FALSE(denied);
}

TEST(CrashRelease, SlotsRunInTheHandlerUntilDisarmed) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const int a = ArmCrashWrite(fds[1], "T 0\n", 4);
  const int b = ArmCrashWrite(fds[1], "xy", 2);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  // Data one byte over the limit is refused with -1 and not cut short, since part of a release
  // command could mean something else.
  EXPECT_EQ(ArmCrashWrite(fds[1], std::string(kCrashReleaseBytes + 1, 'x').data(),
                          kCrashReleaseBytes + 1),
            -1);
  DisarmCrashRelease(b);
  // The armed slot keeps its number and descriptor and only its bytes change, so the run below
  // writes T 1 and not T 0.
  UpdateCrashRelease(a, "T 1\n", 4);
  RunCrashReleases();
  DisarmCrashRelease(a);
  RunCrashReleases();
  char buf[16] = {};
  // The read has room for 16 bytes but gets 4. Slot b, disarmed before the first run, would have
  // added 2 bytes, and slot a, had it survived its disarming, another 4.
  EXPECT_EQ(::read(fds[0], buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf, 4), "T 1\n");
  ::close(fds[0]);
  ::close(fds[1]);
}

TEST(GpiodChips, AChipThatIsNotThereIsReported) {
  GpiodChips chips;
  std::string error;
  bool denied = false;
  EXPECT_EQ(chips.Request("gpiochip-none", 17, false, error, denied), nullptr);
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(denied);
}

// A rig-control daemon of the test's own.
class RigLinkTest : public ::testing::Test {
 protected:
  RigLinkTest() {
    test::TestApplication();
    // Port 0 lets the system pick a free port, which Port() then reports.
    server.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server, &QTcpServer::newConnection, [this] {
      // One signal may stand for several waiting connections, so the queue is emptied. After a
      // reconnect, peer is the newest one.
      while (QTcpSocket* c = server.nextPendingConnection()) {
        peer = c;
        ++accepted;
        // TCP may deliver a line in pieces, so the text is gathered here and the tests wait until
        // the whole of it has come.
        QObject::connect(c, &QTcpSocket::readyRead, [this, c] { received += c->readAll().toStdString(); });
      }
    });
    RigLinkEvents e;
    e.connected = [this] { log.push_back("connected"); };
    e.reply = [this](const std::string& line) { log.push_back("reply " + line); };
    e.noReply = [this] { log.push_back("no reply"); };
    e.dropped = [this] { log.push_back("dropped"); };
    e.failed = [this](const std::string& reason) { log.push_back("failed " + reason); };
    link = std::make_unique<QtRigControlLink>(e);
  }
  std::uint16_t Port() const { return server.serverPort(); }
  // Counts entries since the start of the test, not new ones: to wait for a second connection, ask
  // for a count of 2.
  bool Logged(const std::string& entry, std::size_t count = 1) {
    return PumpUntil([&] { return std::count(log.begin(), log.end(), entry) >= static_cast<long>(count); });
  }

  QTcpServer server;
  QTcpSocket* peer = nullptr;
  int accepted = 0;
  std::string received;
  std::vector<std::string> log;
  // Declared last and so destroyed first, while the log its callbacks write to still exists.
  std::unique_ptr<QtRigControlLink> link;
};

TEST_F(RigLinkTest, LinesGoOutAndRepliesComeBack) {
  link->KeepLineOnCrash("T 0");
  link->Open("127.0.0.1", Port());
  // Open returns before the connection is made; that takes turns of the event loop.
  EXPECT_FALSE(link->IsConnected());
  ASSERT_TRUE(Logged("connected"));
  EXPECT_TRUE(link->IsConnected());
  link->SendLine("T 1", 500);
  ASSERT_TRUE(PumpUntil([&] { return received == "T 1\n"; }));
  peer->write("RPRT 0\n");
  ASSERT_TRUE(Logged("reply RPRT 0"));
  // The crash line goes to the open connection.
  RunCrashReleases();
  ASSERT_TRUE(PumpUntil([&] { return received == "T 1\nT 0\n"; }));
  // A release sent just before closing still gets out.
  link->SendLine("T 0", 500);
  link->Close();
  ASSERT_TRUE(PumpUntil([&] { return received == "T 1\nT 0\nT 0\n"; }));
  // The last T 0 got no answer, yet after Close neither a missing reply nor a dropped connection
  // is reported.
  EXPECT_EQ(log, (std::vector<std::string>{"connected", "reply RPRT 0"}));
}

TEST_F(RigLinkTest, AnUnansweredLineIsReportedOnceAndItsLateReplyStillArrives) {
  link->Open("127.0.0.1", Port());
  ASSERT_TRUE(Logged("connected"));
  link->SendLine("T 1", 50);
  link->SendLine("T 0", 50);
  ASSERT_TRUE(Logged("no reply"));
  // Three times the 50 ms limit, enough for a second report to come if there is one.
  Pump(150);
  // Both lines were late: one report for the two at once, or one each.
  const auto reports = std::count(log.begin(), log.end(), "no reply");
  EXPECT_GE(reports, 1);
  EXPECT_LE(reports, 2);
  // Both answers go out in one write, so the link has to split them at the newlines and keep their
  // order.
  peer->write("RPRT 0\nRPRT -1\n");
  ASSERT_TRUE(Logged("reply RPRT -1"));
  EXPECT_EQ(log.back(), "reply RPRT -1");
  EXPECT_EQ(log[log.size() - 2], "reply RPRT 0");
  Pump(100);
  EXPECT_EQ(std::count(log.begin(), log.end(), "no reply"), reports);
}

TEST_F(RigLinkTest, ADroppedConnectionIsReportedAndMadeAgain) {
  link->Open("127.0.0.1", Port());
  ASSERT_TRUE(Logged("connected"));
  peer->disconnectFromHost();
  ASSERT_TRUE(Logged("dropped"));
  EXPECT_FALSE(link->IsConnected());
  // Open is not called again; the link makes the second connection by itself.
  ASSERT_TRUE(Logged("connected", 2));
  EXPECT_EQ(accepted, 2);
  EXPECT_EQ(std::count(log.begin(), log.end(), "dropped"), 1);
}

TEST_F(RigLinkTest, NoDaemonIsAFailureTriedAgainUntilOneListens) {
  // Read before closing, because a server that no longer listens reports port 0.
  const std::uint16_t port = Port();
  server.close();
  link->Open("127.0.0.1", port);
  ASSERT_TRUE(PumpUntil([&] { return !log.empty(); }));
  // Only the prefix is compared, as the reason after it is worded by the system or Qt.
  EXPECT_EQ(log[0].rfind("failed ", 0), 0u) << log[0];
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost, port));
  ASSERT_TRUE(Logged("connected"));
}

}  // namespace
}  // namespace tw
