// Mixed-radix forward FFT for any length whose prime factors are at most 1021:
// X[k] = sum over n of x[n] e^(-2πi n k / N), unscaled, single-precision
// results (intermediate arithmetic in double). Used by the waterfall (2048
// points) and the filter response view (1102 points).
#pragma once

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "modem/Complexs.h"

namespace tw {

// Largest prime factor a length may have.
inline constexpr std::size_t kMaxPrimeFactor = 1021;

// Text of the one failure of the transform.
inline constexpr const char* kFftPrimeFactorTooLarge =
    "Prime factor for FFT length too large. Change value for cMaxPrimeFactor in FFTs unit";

// The math error raised for a length with a prime factor above 1021; what()
// is kFftPrimeFactorTooLarge. Nothing has been written to the output then.
class FftMathError : public std::domain_error {
 public:
  FftMathError() : std::domain_error(kFftPrimeFactorTooLarge) {}
};

// Radices of the passes, in the order they run: 2048 → 4 8 8 8,
// 1102 → 29 19 2, 16 → 4 4, 1 → 1, 0 → none.
std::vector<std::size_t> FftFactors(std::size_t n);

// The transform of one length with its tables and scratch prepared, so that
// Transform allocates nothing: keep one per display. Construction throws
// FftMathError for a length with a prime factor above 1021.
class MixedFftPlan {
 public:
  explicit MixedFftPlan(std::size_t n);

  std::size_t Length() const { return n_; }

  // Transforms in[0..n-1] into out[0..n-1]; in and out are either the same
  // array or do not overlap.
  void Transform(const Complex* in, Complex* out);

  // Double-precision complex for the butterflies.
  struct Wide {
    double re, im;
  };

 private:
  struct Pass {
    std::size_t radix = 0;
    std::size_t sofar = 0;      // product of the radices of earlier passes
    std::size_t remain = 0;     // product of the radices of later passes
    std::vector<Wide> trig;     // e^(-2πi t / radix), t = 0..radix-1
    std::vector<Wide> twiddle;  // e^(-2πi d b / (sofar radix)), [d * radix + b]
  };

  void Permute(const Complex* x, Complex* y);
  void RunPass(const Pass& pass, Complex* y);

  std::size_t n_ = 0;
  std::vector<Pass> passes_;
  std::vector<std::size_t> remain_;  // remain_[0] = n, remain_[p] after pass p
  std::vector<std::size_t> counters_;
  std::vector<Complex> copy_;    // the input, when transformed in place
  std::vector<Wide> z_, v_, w_;  // butterfly scratch, sized for the largest radix
};

// One transform of length n; see MixedFftPlan. Throws FftMathError for a
// length with a prime factor above 1021, before writing anything. n = 0 does
// nothing.
void MixedFft(const Complex* in, Complex* out, std::size_t n);

}  // namespace tw
