// Receive kernels: sine and cosine of blocks of phases.
#include <cmath>
#include <cstring>

#include "modem/demod_kernels.h"
#include "modem/kernel_vectors.h"

namespace tw {

using namespace kernels;

namespace {

typedef double D4 __attribute__((vector_size(32)));
typedef unsigned long long L4 __attribute__((vector_size(32)));

// Sine and cosine of N vectors of four phases in double: the nearest
// multiple of a quarter turn is taken off in two parts (the first has enough
// trailing zero bits that k times it is exact for |k| < 2^20), then Taylor
// series to the 17th (sine) and 18th (cosine) power, whose first omitted
// terms lie below 1e-18 of the result for a remainder within an eighth turn.
// Each step runs over all N vectors, so that their long chains of dependent
// multiplies and adds overlap (one vector's series alone is latency-bound).
template <int N>
TW_KERNEL_INLINE void SinCosVectors(const D4* x, D4* s, D4* c) {
  constexpr double kTwoOverPi = 6.36619772367581382433e-01;
  constexpr double kPio2Hi = 1.57079632673412561417e+00;
  constexpr double kPio2Lo = 6.07710050650619224932e-11;
  constexpr double kRound = 6755399441055744.0;  // 1.5 * 2^52
  // Coefficients from r^17 (sine) and r^18 (cosine) down, applied by Horner's rule.
  constexpr int kTerms = 8;
  constexpr double kSin[kTerms] = {1.0 / 355687428096000.0, -1.0 / 1307674368000.0,
                                   1.0 / 6227020800.0,      -1.0 / 39916800.0,
                                   1.0 / 362880.0,          -1.0 / 5040.0,
                                   1.0 / 120.0,             -1.0 / 6.0};
  constexpr double kCos[kTerms] = {-1.0 / 6402373705728000.0, 1.0 / 20922789888000.0,
                                   -1.0 / 87178291200.0,      1.0 / 479001600.0,
                                   -1.0 / 3628800.0,          1.0 / 40320.0,
                                   -1.0 / 720.0,              1.0 / 24.0};
  D4 r[N], z[N], ps[N], pc[N];
  L4 q[N];
#pragma GCC unroll 4
  for (int v = 0; v < N; ++v) {
    const D4 t = x[v] * kTwoOverPi + kRound;
    const D4 k = t - kRound;
    std::memcpy(&q[v], &t, sizeof q[v]);  // low bits of the mantissa hold k
    r[v] = (x[v] - k * kPio2Hi) - k * kPio2Lo;
    z[v] = r[v] * r[v];
    ps[v] = z[v] * kSin[0] + kSin[1];
    pc[v] = z[v] * kCos[0] + kCos[1];
  }
#pragma GCC unroll 8
  for (int j = 2; j < kTerms; ++j) {
#pragma GCC unroll 4
    for (int v = 0; v < N; ++v) {
      ps[v] = ps[v] * z[v] + kSin[j];
      pc[v] = pc[v] * z[v] + kCos[j];
    }
  }
#pragma GCC unroll 4
  for (int v = 0; v < N; ++v) {
    const D4 sr = r[v] + r[v] * z[v] * ps[v];
    const D4 cr = 1.0 + (z[v] * -0.5 + z[v] * z[v] * pc[v]);
    // The quadrant's swap and signs in bit operations: without AVX2 the
    // compilers compare and select 64-bit lanes element by element. A sign
    // flipped is the value negated.
    const L4 odd = -(q[v] & 1);
    const L4 sinSign = (q[v] & 2) << 62;
    const L4 cosSign = ((q[v] + 1) & 2) << 62;
    const L4 sb = __builtin_bit_cast(L4, sr), cb = __builtin_bit_cast(L4, cr);
    s[v] = __builtin_bit_cast(D4, ((cb & odd) | (sb & ~odd)) ^ sinSign);
    c[v] = __builtin_bit_cast(D4, ((sb & odd) | (cb & ~odd)) ^ cosSign);
  }
}

// Four phases from p on, as doubles. Element by element: GCC splits
// __builtin_convertvector from float to double into halves.
TW_KERNEL_INLINE void LoadAsDouble(const float* p, D4& x) { x = D4{p[0], p[1], p[2], p[3]}; }

}  // namespace

TW_HOT_KERNEL void SinCosBlock(const float* phase, int n, float* s, float* c) {
  // Two vectors at a time: enough overlap for the series, few enough
  // registers for the baseline clone.
  constexpr int kVectors = 2;
  int i = 0;
  for (; i + 4 * kVectors <= n; i += 4 * kVectors) {
    D4 x[kVectors], sv[kVectors], cv[kVectors];
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) LoadAsDouble(phase + i + 4 * v, x[v]);
    SinCosVectors<kVectors>(x, sv, cv);
#pragma GCC unroll 4
    for (int v = 0; v < kVectors; ++v) {
      TW_V4(s + i + 4 * v) = __builtin_convertvector(sv[v], V4);
      TW_V4(c + i + 4 * v) = __builtin_convertvector(cv[v], V4);
    }
  }
  for (; i < n; ++i) {
    const D4 x = D4{} + static_cast<double>(phase[i]);
    D4 sv, cv;
    SinCosVectors<1>(&x, &sv, &cv);
    s[i] = static_cast<float>(sv[0]);
    c[i] = static_cast<float>(cv[0]);
  }
}

void SinCosBlockDouble(const double* phase, int n, double* s, double* c) {
  for (int i = 0; i < n; ++i) {
    const D4 x = D4{} + phase[i];
    D4 sv, cv;
    SinCosVectors<1>(&x, &sv, &cv);
    s[i] = sv[0];
    c[i] = cv[0];
  }
}

}  // namespace tw
