// Serial lines for PTT through Qt's serial port: "COMn" names the n-th serial
// port of the system (in the order of SerialPortLocations), a name beginning
// with "/dev/" is a device path.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/platform.h"

namespace tw {

class QtSerialPorts : public SerialPorts {
 public:
  std::unique_ptr<SerialLine> Open(const std::string& name) override;
  std::vector<std::string> DevicePaths() override;
};

// Device paths of the system's serial ports, in natural order of their names
// (ttyS2 before ttyS10).
std::vector<std::string> SerialPortLocations();

// The device path a PTT name stands for among `locations`: "COMn" is the n-th
// (from 1), "/dev/..." is itself; nothing for anything else or a COM number
// beyond the list.
std::optional<std::string> SerialDevicePath(const std::string& name,
                                            const std::vector<std::string>& locations);

// Whether `a` sorts before `b` with runs of digits compared as numbers.
bool NaturalLess(const std::string& a, const std::string& b);

}  // namespace tw
