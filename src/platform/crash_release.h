// Releasing PTT lines when the program crashes (and, from its own thread,
// when the PTT watchdog finds the main loop stalled while keyed). On SIGSEGV, SIGBUS, SIGABRT
// and SIGFPE a handler runs the prepared releases (a write of prepared bytes
// to a file descriptor, or an ioctl with a prepared argument) and then lets
// the signal take its course. Devices that keep their state after the process
// is gone (hidraw GPIO, GPIO lines, parallel ports, a rig-control daemon) arm
// a slot when they are opened and disarm it before they close.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// Slots and the largest prepared argument a slot holds.
inline constexpr int kCrashReleaseSlots = 16;
inline constexpr std::size_t kCrashReleaseBytes = 64;

// Arms a slot that writes `size` bytes to `fd`; the slot number, or -1 when
// all are taken or the bytes do not fit. Installs the handlers the first time.
int ArmCrashWrite(int fd, const void* bytes, std::size_t size);
// Arms a slot that calls ioctl(fd, request, argument copy).
int ArmCrashIoctl(int fd, unsigned long request, const void* argument, std::size_t size);
// Replaces the bytes of an armed slot.
void UpdateCrashRelease(int slot, const void* bytes, std::size_t size);
// Frees a slot (before its descriptor is closed); -1 is ignored.
void DisarmCrashRelease(int slot);

// Runs every armed release now, as the handler does: safe from any thread.
void RunCrashReleases();

}  // namespace tw
