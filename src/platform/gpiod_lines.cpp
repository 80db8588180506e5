/*
 * Requests a GPIO line as an output and hands it back as an object that sets its level and
 * releases line and chip when destroyed. Request opens the chip, checks the offset, then lists the
 * process's line handle descriptors before and after the request to find the one to arm for a
 * crash. Failures return null with a text in the error argument.
 */
#include "platform/gpiod_lines.h"

#include <dirent.h>
#include <gpiod.h>
#include <linux/gpio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "platform/crash_release.h"

namespace tw {

namespace {

constexpr const char* kConsumer = "tonewright-ptt";

// Descriptors of the process that are GPIO line handles.
std::set<int> LineHandleFds() {
  std::set<int> fds;
  DIR* dir = ::opendir("/proc/self/fd");
  if (!dir) return fds;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    char target[128];
    const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
    // The entries "." and ".." are directories, not links, so readlink fails on them and they are
    // skipped here.
    if (n <= 0) continue;
    target[n] = '\0';
    if (std::strcmp(target, "anon_inode:gpiohandle") == 0) fds.insert(std::atoi(entry->d_name));
  }
  ::closedir(dir);
  return fds;
}

class GpiodLine : public GpioLine {
 public:
  GpiodLine(gpiod_chip* chip, gpiod_line* line, int handleFd, bool releasedLevel)
      : chip_(chip), line_(line) {
    // The library keeps the line's handle to itself; the one new handle
    // descriptor of the request is it, and the crash handler sets the
    // released level through it with a plain ioctl.
    if (handleFd >= 0) {
      gpiohandle_data released{};
      released.values[0] = releasedLevel ? 1 : 0;
      slot_ = ArmCrashIoctl(handleFd, GPIOHANDLE_SET_LINE_VALUES_IOCTL, &released, sizeof released);
    }
  }
  ~GpiodLine() override {
    // The slot goes first, while its descriptor is still open; the line goes before the chip,
    // because closing the chip frees the line object.
    DisarmCrashRelease(slot_);
    gpiod_line_release(line_);
    gpiod_chip_close(chip_);
  }
  GpiodLine(const GpiodLine&) = delete;
  GpiodLine& operator=(const GpiodLine&) = delete;

  bool Set(bool high) override { return gpiod_line_set_value(line_, high ? 1 : 0) == 0; }

 private:
  gpiod_chip* chip_;
  gpiod_line* line_;
  int slot_ = -1;
};

// Reads errno, so it must run before any cleanup call that could overwrite it; callers close the
// chip afterwards.
void Fail(std::string& error, bool& denied, const std::string& what) {
  denied = errno == EACCES || errno == EPERM;
  error = what + std::strerror(errno);
}

}  // namespace

std::unique_ptr<GpioLine> GpiodChips::Request(const std::string& chipName, unsigned offset,
                                              bool releasedLevel, std::string& error,
                                              bool& denied) {
  gpiod_chip* chip = gpiod_chip_open_lookup(chipName.c_str());
  if (!chip) {
    Fail(error, denied, "");
    return nullptr;
  }
  if (offset >= gpiod_chip_num_lines(chip)) {
    error = "the chip has " + std::to_string(gpiod_chip_num_lines(chip)) + " lines";
    gpiod_chip_close(chip);
    return nullptr;
  }
  gpiod_line* line = gpiod_chip_get_line(chip, offset);
  if (!line) {
    Fail(error, denied, "");
    gpiod_chip_close(chip);
    return nullptr;
  }
  const std::set<int> before = LineHandleFds();
  // The released level goes in with the request, so the line becomes an output already at that
  // level.
  if (gpiod_line_request_output(line, kConsumer, releasedLevel ? 1 : 0) != 0) {
    Fail(error, denied, errno == EBUSY ? "in use by another program: " : "");
    gpiod_chip_close(chip);
    return nullptr;
  }
  int handleFd = -1;
  // With handles {7} before and {7, 9} after, handleFd becomes 9; it stays -1 if none is new, and
  // the line then works without a crash slot.
  for (int fd : LineHandleFds())
    if (!before.count(fd)) handleFd = fd;
  return std::make_unique<GpiodLine>(chip, line, handleFd, releasedLevel);
}

}  // namespace tw
