// Block kernels of the receive chain. Written over eight-float vectors so that
// each output keeps the order of its own sum while eight outputs run at once.
// The hot kernels are built for AVX2 and for the baseline instruction set
// with the same results (kernel_vectors.h).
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

// V vectors of outputs (8V samples) per pass over the taps, each output
// summed in tap order. Six (48 samples) are enough independent sums to cover
// the adder's latency with AVX2 and few enough to stay in the sixteen SSE
// registers of the baseline clone; four cover what a 512-sample block leaves
// after 48-sample passes. Coefficients multiply as scalars, which the
// compiler broadcasts in one instruction (a vector built from copies or added
// to zero costs several). The loops over the vectors are unrolled so that the
// sums stay in registers (kept in memory they run at half the speed).
template <int V>
TW_KERNEL_INLINE void FirVectors(const float* w, int taps, const float* h, float* y) {
  V8 a[V] = {};
  for (int j = 0; j < taps; ++j) {
    const float c = h[j];
    const float* p = w + j;
#pragma GCC unroll 8
    for (int v = 0; v < V; ++v) a[v] += TW_CV8(p + 8 * v) * c;
  }
#pragma GCC unroll 8
  for (int v = 0; v < V; ++v) TW_V8(y + 8 * v) = a[v];
}

constexpr int kFirWide = 48;

TW_KERNEL_INLINE float Fir1(const float* w, int taps, const float* h) {
  float a = 0.0f;
  for (int j = 0; j < taps; ++j) a += w[j] * h[j];
  return a;
}

TW_HOT_KERNEL void FilterHistory(const float* hist, int n, int taps, const float* h, float* y) {
  int i = 0;
  for (; i + kFirWide <= n; i += kFirWide) FirVectors<kFirWide / 8>(hist + i, taps, h, y + i);
  for (; i + 32 <= n; i += 32) FirVectors<4>(hist + i, taps, h, y + i);
  for (; i + 8 <= n; i += 8) FirVectors<1>(hist + i, taps, h, y + i);
  for (; i < n; ++i) y[i] = Fir1(hist + i, taps, h);
}

}  // namespace

TW_HOT_KERNEL void InterpolatePolyphase8(const float* x, int n, const Polyphase8& w, float* y,
                                         float* hist) {
  // Output q is (c0 x[q-2] + c1 x[q-1]) + c2 x[q]. Each input is broadcast
  // once and its three products go where they are due: the partial sum of
  // output q+1 and the first product of output q+2.
  const V8 c0 = TW_CV8(w.c0), c1 = TW_CV8(w.c1), c2 = TW_CV8(w.c2);
  const float e0 = hist[0];
  const float e1 = hist[1];
  V8 next = c0 * e0 + c1 * e1;
  V8 after = c0 * e1;
  for (int q = 0; q < n; ++q) {
    const float e2 = x[q];
    TW_V8(y + 8 * q) = next + c2 * e2;
    next = after + c1 * e2;
    after = c0 * e2;
  }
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
};
template <>
struct LaneVector<4> {
  typedef V4 F;
  typedef I4 I;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV4(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V4(p) = v; }
};

TW_KERNEL_INLINE void Sqrt4(const V4& x, V4& r) {
  for (int l = 0; l < 4; ++l) r[l] = __builtin_sqrtf(x[l]);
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

}  // namespace

TW_HOT_KERNEL void InterpolateAgcLanes(const float* xs, const float* xc, int nq,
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

TW_HOT_KERNEL void InterpolateAgcLanePair(const LaneKernelRows& a, const LaneKernelRows& b,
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

TW_HOT_KERNEL void TransposeToLanes(const float* const* src, int rows, float* dst) {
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

namespace {

// R output rows of the lane-major FIR from rows x (row i + j feeds output i
// with tap j). Consecutive taps of consecutive outputs read the same rows,
// so the R rows in use stay in registers and each tap loads one new row:
// the sums, not the loads, set the pace. Each output is summed in tap order.
// Tap j's coefficients, a row of eight (one per lane): h[8 j] on.
template <int R>
TW_KERNEL_INLINE void LaneFirRows(const float* x, int taps, const float* h, float* y) {
  V8 acc[R] = {};
  V8 win[R];
#pragma GCC unroll 8
  for (int r = 0; r + 1 < R; ++r) win[r] = TW_CV8(x + 8 * r);
  int j = 0;
  // At tap j + u, row j + u + r sits in win[(u + r) % R].
  for (; j + R <= taps; j += R) {
#pragma GCC unroll 8
    for (int u = 0; u < R; ++u) {
      win[(u + R - 1) % R] = TW_CV8(x + 8 * (j + u + R - 1));
      const V8 c = TW_CV8(h + 8 * (j + u));
#pragma GCC unroll 8
      for (int r = 0; r < R; ++r) acc[r] += win[(u + r) % R] * c;
    }
  }
  for (; j < taps; ++j) {
    const V8 c = TW_CV8(h + 8 * j);
#pragma GCC unroll 8
    for (int r = 0; r < R; ++r) acc[r] += TW_CV8(x + 8 * (j + r)) * c;
  }
#pragma GCC unroll 8
  for (int r = 0; r < R; ++r) TW_V8(y + 8 * r) = acc[r];
}

TW_KERNEL_INLINE void LaneFir(const float* x, int n, int taps, const float* h, float* y) {
  // Six sums, six rows and a coefficient row stay in the AVX2 registers.
  constexpr int kRows = 6;
  int i = 0;
  for (; i + kRows <= n; i += kRows) LaneFirRows<kRows>(x + 8 * i, taps, h, y + 8 * i);
  for (; i < n; ++i) LaneFirRows<1>(x + 8 * i, taps, h, y + 8 * i);
}

}  // namespace

TW_HOT_KERNEL void FilterLaneRows(const float* x, int n, int taps, const float* h, float* y) {
  // Each tap as a row of copies, loaded whole where it multiplies: cheaper
  // than broadcasting it there.
  constexpr int kMaxTaps = 512;
  V8 rows[kMaxTaps];
  const int kept = std::min(taps, kMaxTaps);
  for (int j = 0; j < kept; ++j) rows[j] = V8{} + h[j];
  LaneFir(x, n, kept, reinterpret_cast<const float*>(rows), y);
}

TW_HOT_KERNEL void FilterLaneRowsPerLane(const float* x, int n, int taps, const float* h,
                                         float* y) {
  LaneFir(x, n, taps, h, y);
}

TW_HOT_KERNEL void TransposeFromLanes(const float* src, int rows, float* const* dst) {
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

TW_HOT_KERNEL void DivideByLevel(float* x, const float* level, int n) {
  // Dividing by 1 is exact, so max(level, 1) divides only where the level exceeds 1.
  int i = 0;
  const V8 one = V8{} + 1.0f;
  for (; i + 8 <= n; i += 8) {
    const V8 l = TW_CV8(level + i);
    TW_V8(x + i) = TW_CV8(x + i) / (l > one ? l : one);
  }
  for (; i < n; ++i) x[i] /= AgcDivisor(level[i]);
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

}  // namespace

TW_HOT_KERNEL int UpdatePhaseEnergy(float* e, const float* m, int n, float level) {
  // One pass: each vector lane keeps the first position of its highest new
  // value above `level` (a strict comparison, which skips NaN like the
  // running search); the lowest position among the lanes holding the overall
  // highest value is then the first of the highest values.
  float top = level;
  int at = -1;
  int j = 0;
  if (n >= 8) {
    V8 t = V8{} + level;
    I8 where = I8{} - 1;
    I8 pos = I8{0, 1, 2, 3, 4, 5, 6, 7};
    for (; j + 8 <= n; j += 8) {
      const V8 v = 0.95f * TW_CV8(e + j) + 0.05f * TW_CV8(m + j);
      TW_V8(e + j) = v;
      const I8 higher = v > t;
      t = higher ? v : t;
      where = higher ? pos : where;
      pos += 8;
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

TW_HOT_KERNEL void AdvanceLaneClocks(float* clock, const int* limit, float step, int* taken) {
  // Every clock keeps adding, so a lane's only chain from one sample to the
  // next is one addition; its count and clock are caught when it stops.
  V8 c = TW_CV8(clock);
  V8 stopped = c;
  const I8 lim = reinterpret_cast<const PackedI8*>(limit)->v;
  I8 k = I8{};
  I8 open = lim > 0;
  int first = 0x7FFFFFFF;  // the lowest limit of a running lane
  for (int l = 0; l < 8; ++l)
    if (limit[l] > 0) first = std::min(first, limit[l]);
  const V8 vstep = V8{} + step;
  const V8 one = V8{} + 1.0f;
  // Before the lowest limit only the clocks can stop a lane. Eight samples
  // run between the tests whether any lane still runs: the test costs more
  // than a sample, and samples after the last lane stopped change nothing.
  int n = 0;
  for (; n + 8 < first && MaskBits(open) != 0; n += 8) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
      c += vstep;
      const I8 running = c < one;
      k -= open;  // open lanes count this sample
      stopped = (open & ~running) != 0 ? c : stopped;
      open &= running;
    }
  }
  // Then the limits too, still eight samples between the tests.
  while (MaskBits(open) != 0) {
#pragma GCC unroll 8
    for (int u = 0; u < 8; ++u) {
      c += vstep;
      k -= open;
      const I8 hit = ~(c < one) | (k >= lim);
      stopped = (open & hit) != 0 ? c : stopped;
      open &= ~hit;
    }
  }
  TW_V8(clock) = stopped;
  reinterpret_cast<PackedI8*>(taken)->v = k;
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

// Bit l set where lane l of the mask is all ones.
TW_KERNEL_INLINE int MaskBits4(const I4& mask) {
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
  bits |= static_cast<std::uint64_t>(MaskBits4(TW_CV4(p + 40) == (V4{} + high))) << 40;
  return __builtin_ctzll(bits & ((std::uint64_t{1} << k) - 1));
}

}  // namespace

TW_HOT_KERNEL int EndSymbolEnergy(float* e, int symPos, const float* m, int k, int maxPos,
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

namespace {

typedef double D4 __attribute__((vector_size(32)));
typedef long long L4 __attribute__((vector_size(32)));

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
    const L4 odd = (q[v] & 1) != 0;
    const L4 sinNeg = (q[v] & 2) != 0;
    const L4 cosNeg = ((q[v] + 1) & 2) != 0;
    const D4 s0 = odd ? cr : sr;
    const D4 c0 = odd ? sr : cr;
    s[v] = sinNeg ? -s0 : s0;
    c[v] = cosNeg ? -c0 : c0;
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
