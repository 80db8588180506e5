// Parallel-port register access for PTT keying, over the platform's parallel ports.
#pragma once

#include <cstdint>

#include "base/platform.h"

namespace tw {

// Register offsets within a port.
inline constexpr int kLptData = 0;
inline constexpr int kLptStatus = 1;
inline constexpr int kLptControl = 2;

// One (address code, value) entry: the code is port number * 16 + register.
struct LptPair {
  std::uint8_t address = 0;
  std::uint8_t value = 0;
};

// Claims one parallel port (1 to 3) while it lives and reaches its registers.
class TLptPortConnection {
 public:
  TLptPortConnection(ParallelPorts* ports, int port);
  ~TLptPortConnection();
  TLptPortConnection(const TLptPortConnection&) = delete;
  TLptPortConnection& operator=(const TLptPortConnection&) = delete;

  // False when the port could not be claimed.
  bool IsReady() const { return ready_; }
  int Port() const { return port_; }
  bool ReadPairs(LptPair* pairs, int n);
  bool WritePairs(const LptPair* pairs, int n);
  // A failed read gives 0xFF, what a floating bus reads.
  std::uint8_t ReadRegister(int port, int reg);
  void WriteRegister(int port, int reg, std::uint8_t value);
  // Whether the port answers like a parallel port: the data register echoes
  // 0x00, 0x55 and 0xAA (its value is restored), or the control or status
  // register reads other than 0x00 and 0xFF.
  bool TestPort(int port);

 private:
  ParallelPorts* ports_;
  int port_;
  bool ready_ = false;
};

}  // namespace tw
