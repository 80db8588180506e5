/*
 * Opens serial ports whose RTS and DTR lines serve for keying. A name is first resolved to a
 * device path, where a COM number counts through the naturally sorted list of ports; the port is
 * then opened, set up and wrapped in a line object. That object keeps a crash release armed for as
 * long as it holds the port.
 */
#include "platform/qt_serial_ports.h"

#include <QSerialPort>
#include <QSerialPortInfo>

#include <sys/ioctl.h>

#include <algorithm>
#include <cctype>

#include "platform/crash_release.h"
#include "platform/serial_devices.h"

namespace tw {
namespace {

// Both lines low: what a crash, or the PTT watchdog, leaves on the port.
constexpr int kBothLines = TIOCM_RTS | TIOCM_DTR;

// Needs a port that is already open, because the constructor arms the release with its descriptor.
class QtSerialLine : public SerialLine {
 public:
  explicit QtSerialLine(std::unique_ptr<QSerialPort> port) : port_(std::move(port)) {
    crashSlot_ = ArmCrashIoctl(static_cast<int>(port_->handle()), TIOCMBIC, &kBothLines,
                               sizeof kBothLines);
  }
  ~QtSerialLine() override {
    // Before the close: the system may give the same descriptor number to another file, which the
    // release would then act on.
    DisarmCrashRelease(crashSlot_);
    port_->close();
  }
  // Errors of setting a line are ignored: keying goes on with what works.
  void SetRts(bool on) override { (void)port_->setRequestToSend(on); }
  void SetDtr(bool on) override { (void)port_->setDataTerminalReady(on); }

 private:
  std::unique_ptr<QSerialPort> port_;
  int crashSlot_ = -1;
};

bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

}  // namespace

bool NaturalLess(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (IsDigit(a[i]) && IsDigit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && IsDigit(a[ie])) ++ie;
      while (je < b.size() && IsDigit(b[je])) ++je;
      // Compare the numbers without their leading zeros, by length then digits.
      std::size_t is = i, js = j;
      while (is + 1 < ie && a[is] == '0') ++is;
      while (js + 1 < je && b[js] == '0') ++js;
      // Without leading zeros the longer run is the larger number: in ttyS2 and ttyS10 one digit
      // meets two, so ttyS2 comes first. Comparing lengths also avoids any overflow on long runs.
      if (ie - is != je - js) return ie - is < je - js;
      const int c = a.compare(is, ie - is, b, js, je - js);
      if (c != 0) return c < 0;
      // Equal numbers are passed over whole, even with different zeros, so a01 and a1 tie and
      // neither is less.
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  // One name has run out; the one with nothing left sorts first, and two that end together are not
  // less.
  return a.size() - i < b.size() - j;
}

std::vector<std::string> SerialPortLocations() {
  std::vector<std::string> locations;
  for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
    locations.push_back(info.systemLocation().toStdString());
  }
  std::sort(locations.begin(), locations.end(), NaturalLess);
  return locations;
}

std::optional<std::string> SerialDevicePath(const std::string& name,
                                            const std::vector<std::string>& locations) {
  if (name.rfind("/dev/", 0) == 0) return name;
  if (name.size() < 4 || name.compare(0, 3, "COM") != 0) return std::nullopt;
  std::size_t n = 0;
  for (std::size_t i = 3; i < name.size(); ++i) {
    // The bound is tested before the multiplication, so n stays below about a million however many
    // digits follow. COM12 gives 1, then 12.
    if (!IsDigit(name[i]) || n > 100000) return std::nullopt;
    n = n * 10 + static_cast<std::size_t>(name[i] - '0');
  }
  // Numbers start at 1, so COM0 is refused, and COM3 needs at least three ports.
  if (n < 1 || n > locations.size()) return std::nullopt;
  return locations[n - 1];
}

std::unique_ptr<SerialLine> QtSerialPorts::Open(const std::string& name) {
  // A device path stands for itself, so the ports are not listed for it.
  const auto path = SerialDevicePath(name, name.rfind("/dev/", 0) == 0
                                               ? std::vector<std::string>{}
                                               : SerialPortLocations());
  if (!path) return nullptr;
  auto port = std::make_unique<QSerialPort>();
  port->setPortName(QString::fromStdString(*path));
  if (!port->open(QIODevice::ReadWrite)) return nullptr;
  // Framing does not matter for keying; manual RTS needs no flow control.
  if (!port->setBaudRate(QSerialPort::Baud2400) || !port->setDataBits(QSerialPort::Data8) ||
      !port->setParity(QSerialPort::NoParity) || !port->setStopBits(QSerialPort::OneStop) ||
      !port->setFlowControl(QSerialPort::NoFlowControl)) {
    port->close();
    return nullptr;
  }
  return std::make_unique<QtSerialLine>(std::move(port));
}

std::vector<std::string> QtSerialPorts::DevicePaths() { return ListSerialDevices(); }

}  // namespace tw
