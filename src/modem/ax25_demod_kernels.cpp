// Block kernels of the receive chain. Written over four-float vectors so that
// each output keeps the order of its own sum while four outputs run at once.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "modem/ax25_demod.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tw {

namespace {

typedef float V4 __attribute__((vector_size(16)));

inline V4 Load(const float* p) {
  V4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void Store(float* p, V4 v) { std::memcpy(p, &v, sizeof v); }
inline V4 Splat(float c) { return V4{c, c, c, c}; }

// Eight vectors of outputs (32 samples) per pass over the taps.
void Fir32(const float* w, int taps, const float* h, float* y) {
  V4 a0{}, a1{}, a2{}, a3{}, a4{}, a5{}, a6{}, a7{};
  for (int j = 0; j < taps; ++j) {
    const V4 c = Splat(h[j]);
    const float* p = w + j;
    a0 += Load(p) * c;
    a1 += Load(p + 4) * c;
    a2 += Load(p + 8) * c;
    a3 += Load(p + 12) * c;
    a4 += Load(p + 16) * c;
    a5 += Load(p + 20) * c;
    a6 += Load(p + 24) * c;
    a7 += Load(p + 28) * c;
  }
  Store(y, a0);
  Store(y + 4, a1);
  Store(y + 8, a2);
  Store(y + 12, a3);
  Store(y + 16, a4);
  Store(y + 20, a5);
  Store(y + 24, a6);
  Store(y + 28, a7);
}

void Fir4(const float* w, int taps, const float* h, float* y) {
  V4 a{};
  for (int j = 0; j < taps; ++j) a += Load(w + j) * Splat(h[j]);
  Store(y, a);
}

float Fir1(const float* w, int taps, const float* h) {
  float a = 0.0f;
  for (int j = 0; j < taps; ++j) a += w[j] * h[j];
  return a;
}

// Factor 8, 16 taps: output 8q+p sees held values q, q+1 and q+2 of the
// sequence (two previous inputs, then x) weighted by partial sums of h.
void InterpolatePolyphase8(const float* x, int n, const float* h, float* y, float* hist) {
  float c0[8], c1[8], c2[8];
  for (int p = 0; p < 8; ++p) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0;
    for (int j = 0; j < 16; ++j) {
      const int group = (p + j) / 8;
      (group == 0 ? s0 : group == 1 ? s1 : s2) += h[j];
    }
    c0[p] = static_cast<float>(s0);
    c1[p] = static_cast<float>(s1);
    c2[p] = static_cast<float>(s2);
  }
  const V4 c0lo = Load(c0), c0hi = Load(c0 + 4);
  const V4 c1lo = Load(c1), c1hi = Load(c1 + 4);
  const V4 c2lo = Load(c2), c2hi = Load(c2 + 4);
  float e0 = hist[0];
  float e1 = hist[1];
  for (int q = 0; q < n; ++q) {
    const float e2 = x[q];
    const V4 v0 = Splat(e0), v1 = Splat(e1), v2 = Splat(e2);
    Store(y + 8 * q, c0lo * v0 + c1lo * v1 + c2lo * v2);
    Store(y + 8 * q + 4, c0hi * v0 + c1hi * v1 + c2hi * v2);
    e0 = e1;
    e1 = e2;
  }
  hist[0] = e0;
  hist[1] = e1;
}

}  // namespace

void FirBlockFilter(const float* x, int n, int taps, const float* h, float* y, float* hist) {
  if (n <= 0) return;
  if (taps > 0) std::memmove(hist, hist + n, sizeof(float) * static_cast<std::size_t>(taps));
  std::memmove(hist + taps, x, sizeof(float) * static_cast<std::size_t>(n));
  int i = 0;
  for (; i + 32 <= n; i += 32) Fir32(hist + i, taps, h, y + i);
  for (; i + 4 <= n; i += 4) Fir4(hist + i, taps, h, y + i);
  for (; i < n; ++i) y[i] = Fir1(hist + i, taps, h);
}

void InterpolateHeld(const float* x, int n, int factor, int taps, const float* h, float* y,
                     float* hist) {
  if (factor == 8 && taps == 16) {
    InterpolatePolyphase8(x, n, h, y, hist);
    return;
  }
  // Any other shape: hold the values, then filter. x must not overlap y.
  for (int q = n - 1; q >= 0; --q)
    for (int p = 0; p < factor; ++p) y[q * factor + p] = x[q];
  FirBlockFilter(y, n * factor, taps, h, y, hist);
}

void Magnitudes(const float* a, const float* b, float* m, int n) {
  int i = 0;
#if defined(__SSE2__)
  for (; i + 4 <= n; i += 4) {
    const V4 va = Load(a + i), vb = Load(b + i);
    const V4 sq = va * va + vb * vb;
    __m128 r = _mm_sqrt_ps(reinterpret_cast<const __m128&>(sq));
    std::memcpy(m + i, &r, sizeof r);
  }
#endif
  for (; i < n; ++i) m[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]);
}

float AgcLevels(const float* m, float* level, int n, float start) {
  float g = start;
  for (int i = 0; i < n; ++i) {
    const float mi = m[i];
    const float up = 0.99f * g + 0.01f * mi;
    const float down = 0.9975f * g + 0.0025f * mi;
    g = mi > g ? up : down;
    level[i] = g;
  }
  return g;
}

void NormaliseByLevel(float* a, float* b, float* m, const float* level, int n) {
  // Dividing by 1 is exact, so max(level, 1) divides only where the level exceeds 1.
  int i = 0;
  const V4 one = Splat(1.0f);
  for (; i + 4 <= n; i += 4) {
    V4 l = Load(level + i);
    l = l > one ? l : one;
    Store(a + i, Load(a + i) / l);
    Store(b + i, Load(b + i) / l);
    Store(m + i, Load(m + i) / l);
  }
  for (; i < n; ++i) {
    const float l = level[i] > 1.0f ? level[i] : 1.0f;
    a[i] /= l;
    b[i] /= l;
    m[i] /= l;
  }
}

void SinCos(float phase, double& s, double& c) {
  const double x = phase;
  s = std::sin(x);
  c = std::cos(x);
}

}  // namespace tw
