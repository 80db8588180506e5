// The serial devices a PTT line can be taken from, as the Settings dialog
// offers them: /dev/ttyS*, /dev/ttyUSB*, /dev/ttyACM*, then the stable names
// under /dev/serial/by-id/ (which survive reboots and replugging).
#pragma once

#include <string>
#include <vector>

namespace tw {

// Device paths under `devRoot` (normally "/dev"), each group in natural order.
// A ttyS node whose UART `sysTtyRoot`/ttySn/type reports as 0 (no hardware
// behind the node, as the kernel makes ttyS0..3 anyway) is left out.
std::vector<std::string> ListSerialDevices(const std::string& devRoot = "/dev",
                                           const std::string& sysTtyRoot = "/sys/class/tty");

}  // namespace tw
