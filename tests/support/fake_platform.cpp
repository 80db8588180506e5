/*
 * Each draw advances the state, even for bound 0, which returns 0 rather than dividing by zero.
 */
#include "fake_platform.h"

namespace tw::test {

std::uint32_t FakeRandom::Below(std::uint32_t bound) {
  state += 0x9E3779B97F4A7C15ull;
  std::uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return bound ? static_cast<std::uint32_t>(z % bound) : 0;
}

}  // namespace tw::test
