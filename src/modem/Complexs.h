// Single-precision complex values: real part then imaginary part, 8 bytes,
// contiguous in arrays. Products and magnitudes are formed in double.
#pragma once

#include <cmath>

namespace tw {

struct Complex {
  float re = 0.0f;
  float im = 0.0f;
  friend bool operator==(const Complex&, const Complex&) = default;
};

static_assert(sizeof(Complex) == 8, "complex arrays are exchanged as float pairs");

inline Complex ComplexMake(float re, float im) {
  return Complex{re, im};
}

inline Complex ComplexAdd(Complex a, Complex b) {
  return Complex{a.re + b.re, a.im + b.im};
}

inline Complex ComplexSub(Complex a, Complex b) {
  return Complex{a.re - b.re, a.im - b.im};
}

// (a·c − b·d) + i(b·c + a·d)
inline Complex ComplexMul(Complex x, Complex y) {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  return Complex{static_cast<float>(a * c - b * d), static_cast<float>(b * c + a * d)};
}

inline Complex ComplexScale(Complex a, float k) {
  return Complex{static_cast<float>(static_cast<double>(a.re) * k),
                 static_cast<float>(static_cast<double>(a.im) * k)};
}

// √(re² + im²), formed in double so large values do not overflow.
inline float ComplexMagnitude(Complex a) {
  const double re = a.re, im = a.im;
  return static_cast<float>(std::sqrt(re * re + im * im));
}

inline Complex operator+(Complex a, Complex b) {
  return ComplexAdd(a, b);
}
inline Complex operator-(Complex a, Complex b) {
  return ComplexSub(a, b);
}
inline Complex operator*(Complex a, Complex b) {
  return ComplexMul(a, b);
}
inline Complex operator*(Complex a, float k) {
  return ComplexScale(a, k);
}

}  // namespace tw
