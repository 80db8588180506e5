// Receive kernels: lane transposes and the lane-major FIR filters.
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

}  // namespace tw
