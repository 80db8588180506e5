#include "modem/fir_filter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tw {

namespace {

// 2π as the designs use it: the single-precision value, widened.
constexpr double kTwoPi = static_cast<double>(6.2831855f);

// Outputs computed together: eight double accumulators fill four SSE2
// registers, and the fixed-length lane loop is what the vectoriser turns into
// packed converts, multiplies and adds.
constexpr int kLanes = 8;

void FilterLanes(const float* H, std::uint16_t T, const float* h, float* y) {
  double acc[kLanes] = {};
  for (std::uint16_t j = 0; j < T; ++j) {
    const double c = h[j];
    const float* w = H + j;
#pragma GCC unroll 8
    for (int l = 0; l < kLanes; ++l) acc[l] += static_cast<double>(w[l]) * c;
  }
  for (int l = 0; l < kLanes; ++l) y[l] = static_cast<float>(acc[l]);
}

float FilterOne(const float* H, std::uint16_t T, const float* h) {
  double acc = 0.0;
  for (std::uint16_t j = 0; j < T; ++j) acc += static_cast<double>(H[j]) * h[j];
  return static_cast<float>(acc);
}

// sin(omega * d) / d, or omega at the centre tap.
double Sinc(double omega, double d) {
  return d == 0.0 ? omega : std::sin(omega * d) / d;
}

// One value of the raised-cosine window a0 - a1 cos(2π i / M); a single tap
// has no window.
double Window(double a0, double a1, std::uint16_t i, std::uint16_t M) {
  if (M == 0) return 1.0;
  return a0 - a1 * std::cos(kTwoPi * i / M);
}

// A windowed-sinc low-pass at angular cut-off omega (radians per sample),
// evaluated tap by tap so designs need no scratch storage: a first sweep
// sums the taps, a second recomputes each and divides by the sum.
struct LowPassDesign {
  std::uint16_t T;
  double omega;
  double a0, a1;
  double sum = 0.0;
  double windowSum = 0.0;

  double Raw(std::uint16_t i) const {
    const std::uint16_t M = T - 1;
    return Sinc(omega, i - M / 2.0) * Window(a0, a1, i, M);
  }
  void Sum() {
    for (std::uint16_t i = 0; i < T; ++i) {
      sum += Raw(i);
      windowSum += Window(a0, a1, i, T - 1);
    }
  }
  // Tap i at unity gain for 0 Hz. A zero sum (cut-off at 0 Hz) takes the
  // limit of the design as the cut-off falls to 0: the normalised window.
  double Tap(std::uint16_t i) const {
    if (sum != 0.0) return Raw(i) / sum;
    if (windowSum == 0.0) return 0.0;
    return Window(a0, a1, i, T - 1) / windowSum;
  }
};

constexpr double kHammingA0 = 0.53836, kHammingA1 = 0.46164;
constexpr double kHannA0 = 0.5, kHannA1 = 0.5;

double AngularFrequency(double f, double fs) {
  return kTwoPi * f / fs;
}

// A design needs a positive, finite rate; anything else gives an empty filter
// rather than NaN coefficients that would poison every history they touch.
bool UsableRate(double fs) {
  return fs > 0.0 && std::isfinite(fs);
}

}  // namespace

void ShiftFirHistory(float* H, int n, int T) {
  if (n > 0 && T > 0) std::memmove(H, H + n, sizeof(float) * static_cast<std::size_t>(T));
}

void PushFirHistory(const float* x, int n, int T, float* H) {
  ShiftFirHistory(H, n, T);
  if (n > 0) std::memmove(H + T, x, sizeof(float) * static_cast<std::size_t>(n));
}

void FirFilter(const float* x, std::uint16_t n, std::uint16_t T, const float* h, float* y,
               float* H) {
  PushFirHistory(x, n, T, H);
  std::uint16_t i = 0;
  for (; i + kLanes <= n; i += kLanes) FilterLanes(H + i, T, h, y + i);
  for (; i < n; ++i) y[i] = FilterOne(H + i, T, h);
}

void MakeLowPass(std::uint16_t T, float* h, double fc, double fs) {
  if (T == 0) return;
  if (!UsableRate(fs)) {
    std::fill(h, h + T, 0.0f);
    return;
  }
  LowPassDesign lp{T, AngularFrequency(fc, fs), kHammingA0, kHammingA1};
  lp.Sum();
  for (std::uint16_t i = 0; i < T; ++i) h[i] = static_cast<float>(lp.Tap(i));
}

void MakeBandPass(std::uint16_t T, float* h, double fL, double fH, double fs) {
  if (T == 0) return;
  if (!UsableRate(fs)) {
    std::fill(h, h + T, 0.0f);
    return;
  }
  LowPassDesign low{T, AngularFrequency(fL, fs), kHannA0, kHannA1};
  LowPassDesign high{T, AngularFrequency(fH, fs), kHannA0, kHannA1};
  low.Sum();
  high.Sum();
  for (std::uint16_t i = 0; i < T; ++i) h[i] = static_cast<float>(high.Tap(i) - low.Tap(i));
}

Polyphase8 PolyphaseWeights(const float* h) {
  Polyphase8 w{};
  for (int p = 0; p < 8; ++p) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int j = 0; j < 16; ++j) {
      const int group = (p + j) / 8;
      (group == 0 ? s0 : group == 1 ? s1 : s2) += h[j];
    }
    w.c0[p] = static_cast<float>(s0);
    w.c1[p] = static_cast<float>(s1);
    w.c2[p] = static_cast<float>(s2);
  }
  return w;
}

}  // namespace tw
