// Parallel-port registers through Linux ppdev: port n is /dev/parport<n-1>.
#pragma once

#include <array>
#include <string>

#include "base/platform.h"

namespace tw {

class PpdevParallelPorts : public ParallelPorts {
 public:
  // `devicePrefix` is where the port devices live (tests point it elsewhere).
  explicit PpdevParallelPorts(std::string devicePrefix = "/dev/parport")
      : prefix_(std::move(devicePrefix)) {}
  ~PpdevParallelPorts() override;
  PpdevParallelPorts(const PpdevParallelPorts&) = delete;
  PpdevParallelPorts& operator=(const PpdevParallelPorts&) = delete;

  bool Claim(int port) override;
  void Release(int port) override;
  // Whether any port is claimed.
  bool IsReady() override;
  // Whether the port is claimed; the register test is the station's.
  bool TestPort(int port) override;
  bool ReadRegister(int port, int reg, std::uint8_t& value) override;
  bool WriteRegister(int port, int reg, std::uint8_t value) override;
  void KeepDataOnCrash(int port, std::uint8_t value) override;

  std::string DevicePath(int port) const { return prefix_ + std::to_string(port - 1); }

 private:
  int Fd(int port) const;
  std::string prefix_;
  std::array<int, 3> fds_{-1, -1, -1};
  std::array<int, 3> crashSlots_{-1, -1, -1};
};

}  // namespace tw
