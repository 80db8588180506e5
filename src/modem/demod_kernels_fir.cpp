// Receive kernels: FIR filters with held histories and interpolation.
// Written over eight-float vectors so that each output keeps the order of its
// own sum while eight outputs run at once. The hot kernels are built for AVX2
// and for the baseline instruction set with the same results
// (kernel_vectors.h); those that compare, select or shuffle, or need many
// registers, also come in four-float forms (the template argument W, the
// float width of their vectors), which machines with 128-bit vectors run: the
// same operations on each lane, in halves.
#include <algorithm>
#include <cstring>

#include "modem/demod_kernels.h"
#include "modem/kernel_vectors.h"

namespace tw {

using namespace kernels;

namespace {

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

}  // namespace tw
