// The serial devices offered for PTT, listed from a made-up /dev and sysfs tree.
#include "platform/serial_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "temp_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tree under the temporary root is made of ordinary files and directories, so the listing goes
// by names and file contents alone. dev and sys are built from root_ on each call, which must
// therefore be set before anything else in the constructor.
class SerialDevices : public ::testing::Test {
 protected:
  SerialDevices() {
    root_ = test::MakeTempDir("tw-serial");
    fs::create_directories(dev() / "serial" / "by-id");
    fs::create_directories(sys());
  }
  ~SerialDevices() override { fs::remove_all(root_); }
  fs::path dev() const { return root_ / "dev"; }
  fs::path sys() const { return root_ / "sys"; }
  void Node(const std::string& name) { std::ofstream(dev() / name); }
  void UartType(const std::string& name, const char* type) {
    fs::create_directories(sys() / name);
    std::ofstream(sys() / name / "type") << type << "\n";
  }
  std::vector<std::string> List() { return ListSerialDevices(dev().string(), sys().string()); }
  std::string Dev(const std::string& name) { return (dev() / name).string(); }

  fs::path root_;
};

TEST_F(SerialDevices, GroupsInOrderEachInNaturalOrder) {
  for (const char* n : {"ttyUSB10", "ttyACM0", "ttyUSB2", "ttyS1", "ttyS10", "tty0", "ttyS",
                        "ttyprintk", "console"})
    Node(n);
  // The target is relative to by-id, so "../../ttyUSB2" leads back to dev/ttyUSB2. The list below
  // holds the path of the link itself beside the path of the node it points to, so one device
  // appears under both names.
  fs::create_symlink("../../ttyUSB2", dev() / "serial" / "by-id" / "usb-FTDI_FT232R_A1-if00-port0");
  fs::create_symlink("../../ttyACM0", dev() / "serial" / "by-id" / "usb-Arduino_Uno_75-if00");
  EXPECT_THAT(List(), ElementsAre(Dev("ttyS1"), Dev("ttyS10"), Dev("ttyUSB2"), Dev("ttyUSB10"),
                                  Dev("ttyACM0"), Dev("serial/by-id/usb-Arduino_Uno_75-if00"),
                                  Dev("serial/by-id/usb-FTDI_FT232R_A1-if00-port0")));
}

TEST_F(SerialDevices, PortsWithoutAUartAreLeftOut) {
  for (const char* n : {"ttyS0", "ttyS1", "ttyS2"}) Node(n);
  UartType("ttyS0", "4");  // a 16550A
  UartType("ttyS1", "0");  // nothing behind the node
  // ttyS2 has no type file and still appears: only a type of 0 removes a port, not a missing
  // entry.
  EXPECT_THAT(List(), ElementsAre(Dev("ttyS0"), Dev("ttyS2")));
}

TEST_F(SerialDevices, NothingPresentGivesAnEmptyList) {
  fs::remove_all(dev() / "serial");
  EXPECT_THAT(List(), IsEmpty());
  // The first case has a dev directory without serial/by-id; here dev itself does not exist, which
  // must also give an empty list and no exception.
  EXPECT_THAT(ListSerialDevices((root_ / "missing").string(), sys().string()), IsEmpty());
}

}  // namespace
}  // namespace tw
