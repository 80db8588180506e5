// The real clock and random source of a running station.
#pragma once

#include <random>

#include "base/platform.h"

namespace tw {

class SystemClock : public Clock {
 public:
  DateTime LocalNow() const override;
  DateTime UtcNow() const override;
};

class StdRandomSource : public RandomSource {
 public:
  void Seed(std::uint64_t seed) override { engine_.seed(seed); }
  std::uint32_t Below(std::uint32_t bound) override;

 private:
  std::mt19937_64 engine_{1};
};

}  // namespace tw
