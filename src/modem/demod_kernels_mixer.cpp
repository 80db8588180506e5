// Receive kernels: pre-emphasis and mixer, magnitudes, AGC and its division,
// and interpolation with AGC for groups of lanes.
// Written over eight-float vectors so that each output keeps the order of its
// own sum while eight outputs run at once. The hot kernels are built for AVX2
// and for the baseline instruction set with the same results
// (kernel_vectors.h); those that compare, select or shuffle, or need many
// registers, also come in four-float forms (the template argument W, the
// float width of their vectors), which machines with 128-bit vectors run: the
// same operations on each lane, in halves.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modem/demod_kernels.h"
#include "modem/kernel_vectors.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

using namespace kernels;

namespace {

// Square roots of eight floats (the file is built without errno for them,
// so this is one vector instruction, or two in the baseline clone).
TW_KERNEL_INLINE void Sqrt8(const V8& x, V8& r) {
  for (int l = 0; l < 8; ++l) r[l] = __builtin_sqrtf(x[l]);
}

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

}  // namespace tw
