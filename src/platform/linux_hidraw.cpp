/*
 * Finds USB hidraw devices through sysfs, marks those that share a USB device with a given sound
 * card, and opens one for writing reports. List gets the card number from the sound device's name,
 * climbs from the card and from each hidraw entry to their USB directories, and compares the two
 * paths. An opened device owns its descriptor and can leave a report with the crash handler.
 */
#include "platform/linux_hidraw.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <system_error>

#include "platform/crash_release.h"

namespace tw {

namespace {

namespace fs = std::filesystem;

class LinuxHidRawDevice : public HidRawDevice {
 public:
  explicit LinuxHidRawDevice(int fd) : fd_(fd) {}
  ~LinuxHidRawDevice() override {
    // Comes before the close, so the crash slot does not outlive the descriptor, whose number the
    // system may reuse.
    DisarmCrashRelease(slot_);
    ::close(fd_);
  }
  LinuxHidRawDevice(const LinuxHidRawDevice&) = delete;
  LinuxHidRawDevice& operator=(const LinuxHidRawDevice&) = delete;

  bool WriteReport(const std::uint8_t* report, std::size_t size) override {
    ssize_t n = 0;
    do {
      n = ::write(fd_, report, size);
    } while (n < 0 && errno == EINTR);
    // A short write counts as failure, since a report is one unit; only an interrupted write is
    // repeated.
    return n == static_cast<ssize_t>(size);
  }
  void KeepReportOnCrash(const std::uint8_t* report, std::size_t size) override {
    if (slot_ >= 0)
      UpdateCrashRelease(slot_, report, size);
    else
      slot_ = ArmCrashWrite(fd_, report, size);
  }

 private:
  int fd_;
  int slot_ = -1;
};

// A file that cannot be opened gives an empty string, which ParseUsbHidId then rejects.
std::string ReadFile(const fs::path& path) {
  std::ifstream f(path);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// The USB device a sysfs device belongs to: the nearest directory above it
// (or itself) that holds idVendor.
std::optional<fs::path> UsbDeviceOf(const fs::path& device) {
  std::error_code ec;
  // Sysfs "device" entries are links; resolving them first makes the climb follow the real device
  // tree instead of the class directory.
  fs::path p = fs::canonical(device, ec);
  if (ec) return std::nullopt;
  for (; !p.empty() && p != p.root_path(); p = p.parent_path())
    if (fs::exists(p / "idVendor", ec)) return p;
  return std::nullopt;
}

}  // namespace

std::optional<int> AlsaCardOfDeviceName(const std::string& name) {
  static const std::regex hw(R"(\(hw:(\d+)(,\d+)?\))");
  std::smatch m;
  if (!std::regex_search(name, m, hw)) return std::nullopt;
  const std::string digits = m[1].str();
  // At most four digits keeps stoi from overflowing: "(hw:12345,0)" gives no card.
  if (digits.size() > 4) return std::nullopt;
  return std::stoi(digits);
}

// Both outputs are written only after every check has passed, so a false result leaves them
// unchanged.
bool ParseUsbHidId(const std::string& uevent, std::uint16_t& vendor, std::uint16_t& product) {
  const auto at = uevent.find("HID_ID=");
  if (at == std::string::npos) return false;
  unsigned bus = 0, v = 0, p = 0;
  if (std::sscanf(uevent.c_str() + at, "HID_ID=%x:%x:%x", &bus, &v, &p) != 3) return false;
  if (bus != 3 || v > 0xffff || p > 0xffff) return false;
  vendor = static_cast<std::uint16_t>(v);
  product = static_cast<std::uint16_t>(p);
  return true;
}

std::unique_ptr<HidRawDevice> LinuxHidRawDevices::Open(const std::string& path,
                                                       std::string& error, bool& denied) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    denied = errno == EACCES || errno == EPERM;
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<LinuxHidRawDevice>(fd);
}

std::vector<HidRawInfo> LinuxHidRawDevices::List(const std::string& soundDevice) {
  std::optional<fs::path> soundUsb;
  if (const auto card = AlsaCardOfDeviceName(soundDevice))
    soundUsb = UsbDeviceOf(fs::path(sys_) / "class/sound" / ("card" + std::to_string(*card)) /
                           "device");
  std::vector<HidRawInfo> found;
  std::error_code ec;
  // With the error code argument, a missing class directory gives an empty list instead of an
  // exception.
  for (const auto& entry : fs::directory_iterator(fs::path(sys_) / "class/hidraw", ec)) {
    HidRawInfo info;
    if (!ParseUsbHidId(ReadFile(entry.path() / "device/uevent"), info.vendor, info.product))
      continue;
    info.path = (fs::path(dev_) / entry.path().filename()).string();
    const auto usb = UsbDeviceOf(entry.path() / "device");
    // Without a card number or a USB parent for the sound device, this is false for each entry.
    info.onSoundDevice = soundUsb && usb && *usb == *soundUsb;
    found.push_back(std::move(info));
  }
  // Directory order is unspecified. The paths compare as text, so hidraw10 comes before hidraw2.
  std::sort(found.begin(), found.end(),
            [](const HidRawInfo& a, const HidRawInfo& b) { return a.path < b.path; });
  return found;
}

bool LinuxHidRawDevices::UsbIdOf(const std::string& path, std::uint16_t& vendor,
                                 std::uint16_t& product) {
  const std::string name = fs::path(path).filename().string();
  // Just the last path component counts: "/dev/hidraw3" is looked up as class/hidraw/hidraw3 below
  // the sysfs root.
  if (name.rfind("hidraw", 0) != 0) return false;
  return ParseUsbHidId(ReadFile(fs::path(sys_) / "class/hidraw" / name / "device/uevent"), vendor,
                       product);
}

}  // namespace tw
