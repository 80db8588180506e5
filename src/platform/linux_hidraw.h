// HID devices through Linux hidraw: output reports written to /dev/hidrawN,
// the devices found through sysfs (/sys/class/hidraw and /sys/class/sound).
#pragma once

#include <optional>
#include <string>

#include "base/platform.h"

namespace tw {

class LinuxHidRawDevices : public HidRawDevices {
 public:
  // `sysRoot` and `devRoot` are where sysfs and the device nodes live (tests
  // point them at a tree of their own).
  explicit LinuxHidRawDevices(std::string sysRoot = "/sys", std::string devRoot = "/dev")
      : sys_(std::move(sysRoot)), dev_(std::move(devRoot)) {}

  std::unique_ptr<HidRawDevice> Open(const std::string& path, std::string& error,
                                     bool& denied) override;
  std::vector<HidRawInfo> List(const std::string& soundDevice) override;
  bool UsbIdOf(const std::string& path, std::uint16_t& vendor, std::uint16_t& product) override;

 private:
  std::string sys_;
  std::string dev_;
};

// The ALSA card number in a sound device's name ("USB Audio Device: - (hw:1,0)"
// gives 1); none when the name carries none.
std::optional<int> AlsaCardOfDeviceName(const std::string& name);

// Vendor and product of a HID_ID line of a hidraw device's uevent
// ("HID_ID=0003:00000D8C:0000000C"); false unless the bus is USB (3).
bool ParseUsbHidId(const std::string& uevent, std::uint16_t& vendor, std::uint16_t& product);

}  // namespace tw
