// What the tests measure complex values with.
#pragma once

#include <cmath>

#include "modem/Complexs.h"

namespace tw::test {

// √(re² + im²), formed in double so large values do not overflow.
inline float Magnitude(Complex a) {
  const double re = a.re, im = a.im;
  return static_cast<float>(std::sqrt(re * re + im * im));
}

}  // namespace tw::test
