/*
 * Opening a device first checks the failures a test has set up, then hands out an object bound to
 * the factory's entry for that path or line number. The objects write through references into the
 * factory's maps, so the records outlive them, but the factory must outlive every object it hands
 * out. Adding further map entries leaves those references valid.
 */
#include "fake_ptt_devices.h"

#include <cerrno>

namespace tw::test {

namespace {

class FakeHidRawDevice : public HidRawDevice {
 public:
  // The refusal flag is held by reference, so a test can switch it while the device is open.
  FakeHidRawDevice(FakeHidState& state, const bool& refuse) : state_(state), refuse_(refuse) {
    state_.open = true;
  }
  ~FakeHidRawDevice() override { state_.open = false; }
  bool WriteReport(const std::uint8_t* report, std::size_t size) override {
    if (refuse_) return false;
    state_.reports.emplace_back(report, report + size);
    return true;
  }
  void KeepReportOnCrash(const std::uint8_t* report, std::size_t size) override {
    state_.crashReport.assign(report, report + size);
  }

 private:
  FakeHidState& state_;
  const bool& refuse_;
};

class FakeGpioLine : public GpioLine {
 public:
  explicit FakeGpioLine(FakeGpioLineState& state) : state_(state) {}
  // Only the request mark is cleared; the last level and the history stay readable.
  ~FakeGpioLine() override { state_.requested = false; }
  bool Set(bool high) override {
    state_.level = high;
    state_.levels.push_back(high);
    return true;
  }

 private:
  FakeGpioLineState& state_;
};

}  // namespace

std::unique_ptr<HidRawDevice> FakeHidRawDevices::Open(const std::string& path, std::string& error,
                                                      bool& deniedOut) {
  opened.push_back(path);
  // A path in both sets counts as denied. The flag is written only here, so otherwise it keeps the
  // caller's value.
  if (denied.count(path)) {
    error = "Permission denied";
    deniedOut = true;
    return nullptr;
  }
  if (missing.count(path)) {
    error = "No such file or directory";
    return nullptr;
  }
  return std::make_unique<FakeHidRawDevice>(state[path], refuseReports);
}

std::vector<HidRawInfo> FakeHidRawDevices::List(const std::string& soundDevice) {
  soundDeviceAskedAbout = soundDevice;
  return devices;
}

bool FakeHidRawDevices::UsbIdOf(const std::string& path, std::uint16_t& vendor,
                                std::uint16_t& product) {
  for (const HidRawInfo& d : devices) {
    if (d.path != path) continue;
    vendor = d.vendor;
    product = d.product;
    return true;
  }
  return false;
}

std::unique_ptr<GpioLine> FakeGpioChips::Request(const std::string& chip, unsigned line,
                                                 bool releasedLevel, std::string& error,
                                                 bool& denied) {
  if (deniedAll) {
    error = "Permission denied";
    denied = true;
    return nullptr;
  }
  if (!chips.count(chip)) {
    error = "No such file or directory";
    return nullptr;
  }
  if (busy.count(line)) {
    error = "in use by another program: Device or resource busy";
    return nullptr;
  }
  FakeGpioLineState& s = lines[line];
  s.requested = true;
  s.level = releasedLevel;
  s.crashLevel = releasedLevel;
  // Requesting a line again extends its old history: released level false followed by Set(true)
  // adds false, true.
  s.levels.push_back(releasedLevel);
  return std::make_unique<FakeGpioLine>(s);
}

}  // namespace tw::test
