// Block kernels of the receive chain. Written over eight-float vectors so that
// each output keeps the order of its own sum while eight outputs run at once.
// The hot kernels are built for AVX2 and for the baseline instruction set
// with the same results (kernel_vectors.h); those that compare, select or
// shuffle, or need many registers, also come in four-float forms (the
// template argument W, the float width of their vectors), which machines
// with 128-bit vectors run: the same operations on each lane, in halves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modem/ax25_demod_internal.h"
#include "modem/kernel_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

using namespace kernels;

// Vectors of W floats (eight or four lanes) with their loads and stores
// (through references: an eight-float vector never passes by value).
template <int W>
struct LaneVector;
template <>
struct LaneVector<8> {
  typedef V8 F;
  typedef I8 I;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV8(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V8(p) = v; }
  TW_KERNEL_INLINE static void Load(const int* p, I& v) {
    v = reinterpret_cast<const PackedI8*>(p)->v;
  }
  TW_KERNEL_INLINE static void Store(int* p, const I& v) {
    reinterpret_cast<PackedI8*>(p)->v = v;
  }
};
template <>
struct LaneVector<4> {
  typedef V4 F;
  typedef I4 I;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV4(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V4(p) = v; }
  TW_KERNEL_INLINE static void Load(const int* p, I& v) {
    v = reinterpret_cast<const PackedI4*>(p)->v;
  }
  TW_KERNEL_INLINE static void Store(int* p, const I& v) {
    reinterpret_cast<PackedI4*>(p)->v = v;
  }
};

// V vectors of W outputs (48, 32 or 8 samples) per pass over the taps, each
// output summed in tap order. 48 samples are enough independent sums to cover
// the adder's latency with AVX2 and few enough to stay in sixteen registers
// (six eight-float or twelve four-float sums); 32 cover what a 512-sample
// block leaves after 48-sample passes. Coefficients multiply as scalars, which the
// compiler broadcasts in one instruction (a vector built from copies or added
// to zero costs several). The loops over the vectors are unrolled so that the
// sums stay in registers (kept in memory they run at half the speed).
template <int W, int V>
TW_KERNEL_INLINE void FirVectors(const float* w, int taps, const float* h, float* y) {
  typedef LaneVector<W> L;
  typename L::F a[V] = {};
  for (int j = 0; j < taps; ++j) {
    const float c = h[j];
    const float* p = w + j;
#pragma GCC unroll 16
    for (int v = 0; v < V; ++v) {
      typename L::F x;
      L::Load(p + W * v, x);
      a[v] += x * c;
    }
  }
#pragma GCC unroll 16
  for (int v = 0; v < V; ++v) L::Store(y + W * v, a[v]);
}

constexpr int kFirWide = 48;

TW_KERNEL_INLINE float Fir1(const float* w, int taps, const float* h) {
  float a = 0.0f;
  for (int j = 0; j < taps; ++j) a += w[j] * h[j];
  return a;
}

template <int W>
TW_KERNEL_INLINE void FilterHistoryIn(const float* hist, int n, int taps, const float* h,
                                      float* y) {
  int i = 0;
  for (; i + kFirWide <= n; i += kFirWide) FirVectors<W, kFirWide / W>(hist + i, taps, h, y + i);
  for (; i + 32 <= n; i += 32) FirVectors<W, 32 / W>(hist + i, taps, h, y + i);
  for (; i + 8 <= n; i += 8) FirVectors<W, 8 / W>(hist + i, taps, h, y + i);
  for (; i < n; ++i) y[i] = Fir1(hist + i, taps, h);
}

TW_WIDE_KERNEL void FilterHistoryWide(const float* hist, int n, int taps, const float* h,
                                      float* y) {
  FilterHistoryIn<8>(hist, n, taps, h, y);
}

void FilterHistory(const float* hist, int n, int taps, const float* h, float* y) {
  if (WideVectors())
    FilterHistoryWide(hist, n, taps, h, y);
  else
    FilterHistoryIn<4>(hist, n, taps, h, y);
}

}  // namespace

namespace {

// The eight phases of each output in H vectors of W.
template <int W>
TW_KERNEL_INLINE void InterpolatePolyphase8In(const float* x, int n, const Polyphase8& w,
                                              float* y, float e0, float e1) {
  // Output q is (c0 x[q-2] + c1 x[q-1]) + c2 x[q]. Each input is broadcast
  // once and its three products go where they are due: the partial sum of
  // output q+1 and the first product of output q+2.
  typedef LaneVector<W> L;
  typedef typename L::F F;
  constexpr int H = 8 / W;
  F c0[H], c1[H], c2[H], next[H], after[H];
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    L::Load(w.c0 + W * h, c0[h]);
    L::Load(w.c1 + W * h, c1[h]);
    L::Load(w.c2 + W * h, c2[h]);
    next[h] = c0[h] * e0 + c1[h] * e1;
    after[h] = c0[h] * e1;
  }
  for (int q = 0; q < n; ++q) {
    const float e2 = x[q];
#pragma GCC unroll 2
    for (int h = 0; h < H; ++h) {
      L::Store(y + 8 * q + W * h, next[h] + c2[h] * e2);
      next[h] = after[h] + c1[h] * e2;
      after[h] = c0[h] * e2;
    }
  }
}

TW_WIDE_KERNEL void InterpolatePolyphase8Wide(const float* x, int n, const Polyphase8& w,
                                              float* y, float e0, float e1) {
  InterpolatePolyphase8In<8>(x, n, w, y, e0, e1);
}

}  // namespace

void InterpolatePolyphase8(const float* x, int n, const Polyphase8& w, float* y, float* hist) {
  const float e0 = hist[0];
  const float e1 = hist[1];
  if (WideVectors())
    InterpolatePolyphase8Wide(x, n, w, y, e0, e1);
  else
    InterpolatePolyphase8In<4>(x, n, w, y, e0, e1);
  if (n >= 2) {
    hist[0] = x[n - 2];
    hist[1] = x[n - 1];
  } else if (n == 1) {
    hist[0] = e1;
    hist[1] = x[0];
  }
}

void FilterFirHistory(const float* hist, int n, int taps, const float* h, float* y) {
  if (n > 0) FilterHistory(hist, n, taps, h, y);
}

void FirBlockFilter(const float* x, int n, int taps, const float* h, float* y, float* hist) {
  if (n <= 0) return;
  PushFirHistory(x, n, taps, hist);
  FilterHistory(hist, n, taps, h, y);
}

void InterpolateHeld(const float* x, int n, int factor, int taps, const float* h, float* y,
                     float* hist) {
  if (factor == 8 && taps == 16) {
    InterpolatePolyphase8(x, n, PolyphaseWeights(h), y, hist);
    return;
  }
  // Any other shape: hold the values, then filter. x must not overlap y.
  for (int q = n - 1; q >= 0; --q)
    for (int p = 0; p < factor; ++p) y[q * factor + p] = x[q];
  FirBlockFilter(y, n * factor, taps, h, y, hist);
}

namespace {

// Square roots of eight floats (the file is built without errno for them,
// so this is one vector instruction, or two in the baseline clone).
TW_KERNEL_INLINE void Sqrt8(const V8& x, V8& r) {
  for (int l = 0; l < 8; ++l) r[l] = __builtin_sqrtf(x[l]);
}

// v[p][l] becomes v[l][p].
TW_KERNEL_INLINE void Transpose8(V8* v) {
  // Unrolled, so that the rows stay in registers.
  V8 t[8], u[8];
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 2) {
    t[k] = __builtin_shufflevector(v[k], v[k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[k + 1] = __builtin_shufflevector(v[k], v[k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 8; k += 4) {
    u[k] = __builtin_shufflevector(t[k], t[k + 2], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 1] = __builtin_shufflevector(t[k], t[k + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    u[k + 2] = __builtin_shufflevector(t[k + 1], t[k + 3], 0, 1, 8, 9, 4, 5, 12, 13);
    u[k + 3] = __builtin_shufflevector(t[k + 1], t[k + 3], 2, 3, 10, 11, 6, 7, 14, 15);
  }
#pragma GCC unroll 8
  for (int k = 0; k < 4; ++k) {
    v[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    v[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

}  // namespace

namespace {

TW_KERNEL_INLINE void Sqrt4(const V4& x, V4& r) {
#if defined(__SSE2__)
  __m128 v;
  std::memcpy(&v, &x, sizeof v);
  v = _mm_sqrt_ps(v);
  std::memcpy(&r, &v, sizeof r);
#else
  for (int l = 0; l < 4; ++l) r[l] = __builtin_sqrtf(x[l]);
#endif
}
TW_KERNEL_INLINE void SqrtLanes(const V8& x, V8& r) { Sqrt8(x, r); }
TW_KERNEL_INLINE void SqrtLanes(const V4& x, V4& r) { Sqrt4(x, r); }

// v[p][l] becomes v[l][p] for p, l < 4.
TW_KERNEL_INLINE void Transpose4(V4* v) {
  const V4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 1, 5);
  const V4 t1 = __builtin_shufflevector(v[0], v[1], 2, 6, 3, 7);
  const V4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 1, 5);
  const V4 t3 = __builtin_shufflevector(v[2], v[3], 2, 6, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[2] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// Eight samples' values of each lane (out[p], lane l) to the lanes' arrays.
TW_KERNEL_INLINE void StoreLaneSamples(V8* out, float* const* mag, int q) {
  Transpose8(out);
#pragma GCC unroll 8
  for (int l = 0; l < 8; ++l) TW_V8(mag[l] + 8 * q) = out[l];
}
TW_KERNEL_INLINE void StoreLaneSamples(V4* out, float* const* mag, int q) {
  Transpose4(out);
  Transpose4(out + 4);
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l) {
    TW_V4(mag[l] + 8 * q) = out[l];
    TW_V4(mag[l] + 8 * q + 4) = out[4 + l];
  }
}

// The lane kernel's first pass over the first W lanes of the rows (always
// eight floats wide): the polyphase sums and the magnitudes, parked where
// the levels go. The other lanes' levels are left alone.
template <int W>
TW_KERNEL_INLINE void MagnitudePass(const float* xs, const float* xc, int nq, const Polyphase8& w,
                                    float* level) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  // The weights are whole vectors, so that the products read them from
  // memory instead of broadcasting them for every sample.
  F c0[8], c1[8], c2[8];
  for (int p = 0; p < 8; ++p) {
    c0[p] = F{} + w.c0[p];
    c1[p] = F{} + w.c1[p];
    c2[p] = F{} + w.c2[p];
  }
  for (int q = 0; q < nq; ++q) {
    const float* rs = xs + 8 * q;
    const float* rc = xc + 8 * q;
    F s0, s1, s2, k0, k1, k2;
    L::Load(rs, s0);
    L::Load(rs + 8, s1);
    L::Load(rs + 16, s2);
    L::Load(rc, k0);
    L::Load(rc + 8, k1);
    L::Load(rc + 16, k2);
    for (int p = 0; p < 8; ++p) {
      const F a = (s0 * c0[p] + s1 * c1[p]) + s2 * c2[p];
      const F b = (k0 * c0[p] + k1 * c1[p]) + k2 * c2[p];
      F m;
      SqrtLanes(a * a + b * b, m);
      L::Store(level + 8 * (8 * q + p), m);
    }
  }
}

// One AGC step of W lanes at `at` (the magnitudes there become the
// levels) and the divided magnitudes. Each step picks its two weights first
// and forms only the chosen sum, the same products and addition as forming
// both and picking one.
template <int W>
TW_KERNEL_INLINE void AgcStepLanes(float* at, typename LaneVector<W>::F& g,
                                   typename LaneVector<W>::F& out) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  typedef typename L::I I;
  F m;
  L::Load(at, m);
  const I rising = m > g;
  g = (rising ? F{} + 0.99f : F{} + 0.9975f) * g + (rising ? F{} + 0.01f : F{} + 0.0025f) * m;
  L::Store(at, g);
  const F one = F{} + 1.0f;
  out = m / (g > one ? g : one);
}

// The second pass: the AGC, whose steps form one chain per lane, and the
// division.
template <int W>
TW_KERNEL_INLINE void AgcPass(int nq, float* agc, float* level, float* const* mag) {
  typedef LaneVector<W> L;
  typename L::F g;
  L::Load(agc, g);
  for (int q = 0; q < nq; ++q) {
    typename L::F out[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) AgcStepLanes<W>(level + 8 * (8 * q + p), g, out[p]);
    StoreLaneSamples(out, mag, q);
  }
  L::Store(agc, g);
}

// C four-lane AGC chains side by side (chain c: the AGC at agc[c], levels
// from level[c] on, samples to mag[c][0 .. 3]): each step of one fills the
// others' wait for their last steps.
template <int C>
TW_KERNEL_INLINE void AgcChains4(int nq, float* const (&agc)[C], float* const (&level)[C],
                                 float* const* const (&mag)[C]) {
  V4 g[C];
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) LaneVector<4>::Load(agc[c], g[c]);
  for (int q = 0; q < nq; ++q) {
    V4 out[C][8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
#pragma GCC unroll 4
      for (int c = 0; c < C; ++c) AgcStepLanes<4>(level[c] + 8 * (8 * q + p), g[c], out[c][p]);
    }
#pragma GCC unroll 4
    for (int c = 0; c < C; ++c) StoreLaneSamples(out[c], mag[c], q);
  }
#pragma GCC unroll 4
  for (int c = 0; c < C; ++c) LaneVector<4>::Store(agc[c], g[c]);
}

// Both passes for lanes 0 .. 3 and 4 .. 7 of the rows apart.
void InterpolateAgcLanesNarrow(const float* xs, const float* xc, int nq, const Polyphase8& w,
                               float* agc, float* level, float* const* mag, int lanes) {
  MagnitudePass<4>(xs, xc, nq, w, level);
  if (lanes <= 4) {
    AgcPass<4>(nq, agc, level, mag);
    return;
  }
  MagnitudePass<4>(xs + 4, xc + 4, nq, w, level + 4);
  AgcChains4<2>(nq, {agc, agc + 4}, {level, level + 4}, {mag, mag + 4});
}

void InterpolateAgcLanePairNarrow(const LaneKernelRows& a, const LaneKernelRows& b, int nq,
                                  const Polyphase8& w) {
  MagnitudePass<4>(a.xs, a.xc, nq, w, a.level);
  MagnitudePass<4>(a.xs + 4, a.xc + 4, nq, w, a.level + 4);
  MagnitudePass<4>(b.xs, b.xc, nq, w, b.level);
  MagnitudePass<4>(b.xs + 4, b.xc + 4, nq, w, b.level + 4);
  AgcChains4<4>(nq, {a.agc, a.agc + 4, b.agc, b.agc + 4},
                {a.level, a.level + 4, b.level, b.level + 4}, {a.mag, a.mag + 4, b.mag, b.mag + 4});
}

TW_WIDE_KERNEL void InterpolateAgcLanesWide(const float* xs, const float* xc, int nq,
                                            const Polyphase8& w, float* agc, float* level,
                                            float* const* mag, int lanes) {
  // Each value is the one the detector's own stages give: the polyphase
  // sum, the magnitude, the AGC step and the division, in the same order
  // and precision, only several detectors at a time. Two passes: the
  // magnitudes (independent of each other) first, then the AGC chain. In
  // one pass the CPU could not look far enough ahead to start the square
  // roots the chain waits for. Four lanes or fewer take half the work in
  // half-width vectors.
  if (lanes <= 4) {
    MagnitudePass<4>(xs, xc, nq, w, level);
    AgcPass<4>(nq, agc, level, mag);
  } else {
    MagnitudePass<8>(xs, xc, nq, w, level);
    AgcPass<8>(nq, agc, level, mag);
  }
}

TW_WIDE_KERNEL void InterpolateAgcLanePairWide(const LaneKernelRows& a, const LaneKernelRows& b,
                                               int nq, const Polyphase8& w) {
  MagnitudePass<8>(a.xs, a.xc, nq, w, a.level);
  MagnitudePass<8>(b.xs, b.xc, nq, w, b.level);
  // The two groups' chains interleaved: each step of one fills the other's
  // wait for its last step.
  V8 ga, gb;
  LaneVector<8>::Load(a.agc, ga);
  LaneVector<8>::Load(b.agc, gb);
  for (int q = 0; q < nq; ++q) {
    V8 outA[8], outB[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) {
      AgcStepLanes<8>(a.level + 8 * (8 * q + p), ga, outA[p]);
      AgcStepLanes<8>(b.level + 8 * (8 * q + p), gb, outB[p]);
    }
    StoreLaneSamples(outA, a.mag, q);
    StoreLaneSamples(outB, b.mag, q);
  }
  LaneVector<8>::Store(a.agc, ga);
  LaneVector<8>::Store(b.agc, gb);
}

}  // namespace

void InterpolateAgcLanes(const float* xs, const float* xc, int nq, const Polyphase8& w,
                         float* agc, float* level, float* const* mag, int lanes) {
  if (WideVectors())
    InterpolateAgcLanesWide(xs, xc, nq, w, agc, level, mag, lanes);
  else
    InterpolateAgcLanesNarrow(xs, xc, nq, w, agc, level, mag, lanes);
}

void InterpolateAgcLanePair(const LaneKernelRows& a, const LaneKernelRows& b, int nq,
                            const Polyphase8& w) {
  if (WideVectors())
    InterpolateAgcLanePairWide(a, b, nq, w);
  else
    InterpolateAgcLanePairNarrow(a, b, nq, w);
}

namespace {

TW_WIDE_KERNEL void TransposeToLanesWide(const float* const* src, int rows, float* dst) {
  int r = 0;
  for (; r + 8 <= rows; r += 8) {
    V8 v[8];
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) v[l] = TW_CV8(src[l] + r);
    Transpose8(v);
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) TW_V8(dst + 8 * (r + p)) = v[p];
  }
  for (; r < rows; ++r)
    for (int l = 0; l < 8; ++l) dst[8 * r + l] = src[l][r];
}

// In blocks of four rows by four lanes.
void TransposeToLanesNarrow(const float* const* src, int rows, float* dst) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
#pragma GCC unroll 2
    for (int half = 0; half < 8; half += 4) {
      V4 v[4];
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l) v[l] = TW_CV4(src[half + l] + r);
      Transpose4(v);
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) TW_V4(dst + 8 * (r + p) + half) = v[p];
    }
  }
  for (; r < rows; ++r)
    for (int l = 0; l < 8; ++l) dst[8 * r + l] = src[l][r];
}

TW_WIDE_KERNEL void TransposeFromLanesWide(const float* src, int rows, float* const* dst) {
  int r = 0;
  for (; r + 8 <= rows; r += 8) {
    V8 v[8];
#pragma GCC unroll 8
    for (int p = 0; p < 8; ++p) v[p] = TW_CV8(src + 8 * (r + p));
    Transpose8(v);
#pragma GCC unroll 8
    for (int l = 0; l < 8; ++l) TW_V8(dst[l] + r) = v[l];
  }
  for (; r < rows; ++r)
    for (int l = 0; l < 8; ++l) dst[l][r] = src[8 * r + l];
}

void TransposeFromLanesNarrow(const float* src, int rows, float* const* dst) {
  int r = 0;
  for (; r + 4 <= rows; r += 4) {
#pragma GCC unroll 2
    for (int half = 0; half < 8; half += 4) {
      V4 v[4];
#pragma GCC unroll 4
      for (int p = 0; p < 4; ++p) v[p] = TW_CV4(src + 8 * (r + p) + half);
      Transpose4(v);
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l) TW_V4(dst[half + l] + r) = v[l];
    }
  }
  for (; r < rows; ++r)
    for (int l = 0; l < 8; ++l) dst[l][r] = src[8 * r + l];
}

}  // namespace

void TransposeToLanes(const float* const* src, int rows, float* dst) {
  if (WideVectors())
    TransposeToLanesWide(src, rows, dst);
  else
    TransposeToLanesNarrow(src, rows, dst);
}

void TransposeFromLanes(const float* src, int rows, float* const* dst) {
  if (WideVectors())
    TransposeFromLanesWide(src, rows, dst);
  else
    TransposeFromLanesNarrow(src, rows, dst);
}

namespace {

// R output rows of the lane-major FIR from rows x (row i + j feeds output i
// with tap j). Consecutive taps of consecutive outputs read the same rows,
// so the R rows in use stay in registers and each tap loads one new row:
// the sums, not the loads, set the pace. Each output is summed in tap order.
// Tap j's coefficients, a row of eight (one per lane): h[8 j] on.
// With four-float vectors, the first W lanes of the rows (still eight floats
// apart).
template <int W, int R>
TW_KERNEL_INLINE void LaneFirRows(const float* x, int taps, const float* h, float* y) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  F acc[R] = {};
  F win[R];
#pragma GCC unroll 8
  for (int r = 0; r + 1 < R; ++r) L::Load(x + 8 * r, win[r]);
  int j = 0;
  // At tap j + u, row j + u + r sits in win[(u + r) % R].
  for (; j + R <= taps; j += R) {
#pragma GCC unroll 8
    for (int u = 0; u < R; ++u) {
      L::Load(x + 8 * (j + u + R - 1), win[(u + R - 1) % R]);
      F c;
      L::Load(h + 8 * (j + u), c);
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) acc[r] += win[(u + r) % R] * c;
    }
  }
  for (; j < taps; ++j) {
    F c;
    L::Load(h + 8 * j, c);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) {
      F v;
      L::Load(x + 8 * (j + r), v);
      acc[r] += v * c;
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) L::Store(y + 8 * r, acc[r]);
}

template <int W>
TW_KERNEL_INLINE void LaneFir(const float* x, int n, int taps, const float* h, float* y) {
  // Six sums, six rows and a coefficient row stay in the sixteen registers.
  constexpr int kRows = 6;
  int i = 0;
  for (; i + kRows <= n; i += kRows) LaneFirRows<W, kRows>(x + 8 * i, taps, h, y + 8 * i);
  for (; i < n; ++i) LaneFirRows<W, 1>(x + 8 * i, taps, h, y + 8 * i);
}

// All eight lanes: in one pass, or in two of four lanes each.
template <int W>
TW_KERNEL_INLINE void LaneFirAll(const float* x, int n, int taps, const float* h, float* y) {
#pragma GCC unroll 2
  for (int half = 0; half < 8; half += W) LaneFir<W>(x + half, n, taps, h + half, y + half);
}

constexpr int kMaxLaneTaps = 512;

// Each tap as a row of copies, loaded whole where it multiplies: cheaper
// than broadcasting it there.
TW_WIDE_KERNEL void FilterLaneRowsWide(const float* x, int n, int taps, const float* h,
                                       float* y) {
  V8 rows[kMaxLaneTaps];
  for (int j = 0; j < taps; ++j) rows[j] = V8{} + h[j];
  LaneFirAll<8>(x, n, taps, reinterpret_cast<const float*>(rows), y);
}

void FilterLaneRowsNarrow(const float* x, int n, int taps, const float* h, float* y) {
  V4 rows[2 * kMaxLaneTaps];
  for (int j = 0; j < taps; ++j) rows[2 * j] = rows[2 * j + 1] = V4{} + h[j];
  LaneFirAll<4>(x, n, taps, reinterpret_cast<const float*>(rows), y);
}

TW_WIDE_KERNEL void FilterLaneRowsPerLaneWide(const float* x, int n, int taps, const float* h,
                                              float* y) {
  LaneFirAll<8>(x, n, taps, h, y);
}

}  // namespace

void FilterLaneRows(const float* x, int n, int taps, const float* h, float* y) {
  const int kept = std::min(taps, kMaxLaneTaps);
  if (WideVectors())
    FilterLaneRowsWide(x, n, kept, h, y);
  else
    FilterLaneRowsNarrow(x, n, kept, h, y);
}

void FilterLaneRowsPerLane(const float* x, int n, int taps, const float* h, float* y) {
  if (WideVectors())
    FilterLaneRowsPerLaneWide(x, n, taps, h, y);
  else
    LaneFirAll<4>(x, n, taps, h, y);
}



namespace {

TW_KERNEL_INLINE void MixAt(const V8& e, const float* sine, const float* cosine, float* s,
                            float* c, int i) {
  TW_V8(c + i) = TW_CV8(cosine + i) * e;
  TW_V8(s + i) = TW_CV8(sine + i) * e;
}

}  // namespace

TW_HOT_KERNEL void EmphasizeAndMix(int variant, const float* x, int n, const float* sine,
                                   const float* cosine, float& p1, float& p2, float* s,
                                   float* c) {
  n = std::min(n, kDemodBlock);
  if (n <= 0) return;
  // The differences are formed where they are used, each as the stage
  // sample by sample forms it (the memory minus the sample): no pass of its
  // own through memory.
  if (variant < kPreEmphasis6dB) {
    int i = 0;
    for (; i + 8 <= n; i += 8) {
      // Through a local: a packed load may not bind to a reference.
      const V8 e = TW_CV8(x + i);
      MixAt(e, sine, cosine, s, c, i);
    }
    for (; i < n; ++i) {
      c[i] = cosine[i] * x[i];
      s[i] = sine[i] * x[i];
    }
    return;
  }
  if (variant == kPreEmphasis6dB) {
    const float e0 = p1 - x[0];
    c[0] = cosine[0] * e0;
    s[0] = sine[0] * e0;
    int i = 1;
    for (; i + 8 <= n; i += 8) {
      const V8 e = TW_CV8(x + i - 1) - TW_CV8(x + i);
      MixAt(e, sine, cosine, s, c, i);
    }
    for (; i < n; ++i) {
      const float e = x[i - 1] - x[i];
      c[i] = cosine[i] * e;
      s[i] = sine[i] * e;
    }
    p1 = x[n - 1];
    return;
  }
  // Second difference: d[i] = x[i - 1] - x[i] (x[-1] = p1), then d[i - 1] -
  // d[i] (d[-1] = p2).
  const float d0 = p1 - x[0];
  const float e0 = p2 - d0;
  c[0] = cosine[0] * e0;
  s[0] = sine[0] * e0;
  float last = d0;
  if (n >= 2) {
    const float d1 = x[0] - x[1];
    const float e1 = d0 - d1;
    c[1] = cosine[1] * e1;
    s[1] = sine[1] * e1;
    last = d1;
  }
  int i = 2;
  for (; i + 8 <= n; i += 8) {
    const V8 a = TW_CV8(x + i - 2), b = TW_CV8(x + i - 1), x0 = TW_CV8(x + i);
    const V8 e = (a - b) - (b - x0);
    MixAt(e, sine, cosine, s, c, i);
  }
  for (; i < n; ++i) {
    const float e = (x[i - 2] - x[i - 1]) - (x[i - 1] - x[i]);
    c[i] = cosine[i] * e;
    s[i] = sine[i] * e;
  }
  if (n >= 2) last = x[n - 2] - x[n - 1];
  p1 = x[n - 1];
  p2 = last;
}

void Magnitudes(const float* a, const float* b, float* m, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const V4 va = TW_CV4(a + i), vb = TW_CV4(b + i);
    const V4 sq = va * va + vb * vb;
    __m128 s;
    std::memcpy(&s, &sq, sizeof s);
    const __m128 r = _mm_sqrt_ps(s);
    std::memcpy(m + i, &r, sizeof r);
  }
#endif
  for (; i < n; ++i) m[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]);
}

TW_KERNEL_INLINE float AgcStep(float g, float m) {
  const float up = 0.99f * g + 0.01f * m;
  const float down = 0.9975f * g + 0.0025f * m;
  return m > g ? up : down;
}

float AgcLevels(const float* m, float* level, int n, float start) {
  float g = start;
  for (int i = 0; i < n; ++i) {
    g = AgcStep(g, m[i]);
    level[i] = g;
  }
  return g;
}

namespace {

template <int W>
TW_KERNEL_INLINE void DivideByLevelIn(float* x, const float* level, int n) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  // Dividing by 1 is exact, so max(level, 1) divides only where the level exceeds 1.
  int i = 0;
  const F one = F{} + 1.0f;
  for (; i + 8 <= n; i += 8) {
#pragma GCC unroll 2
    for (int h = 0; h < 8; h += W) {
      F l, v;
      L::Load(level + i + h, l);
      L::Load(x + i + h, v);
      L::Store(x + i + h, v / (l > one ? l : one));
    }
  }
  for (; i < n; ++i) x[i] /= AgcDivisor(level[i]);
}

TW_WIDE_KERNEL void DivideByLevelWide(float* x, const float* level, int n) {
  DivideByLevelIn<8>(x, level, n);
}

}  // namespace

void DivideByLevel(float* x, const float* level, int n) {
  if (WideVectors())
    DivideByLevelWide(x, level, n);
  else
    DivideByLevelIn<4>(x, level, n);
}

int AdvanceSymbolClock(float& symClock, float step, int symPos, int avail, bool& ended) {
  // One float addition per sample, as the clock runs: counting the additions
  // of a binade in integers was tried and lost to the branches it needs.
  const int limit = std::min(avail, 256 - symPos);
  float c = symClock;
  int k = 0;
  ended = false;
  while (k < limit) {
    ++k;
    c += step;
    if (!(c < 1.0f)) {
      ended = true;
      break;
    }
  }
  symClock = c;
  return k;
}

namespace {

TW_KERNEL_INLINE void KeepHigher(V8& a, const V8& b) { a = a > b ? a : b; }
TW_KERNEL_INLINE void KeepLower(I8& a, const I8& b) { a = a < b ? a : b; }

// h gets the highest of the eight floats of v (none of them NaN) in every
// lane, by halving.
TW_KERNEL_INLINE void SpreadHighest(const V8& v, V8& h) {
  h = v;
  KeepHigher(h, __builtin_shufflevector(h, h, 4, 5, 6, 7, 0, 1, 2, 3));
  KeepHigher(h, __builtin_shufflevector(h, h, 2, 3, 0, 1, 6, 7, 4, 5));
  KeepHigher(h, __builtin_shufflevector(h, h, 1, 0, 3, 2, 5, 4, 7, 6));
}

// The highest of eight floats (none of them NaN).
TW_KERNEL_INLINE float Highest(const V8& v) {
  V8 h;
  SpreadHighest(v, h);
  return h[0];
}

// Of eight lanes each holding its highest value and the first position of
// it (or -1), the overall highest value and the lowest position holding it
// (-1 when no lane holds one); by halving, without branches, as which lane
// wins is anybody's guess. No value here is NaN.
TW_KERNEL_INLINE int FirstOfHighest(const V8& top, const I8& where, float& high) {
  V8 h;
  SpreadHighest(top, h);
  I8 low = ((top == h) & (where >= 0)) ? where : I8{} + 0x7FFFFFFF;
  KeepLower(low, __builtin_shufflevector(low, low, 4, 5, 6, 7, 0, 1, 2, 3));
  KeepLower(low, __builtin_shufflevector(low, low, 2, 3, 0, 1, 6, 7, 4, 5));
  KeepLower(low, __builtin_shufflevector(low, low, 1, 0, 3, 2, 5, 4, 7, 6));
  high = h[0];
  return low[0] != 0x7FFFFFFF ? low[0] : -1;
}

// The same for four lanes.
TW_KERNEL_INLINE int FirstOfHighest(const V4& top, const I4& where, float& high) {
  V4 h = top;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  I4 low = ((top == h) & (where >= 0)) ? where : I4{} + 0x7FFFFFFF;
  const I4 lowSwapped = __builtin_shufflevector(low, low, 2, 3, 0, 1);
  low = low < lowSwapped ? low : lowSwapped;
  const I4 lowAdjacent = __builtin_shufflevector(low, low, 1, 0, 3, 2);
  low = low < lowAdjacent ? low : lowAdjacent;
  high = h[0];
  return low[0] != 0x7FFFFFFF ? low[0] : -1;
}

template <int W>
TW_KERNEL_INLINE int UpdatePhaseEnergyIn(float* e, const float* m, int n, float level) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  typedef typename L::I I;
  // One pass: each vector lane keeps the first position of its highest new
  // value above `level` (a strict comparison, which skips NaN like the
  // running search); the lowest position among the lanes holding the overall
  // highest value is then the first of the highest values.
  float top = level;
  int at = -1;
  int j = 0;
  if (n >= W) {
    F t = F{} + level;
    I where = I{} - 1;
    I pos;
    for (int l = 0; l < W; ++l) pos[l] = l;
    for (; j + W <= n; j += W) {
      F old, mag;
      L::Load(e + j, old);
      L::Load(m + j, mag);
      const F v = 0.95f * old + 0.05f * mag;
      L::Store(e + j, v);
      const I higher = v > t;
      t = higher ? v : t;
      where = higher ? pos : where;
      pos += W;
    }
    float high = level;
    at = FirstOfHighest(t, where, high);
    if (at >= 0) top = high;
  }
  for (; j < n; ++j) {
    const float v = 0.95f * e[j] + 0.05f * m[j];
    e[j] = v;
    if (v > top) {
      top = v;
      at = j;
    }
  }
  return at;
}

TW_WIDE_KERNEL int UpdatePhaseEnergyWide(float* e, const float* m, int n, float level) {
  return UpdatePhaseEnergyIn<8>(e, m, n, level);
}

}  // namespace

int UpdatePhaseEnergy(float* e, const float* m, int n, float level) {
  if (WideVectors()) return UpdatePhaseEnergyWide(e, m, n, level);
  return UpdatePhaseEnergyIn<4>(e, m, n, level);
}

// Bit l set where lane l of the mask is all ones.
TW_KERNEL_INLINE int MaskBits(const I8& mask) {
#if defined(__SSE2__)
  // Two four-lane halves: movmskps is in every clone's instruction set. The
  // halves are copied out of the vector's bytes, which extracts the upper
  // one instead of permuting it down.
  __m128 a, b;
  std::memcpy(&a, &mask, sizeof a);
  std::memcpy(&b, reinterpret_cast<const char*>(&mask) + sizeof a, sizeof b);
  return _mm_movemask_ps(a) | _mm_movemask_ps(b) << 4;
#else
  int bits = 0;
  for (int l = 0; l < 8; ++l)
    if (mask[l] != 0) bits |= 1 << l;
  return bits;
#endif
}

TW_KERNEL_INLINE int MaskBits(const I4& mask) {
#if defined(__SSE2__)
  __m128 a;
  std::memcpy(&a, &mask, sizeof a);
  return _mm_movemask_ps(a);
#else
  int bits = 0;
  for (int l = 0; l < 4; ++l)
    if (mask[l] != 0) bits |= 1 << l;
  return bits;
#endif
}

namespace {

// Whether any lane of H masks is set.
template <class I, int H>
TW_KERNEL_INLINE bool AnySet(const I (&mask)[H]) {
  I any = mask[0];
#pragma GCC unroll 2
  for (int h = 1; h < H; ++h) any |= mask[h];
  return MaskBits(any) != 0;
}

// The eight clocks in H vectors of W.
template <int W>
TW_KERNEL_INLINE void AdvanceLaneClocksIn(float* clock, const int* limit, float step, int* taken) {
  typedef LaneVector<W> L;
  typedef typename L::F F;
  typedef typename L::I I;
  constexpr int H = 8 / W;
  // Every clock keeps adding, so a lane's only chain from one sample to the
  // next is one addition; its count and clock are caught when it stops.
  F c[H], stopped[H];
  I lim[H], k[H], open[H];
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    L::Load(clock + W * h, c[h]);
    stopped[h] = c[h];
    L::Load(limit + W * h, lim[h]);
    k[h] = I{};
    open[h] = lim[h] > 0;
  }
  int first = 0x7FFFFFFF;  // the lowest limit of a running lane
  for (int l = 0; l < 8; ++l)
    if (limit[l] > 0) first = std::min(first, limit[l]);
  const F vstep = F{} + step;
  const F one = F{} + 1.0f;
  // Before the lowest limit only the clocks can stop a lane. Eight samples
  // run between the tests whether any lane still runs: the test costs more
  // than a sample, and samples after the last lane stopped change nothing.
  int n = 0;
  for (; n + 8 < first && AnySet(open); n += 8) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        c[h] += vstep;
        const I running = c[h] < one;
        k[h] -= open[h];  // open lanes count this sample
        stopped[h] = (open[h] & ~running) != 0 ? c[h] : stopped[h];
        open[h] &= running;
      }
    }
  }
  // Then the limits too, still eight samples between the tests.
  while (AnySet(open)) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
#pragma GCC unroll 2
      for (int h = 0; h < H; ++h) {
        c[h] += vstep;
        k[h] -= open[h];
        const I hit = ~(c[h] < one) | (k[h] >= lim[h]);
        stopped[h] = (open[h] & hit) != 0 ? c[h] : stopped[h];
        open[h] &= ~hit;
      }
    }
  }
#pragma GCC unroll 2
  for (int h = 0; h < H; ++h) {
    L::Store(clock + W * h, stopped[h]);
    L::Store(taken + W * h, k[h]);
  }
}

TW_WIDE_KERNEL void AdvanceLaneClocksWide(float* clock, const int* limit, float step,
                                          int* taken) {
  AdvanceLaneClocksIn<8>(clock, limit, step, taken);
}

}  // namespace

void AdvanceLaneClocks(float* clock, const int* limit, float step, int* taken) {
  if (WideVectors())
    AdvanceLaneClocksWide(clock, limit, step, taken);
  else
    AdvanceLaneClocksIn<4>(clock, limit, step, taken);
}

namespace {

// The first of the n floats from p equal to `value`, which one of them is.
TW_KERNEL_INLINE int FirstEqual(const float* p, int n, float value) {
  const V8 want = V8{} + value;
  for (int j = 0;; j += 64) {
    // Up to eight vectors' equalities in one word, then one bit scan: no
    // branch on where the value sits among them.
    std::uint64_t bits = 0;
    const int end = std::min(n - j, 64);
    for (int i = 0; i < end; i += 8)
      bits |= static_cast<std::uint64_t>(MaskBits(TW_CV8(p + j + i) == want)) << i;
    if (end < 64) bits &= (std::uint64_t{1} << end) - 1;
    if (bits != 0) return j + __builtin_ctzll(bits);
  }
}

// One vector of a symbol's energies, lanes chosen by position: reached
// positions grow by their magnitudes, those up to the decay's end only decay,
// the rest stay. `v` gets the new values, `candidate` the same where reached
// and `floor` elsewhere.
template <class V, class I>
TW_KERNEL_INLINE void MaskedEnergy(const V& old, const V& mag, const I& rel, const I& reach,
                                   const I& decays, const V& floor, V& v, V& candidate) {
  const V decayed = 0.95f * old;
  const V grown = decayed + 0.05f * mag;
  const I taken = rel < reach;
  v = taken ? grown : (rel < decays ? decayed : old);
  candidate = taken ? v : floor;
}

// EndSymbolEnergy for a symbol whose positions and decay end within 44 of
// symPos (five eight-float vectors and a four-float one), the first four
// wholly reached (k >= 32). Symbols at the default rate take this path.
TW_KERNEL_INLINE int EndShortSymbol(float* p, const float* m, int k, int decayEnd, float level,
                                    float& high) {
  const V8 floor = V8{} + level;
  // Two running maxima, so that the comparisons chain only every other vector.
  // A strict comparison against the carried peak keeps NaN out.
  V8 t[2] = {floor, floor};
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    // 0.95 e + 0.05 m, as the masked form computes it.
    const V8 v = 0.95f * TW_CV8(p + 8 * i) + 0.05f * TW_CV8(m + 8 * i);
    TW_V8(p + 8 * i) = v;
    t[i & 1] = v > t[i & 1] ? v : t[i & 1];
  }
  const I8 reach = I8{} + k;
  const I8 decays = I8{} + decayEnd;
  // Loaded into locals first: the packed wrappers may not bind to references.
  const V8 old = TW_CV8(p + 32), mag = TW_CV8(m + 32);
  V8 v, c;
  MaskedEnergy(old, mag, I8{32, 33, 34, 35, 36, 37, 38, 39}, reach, decays, floor, v, c);
  TW_V8(p + 32) = v;
  t[0] = c > t[0] ? c : t[0];
  const V4 old4 = TW_CV4(p + 40), mag4 = TW_CV4(m + 40);
  V4 v4, c4;
  MaskedEnergy(old4, mag4, I4{40, 41, 42, 43}, I4{} + k, I4{} + decayEnd, V4{} + level, v4, c4);
  TW_V4(p + 40) = v4;
  KeepHigher(t[0], t[1]);
  V4 h = __builtin_shufflevector(t[0], t[0], 0, 1, 2, 3);
  const V4 upper = __builtin_shufflevector(t[0], t[0], 4, 5, 6, 7);
  h = h > upper ? h : upper;
  h = h > c4 ? h : c4;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  high = h[0];
  if (!(high > level)) return -1;
  // Where it first occurs, among the values just stored: one bit per
  // position, then one bit scan.
  const V8 want = V8{} + high;
  std::uint64_t bits = 0;
#pragma GCC unroll 5
  for (int i = 0; i < 5; ++i)
    bits |= static_cast<std::uint64_t>(MaskBits(TW_CV8(p + 8 * i) == want)) << (8 * i);
  bits |= static_cast<std::uint64_t>(MaskBits(TW_CV4(p + 40) == (V4{} + high))) << 40;
  return __builtin_ctzll(bits & ((std::uint64_t{1} << k) - 1));
}

}  // namespace

namespace {

// The highest of four floats (none of them NaN).
TW_KERNEL_INLINE float Highest(const V4& v) {
  V4 h = v;
  const V4 swapped = __builtin_shufflevector(h, h, 2, 3, 0, 1);
  h = h > swapped ? h : swapped;
  const V4 adjacent = __builtin_shufflevector(h, h, 1, 0, 3, 2);
  h = h > adjacent ? h : adjacent;
  return h[0];
}

// The first of the n floats from p equal to `value`, which one of them is;
// four at a time.
TW_KERNEL_INLINE int FirstEqual4(const float* p, int n, float value) {
  const V4 want = V4{} + value;
  for (int j = 0;; j += 64) {
    std::uint64_t bits = 0;
    const int end = std::min(n - j, 64);
    for (int i = 0; i < end; i += 4)
      bits |= static_cast<std::uint64_t>(MaskBits(TW_CV4(p + j + i) == want)) << i;
    if (end < 64) bits &= (std::uint64_t{1} << end) - 1;
    if (bits != 0) return j + __builtin_ctzll(bits);
  }
}

// EndSymbolEnergy in four-float vectors: the masked pass with two running
// maxima, so that the comparisons chain only every other vector.
int EndSymbolEnergyNarrow(float* e, int symPos, const float* m, int k, int maxPos, float level,
                          float* peak) {
  const int decayEnd = maxPos + 1 - symPos;
  const int span = std::max(k, decayEnd);
  float* p = e + symPos;
  const V4 floor = V4{} + level;
  V4 t[2] = {floor, floor};
  int j = 0;
  // Positions the symbol reached in whole vectors need no masks.
  for (; j + 8 <= k; j += 8) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const V4 v = 0.95f * TW_CV4(p + j + 4 * h) + 0.05f * TW_CV4(m + j + 4 * h);
      TW_V4(p + j + 4 * h) = v;
      t[h] = v > t[h] ? v : t[h];
    }
  }
  I4 rel = I4{0, 1, 2, 3} + j;
  const I4 reach = I4{} + k;
  const I4 decays = I4{} + decayEnd;
  for (; j + 4 < span; j += 8) {
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      const V4 old = TW_CV4(p + j + 4 * h), mag = TW_CV4(m + j + 4 * h);
      V4 v, c;
      MaskedEnergy(old, mag, rel, reach, decays, floor, v, c);
      TW_V4(p + j + 4 * h) = v;
      t[h] = c > t[h] ? c : t[h];
      rel += 4;
    }
  }
  if (j < span) {
    const V4 old = TW_CV4(p + j), mag = TW_CV4(m + j);
    V4 v, c;
    MaskedEnergy(old, mag, rel, reach, decays, floor, v, c);
    TW_V4(p + j) = v;
    t[0] = c > t[0] ? c : t[0];
  }
  t[0] = t[0] > t[1] ? t[0] : t[1];
  const float high = Highest(t[0]);
  if (!(high > level)) return -1;
  if (peak != nullptr) *peak = high;
  return FirstEqual4(p, k, high);
}

TW_WIDE_KERNEL int EndSymbolEnergyWide(float* e, int symPos, const float* m, int k, int maxPos,
                                       float level, float* peak) {
  // The positions the symbol reached take the new magnitudes, those from its
  // end to maxPos only decay, the rest stay; all in whole vectors with the
  // lanes chosen by masks, so the symbol's length costs no branch. Lanes
  // past the symbol read whatever follows m and never use it. The pass
  // carries only the highest new value; where it first occurs is looked up
  // afterwards among the values just stored, which costs less than carrying
  // each lane's position through the pass.
  const int decayEnd = maxPos + 1 - symPos;
  const int span = std::max(k, decayEnd);
  float* p = e + symPos;
  // One short form only: with a second one for symbols begun in an earlier
  // stretch, the compiler starts both before the branch and runs out of
  // registers.
  float high = level;
  if (k >= 32 && span <= 44) {
    const int at = EndShortSymbol(p, m, k, decayEnd, level, high);
    if (at >= 0 && peak != nullptr) *peak = high;
    return at;
  }
  const V8 floor = V8{} + level;
  V8 t = floor;
  I8 rel = I8{0, 1, 2, 3, 4, 5, 6, 7};
  const I8 reach = I8{} + k;
  const I8 decays = I8{} + decayEnd;
  for (int j = 0; j < span; j += 8) {
    const V8 old = TW_CV8(p + j);
    const V8 grown = 0.95f * old + 0.05f * TW_CV8(m + j);
    const V8 decayed = 0.95f * old;
    const I8 taken = rel < reach;
    const V8 v = taken ? grown : (rel < decays ? decayed : old);
    TW_V8(p + j) = v;
    // A strict comparison: NaN and values not above the carried peak stay out.
    const V8 candidate = taken ? v : floor;
    t = candidate > t ? candidate : t;
    rel += 8;
  }
  high = Highest(t);
  if (!(high > level)) return -1;
  if (peak != nullptr) *peak = high;
  return FirstEqual(p, k, high);
}

}  // namespace

int EndSymbolEnergy(float* e, int symPos, const float* m, int k, int maxPos, float level,
                    float* peak) {
  if (WideVectors()) return EndSymbolEnergyWide(e, symPos, m, k, maxPos, level, peak);
  return EndSymbolEnergyNarrow(e, symPos, m, k, maxPos, level, peak);
}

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
