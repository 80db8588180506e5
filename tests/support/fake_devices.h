// Serial lines, parallel ports and a scripted random source for tests.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/platform.h"

namespace tw::test {

// The state of the lines of the serial port the station opened, kept by the
// ports object so a test can read it after the station has let go of the line.
struct SerialLineState {
  bool rts = false;
  bool dtr = false;
  bool open = false;
  // Every change, as "RTS on", "DTR off" and so on.
  std::vector<std::string> changes;
};

class FakeSerialPorts : public SerialPorts {
 public:
  // Names that open; any other name fails.
  std::set<std::string> present{"COM1", "COM2", "COM27", "/dev/ttyUSB0"};
  std::vector<std::string> opened;  // every name asked for
  SerialLineState line;
  std::function<void(const std::string&)> onEvent;
  // What DevicePaths lists.
  std::vector<std::string> devicePaths;
  std::unique_ptr<SerialLine> Open(const std::string& name) override;
  std::vector<std::string> DevicePaths() override { return devicePaths; }
};

// Three ports with a data, status and control register each. A present port
// echoes its data register; an absent one reads 0xFF everywhere.
class FakeParallelPorts : public ParallelPorts {
 public:
  std::array<bool, 4> present{false, true, true, false};
  std::array<std::array<std::uint8_t, 3>, 4> registers{};
  bool ready = true;
  std::vector<int> claimed;   // every port claimed, in order
  std::vector<int> released;  // every port released, in order
  // Every data-register write of each port, in order.
  std::array<std::vector<std::uint8_t>, 4> dataWrites;
  std::function<void(const std::string&)> onEvent;

  bool Claim(int port) override;
  void Release(int port) override;
  bool IsReady() override { return ready; }
  bool TestPort(int port) override;
  bool ReadRegister(int port, int reg, std::uint8_t& value) override;
  bool WriteRegister(int port, int reg, std::uint8_t value) override;
};

// Gives the scripted values in turn (each taken modulo the bound), then 0;
// records every bound asked for.
class ScriptedRandom : public RandomSource {
 public:
  std::deque<std::uint32_t> values;
  std::vector<std::uint32_t> bounds;
  std::vector<std::uint64_t> seeds;
  void Seed(std::uint64_t seed) override { seeds.push_back(seed); }
  std::uint32_t Below(std::uint32_t bound) override;
};

}  // namespace tw::test
