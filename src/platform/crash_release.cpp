#include "platform/crash_release.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace tw {

namespace {

enum class Action : int { Write, Ioctl };

constexpr int kFree = 0;
constexpr int kFilling = 1;
constexpr int kArmed = 2;

struct Slot {
  std::atomic<int> state{kFree};
  Action action = Action::Write;
  int fd = -1;
  unsigned long request = 0;
  std::size_t size = 0;
  alignas(8) unsigned char bytes[kCrashReleaseBytes]{};
};

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGABRT, SIGFPE};

// One of the two pieces of process-level mutable state of the program (the
// other is the PTT watchdog, ptt_watchdog.cpp), and why: a signal handler can
// reach nothing but what is static, so the releases it runs live here rather
// than in a Station. It is preallocated and lock-free
// (each slot is published by one atomic store) so that the handler may read
// it at any moment; the station's own state stays in its Station object.
struct CrashTable {
  Slot slots[kCrashReleaseSlots];
  struct sigaction previous[sizeof kSignals / sizeof kSignals[0]];
  std::atomic<bool> installed{false};
  alignas(16) unsigned char altStack[64 * 1024];
};

CrashTable table;

void RunArmed() {
  for (Slot& slot : table.slots) {
    if (slot.state.load(std::memory_order_acquire) != kArmed) continue;
    // write and ioctl are plain system calls: safe in a signal handler.
    if (slot.action == Action::Write) {
      (void)!::write(slot.fd, slot.bytes, slot.size);
    } else {
      (void)::ioctl(slot.fd, slot.request, slot.bytes);
    }
  }
}

void OnCrash(int signal) {
  RunArmed();
  // The previous disposition (usually the default: end with a core) takes
  // over; a signal sent by kill() or abort() is raised again, a fault recurs
  // when the faulting instruction runs again.
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    if (kSignals[i] == signal) ::sigaction(signal, &table.previous[i], nullptr);
  ::raise(signal);
}

void InstallHandlers() {
  if (table.installed.exchange(true)) return;
  // Its own stack, so a stack overflow of the main thread still releases.
  stack_t stack{};
  stack.ss_sp = table.altStack;
  stack.ss_size = sizeof table.altStack;
  (void)::sigaltstack(&stack, nullptr);
  struct sigaction action {};
  action.sa_handler = OnCrash;
  action.sa_flags = SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i)
    ::sigaction(kSignals[i], &action, &table.previous[i]);
}

int Arm(Action action, int fd, unsigned long request, const void* bytes, std::size_t size) {
  if (fd < 0 || size > kCrashReleaseBytes) return -1;
  InstallHandlers();
  for (int i = 0; i < kCrashReleaseSlots; ++i) {
    Slot& slot = table.slots[i];
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kFilling, std::memory_order_acquire))
      continue;
    slot.action = action;
    slot.fd = fd;
    slot.request = request;
    slot.size = size;
    std::memset(slot.bytes, 0, sizeof slot.bytes);
    std::memcpy(slot.bytes, bytes, size);
    slot.state.store(kArmed, std::memory_order_release);
    return i;
  }
  return -1;
}

}  // namespace

int ArmCrashWrite(int fd, const void* bytes, std::size_t size) {
  return Arm(Action::Write, fd, 0, bytes, size);
}

int ArmCrashIoctl(int fd, unsigned long request, const void* argument, std::size_t size) {
  return Arm(Action::Ioctl, fd, request, argument, size);
}

void UpdateCrashRelease(int slot, const void* bytes, std::size_t size) {
  if (slot < 0 || slot >= kCrashReleaseSlots || size > kCrashReleaseBytes) return;
  Slot& s = table.slots[slot];
  // Taken out of the handler's sight while its bytes change.
  s.state.store(kFilling, std::memory_order_release);
  std::memset(s.bytes, 0, sizeof s.bytes);
  std::memcpy(s.bytes, bytes, size);
  s.size = size;
  s.state.store(kArmed, std::memory_order_release);
}

void DisarmCrashRelease(int slot) {
  if (slot < 0 || slot >= kCrashReleaseSlots) return;
  table.slots[slot].state.store(kFree, std::memory_order_release);
}

void RunCrashReleases() { RunArmed(); }

}  // namespace tw
