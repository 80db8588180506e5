// The PTT devices beyond serial and parallel ports, faked: HID devices of USB
// sound interfaces, GPIO chips and the rig-control link. Each records every
// write, kept by the devices object so a test can read it after the station
// has let go of the device.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"

namespace tw::test {

using Report = std::vector<std::uint8_t>;

struct FakeHidState {
  bool open = false;
  std::vector<Report> reports;  // every report written, in order
  Report crashReport;           // what a crash would write
};

class FakeHidRawDevices : public HidRawDevices {
 public:
  std::vector<HidRawInfo> devices;          // what List gives (onSoundDevice as set here)
  std::string soundDeviceAskedAbout;        // the name List was last asked about
  std::set<std::string> denied;             // paths that fail for permission
  std::set<std::string> missing;            // paths that do not exist
  bool refuseReports = false;
  std::map<std::string, FakeHidState> state;  // by path
  std::vector<std::string> opened;

  std::unique_ptr<HidRawDevice> Open(const std::string& path, std::string& error,
                                     bool& deniedOut) override;
  std::vector<HidRawInfo> List(const std::string& soundDevice) override;
  bool UsbIdOf(const std::string& path, std::uint16_t& vendor, std::uint16_t& product) override;
};

struct FakeGpioLineState {
  bool requested = false;
  bool level = false;
  bool crashLevel = false;
  std::vector<bool> levels;  // the level at request, then every Set, in order
};

class FakeGpioChips : public GpioChips {
 public:
  std::set<std::string> chips{"gpiochip0"};
  std::set<unsigned> busy;  // lines another program holds
  bool deniedAll = false;
  std::map<unsigned, FakeGpioLineState> lines;  // by line number of the chip

  std::unique_ptr<GpioLine> Request(const std::string& chip, unsigned line, bool releasedLevel,
                                    std::string& error, bool& denied) override;
};

// The link as the station sees it; the test plays the daemon by calling the
// station's RigLink... functions.
class FakeRigControlLink : public RigControlLink {
 public:
  bool open = false;
  bool connected = false;
  std::string host;
  std::uint16_t port = 0;
  std::vector<std::string> sent;  // every line sent, in order
  std::vector<int> timeouts;      // the reply timeout of each
  std::string crashLine;
  int opens = 0;
  int closes = 0;

  void Open(const std::string& h, std::uint16_t p) override {
    open = true;
    host = h;
    port = p;
    ++opens;
  }
  void Close() override {
    open = false;
    connected = false;
    ++closes;
  }
  bool IsConnected() const override { return connected; }
  void SendLine(const std::string& line, int replyTimeoutMs) override {
    sent.push_back(line);
    timeouts.push_back(replyTimeoutMs);
  }
  void KeepLineOnCrash(const std::string& line) override { crashLine = line; }
};

}  // namespace tw::test
