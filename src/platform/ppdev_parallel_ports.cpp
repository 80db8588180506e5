/*
 * Claims parallel ports 1 to 3 through Linux ppdev and reads or writes their registers with
 * ioctls. A claimed port has its descriptor in fds_, and the register calls refuse a port without
 * one. KeepDataOnCrash leaves a data byte with the crash handler for a claimed port, and Release
 * withdraws it before closing.
 */
#include "platform/ppdev_parallel_ports.h"

#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/crash_release.h"

namespace tw {
namespace {

constexpr int kData = 0;
constexpr int kStatus = 1;
constexpr int kControl = 2;

bool ValidPort(int port) { return port >= 1 && port <= 3; }

}  // namespace

PpdevParallelPorts::~PpdevParallelPorts() {
  for (int port = 1; port <= 3; ++port) Release(port);
}

// Gives -1 for a port number out of range as well as for an unclaimed port, so callers need one
// test, and a result of 0 or more also proves that port - 1 is a valid index.
int PpdevParallelPorts::Fd(int port) const {
  return ValidPort(port) ? fds_[static_cast<std::size_t>(port - 1)] : -1;
}

bool PpdevParallelPorts::Claim(int port) {
  if (!ValidPort(port)) return false;
  // Claiming a port twice keeps the first descriptor.
  if (Fd(port) >= 0) return true;
  const int fd = ::open(DevicePath(port).c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return false;
  if (::ioctl(fd, PPCLAIM) != 0) {
    ::close(fd);
    return false;
  }
  fds_[static_cast<std::size_t>(port - 1)] = fd;
  return true;
}

void PpdevParallelPorts::Release(int port) {
  const int fd = Fd(port);
  if (fd < 0) return;
  int& slot = crashSlots_[static_cast<std::size_t>(port - 1)];
  // Withdrawn while the descriptor is still open; the -1 below makes KeepDataOnCrash arm a new
  // slot after the next claim.
  DisarmCrashRelease(slot);
  slot = -1;
  (void)::ioctl(fd, PPRELEASE);
  ::close(fd);
  fds_[static_cast<std::size_t>(port - 1)] = -1;
}

bool PpdevParallelPorts::IsReady() {
  for (int fd : fds_) {
    if (fd >= 0) return true;
  }
  return false;
}

bool PpdevParallelPorts::TestPort(int port) { return Fd(port) >= 0; }

bool PpdevParallelPorts::ReadRegister(int port, int reg, std::uint8_t& value) {
  const int fd = Fd(port);
  if (fd < 0) return false;
  unsigned char v = 0;
  int rc = -1;
  switch (reg) {
    case kData: rc = ::ioctl(fd, PPRDATA, &v); break;
    case kStatus: rc = ::ioctl(fd, PPRSTATUS, &v); break;
    case kControl: rc = ::ioctl(fd, PPRCONTROL, &v); break;
    default: return false;
  }
  if (rc != 0) return false;
  // Written only after a successful read, so a failure leaves the caller's value unchanged.
  value = v;
  return true;
}

// The status register is read-only on the hardware.
bool PpdevParallelPorts::WriteRegister(int port, int reg, std::uint8_t value) {
  const int fd = Fd(port);
  if (fd < 0) return false;
  unsigned char v = value;
  switch (reg) {
    case kData: return ::ioctl(fd, PPWDATA, &v) == 0;
    case kControl: return ::ioctl(fd, PPWCONTROL, &v) == 0;
    default: return false;
  }
}

}  // namespace tw

namespace tw {

void PpdevParallelPorts::KeepDataOnCrash(int port, std::uint8_t value) {
  const int fd = Fd(port);
  if (fd < 0) return;
  // A reference, so the slot armed by the first call is stored and later calls just replace its
  // byte.
  int& slot = crashSlots_[static_cast<std::size_t>(port - 1)];
  // PPWDATA takes a pointer to one byte.
  if (slot >= 0)
    UpdateCrashRelease(slot, &value, 1);
  else
    slot = ArmCrashIoctl(fd, PPWDATA, &value, 1);
}

}  // namespace tw
