/*
 * Lists serial device paths by scanning the device folder for three name prefixes, then the by-id
 * folder. Each group is sorted on its own, so the groups keep their order. By-id names are links
 * to the same devices, so one adapter can appear twice.
 */
#include "platform/serial_devices.h"

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/qt_serial_ports.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

// The kernel's port type 0 is "unknown": no UART answers at that address.
bool UartPresent(const std::string& sysTtyRoot, const std::string& name) {
  std::ifstream f(sysTtyRoot + "/" + name + "/type");
  int type = -1;
  // A type file that is missing or unreadable does not prove the port absent, so the port stays in
  // the list.
  if (!(f >> type)) return true;
  return type != 0;
}

std::vector<std::string> NamesWithPrefix(const fs::path& dir, const std::string& prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  // A folder that does not exist sets ec and gives an empty list, as when no by-id folder is
  // there.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // The bare prefix is not a device: "ttyS" is skipped, "ttyS0" is kept.
    if (StartsWith(name, prefix) && name.size() > prefix.size()) names.push_back(name);
  }
  std::sort(names.begin(), names.end(), NaturalLess);
  return names;
}

}  // namespace

std::vector<std::string> ListSerialDevices(const std::string& devRoot,
                                           const std::string& sysTtyRoot) {
  std::vector<std::string> paths;
  for (const char* prefix : {"ttyS", "ttyUSB", "ttyACM"}) {
    for (const std::string& name : NamesWithPrefix(devRoot, prefix)) {
      if (std::string(prefix) == "ttyS" && !UartPresent(sysTtyRoot, name)) continue;
      paths.push_back(devRoot + "/" + name);
    }
  }
  const fs::path byId = fs::path(devRoot) / "serial" / "by-id";
  for (const std::string& name : NamesWithPrefix(byId, "")) paths.push_back((byId / name).string());
  return paths;
}

}  // namespace tw
