// Single-precision complex values: real part then imaginary part, 8 bytes,
// contiguous in arrays. Products and magnitudes are formed in double.
#pragma once

namespace tw {

struct Complex {
  float re = 0.0f;
  float im = 0.0f;
  friend bool operator==(const Complex&, const Complex&) = default;
};

static_assert(sizeof(Complex) == 8, "complex arrays are exchanged as float pairs");

inline Complex operator+(Complex a, Complex b) { return Complex{a.re + b.re, a.im + b.im}; }
inline Complex operator-(Complex a, Complex b) { return Complex{a.re - b.re, a.im - b.im}; }
// (a·c − b·d) + i(b·c + a·d)
inline Complex operator*(Complex x, Complex y) {
  const double a = x.re, b = x.im, c = y.re, d = y.im;
  return Complex{static_cast<float>(a * c - b * d), static_cast<float>(b * c + a * d)};
}
inline Complex operator*(Complex a, float k) {
  return Complex{static_cast<float>(static_cast<double>(a.re) * k),
                 static_cast<float>(static_cast<double>(a.im) * k)};
}

}  // namespace tw
