// Two stations on one simulated radio channel: each station's played output
// blocks, mixed with seeded noise, are the other's input blocks, one block
// period at a time, through the stations' own cycles.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "fake_devices.h"
#include "fake_platform.h"
#include "fake_sound.h"

namespace tw::test {

// A station with fakes of its own, started from a settings file.
struct SimStation {
  // Writes `ini` to `settingsPath` and runs StartUp.
  SimStation(const std::string& settingsPath, const std::string& ini);
  ~SimStation();
  SimStation(const SimStation&) = delete;
  SimStation& operator=(const SimStation&) = delete;

  FakePlatform fakes;
  FakeSoundCard card;
  FakeSerialPorts serial;
  std::unique_ptr<Station> st;
};

// Plays a station's transmission on `channel` like a device, until it ends;
// returns the played stereo frames, block after block.
std::vector<std::int16_t> PlayTransmission(Station& st, FakeSoundCard& card, int channel);

// Deterministic Gaussian noise (splitmix64 and Box-Muller).
class Noise {
 public:
  explicit Noise(std::uint64_t seed) : state_(seed) {}
  double Next();

 private:
  std::uint64_t NextBits();
  std::uint64_t state_;
  bool haveSpare_ = false;
  double spare_ = 0;
};

class RadioChannel {
 public:
  // `noiseRms` in 16-bit sample units.
  RadioChannel(SimStation& a, SimStation& b, std::uint64_t seed, double noiseRms);
  // One block period: every open output plays one buffer onto the air, each
  // station hears the other's air plus noise, then the played buffers are
  // reported done.
  void Step();

  std::int64_t blocks = 0;
  // Per station: blocks it was on the air, and starts of transmissions made
  // while the other station was on the air.
  std::array<std::int64_t, 2> airBlocks{};
  std::array<int, 2> startsIntoCarrier{};
  std::int64_t bothOnAir = 0;

 private:
  std::array<SimStation*, 2> stations_;
  Noise noise_;
  double noiseRms_;
  std::array<std::vector<std::int32_t>, 2> air_;
  std::array<bool, 2> onAir_{};
  std::array<int, 2> tickSamples_{};
};

}  // namespace tw::test
