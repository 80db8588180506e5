// Radix-2 Stockham transform (natural order in and out, ping-ponging between
// the data and a scratch pair) on split arrays of eight-float vectors. Passes
// whose stride is at least eight run straight down the vectors; the first
// three, of stride 1, 2 and 4, interleave their sums and differences with
// shuffles. Like the receive kernels, the hot loops are built for AVX2 and
// for the baseline instruction set, neither fusing a multiply into an add,
// so both clones give the same bits; machines with 128-bit vectors run
// four-float forms (the template argument W) of the transform and of the real
// filter's packing steps, the same operations on each value.
#include "modem/fft_fir.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "modem/fir_filter.h"
#include "modem/kernel_vectors.h"

namespace tw {

namespace {

using kernels::V4;
using kernels::V8;

// Vectors of W floats with their loads and stores.
template <int W>
struct Floats;
template <>
struct Floats<8> {
  typedef V8 F;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV8(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V8(p) = v; }
};
template <>
struct Floats<4> {
  typedef V4 F;
  TW_KERNEL_INLINE static void Load(const float* p, F& v) { v = TW_CV4(p); }
  TW_KERNEL_INLINE static void Store(float* p, const F& v) { TW_V4(p) = v; }
};

constexpr double kHalfPi = 1.5707963267948966192313216916398;

// e^(-2πi k / n), exact at the quarter turns (so the real filter's middle
// bin, which two lanes write, comes out the same from both).
void Twiddle(long k, long n, float& re, float& im) {
  k %= n;
  const long quarter = (4 * k) / n;
  const double phi = kHalfPi * static_cast<double>(4 * k - quarter * n) / static_cast<double>(n);
  const double c = std::cos(phi), s = std::sin(phi);
  double cr = c, sr = s;  // cos and sin of 2πk/n
  switch (quarter) {
    case 1: cr = -s; sr = c; break;
    case 2: cr = -c; sr = -s; break;
    case 3: cr = s; sr = -c; break;
    default: break;
  }
  re = static_cast<float>(cr);
  im = static_cast<float>(-sr);
}

// (dr + i di) times w (forward) or conj(w) (inverse).
template <bool Inverse, class F>
TW_KERNEL_INLINE void Rotate(const F& dr, const F& di, const F& wr, const F& wi, F& er, F& ei) {
  if constexpr (Inverse) {
    er = dr * wr + di * wi;
    ei = di * wr - dr * wi;
  } else {
    er = dr * wr - di * wi;
    ei = dr * wi + di * wr;
  }
}

// Stores S sums, then S differences, alternately: y[0 .. 15] from the eight
// of each.
template <int S>
TW_KERNEL_INLINE void Interleave(const V4& sum, const V4& dif, float* y) {
  if constexpr (S == 1) {
    TW_V4(y) = __builtin_shufflevector(sum, dif, 0, 4, 1, 5);
    TW_V4(y + 4) = __builtin_shufflevector(sum, dif, 2, 6, 3, 7);
  } else {
    TW_V4(y) = __builtin_shufflevector(sum, dif, 0, 1, 4, 5);
    TW_V4(y + 4) = __builtin_shufflevector(sum, dif, 2, 3, 6, 7);
  }
}
template <int S>
TW_KERNEL_INLINE void Interleave(const V8& sum, const V8& dif, float* y) {
  if constexpr (S == 1) {
    TW_V8(y) = __builtin_shufflevector(sum, dif, 0, 8, 1, 9, 2, 10, 3, 11);
    TW_V8(y + 8) = __builtin_shufflevector(sum, dif, 4, 12, 5, 13, 6, 14, 7, 15);
  } else if constexpr (S == 2) {
    TW_V8(y) = __builtin_shufflevector(sum, dif, 0, 1, 8, 9, 2, 3, 10, 11);
    TW_V8(y + 8) = __builtin_shufflevector(sum, dif, 4, 5, 12, 13, 6, 7, 14, 15);
  } else {
    TW_V8(y) = __builtin_shufflevector(sum, dif, 0, 1, 2, 3, 8, 9, 10, 11);
    TW_V8(y + 8) = __builtin_shufflevector(sum, dif, 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// One pass of stride S < 8 over N points: for t = q + S p < N/2,
// y[2Sp + q] = x[t] + x[t + N/2] and y[2Sp + S + q] = (x[t] - x[t + N/2]) w[t],
// w holding each sub-transform's twiddle repeated S times.
// In vectors of W floats, S < W.
template <int W, int S, bool Inverse>
TW_KERNEL_INLINE void NarrowPass(int N, const float* xr, const float* xi, float* yr, float* yi,
                                 const float* wr, const float* wi) {
  typedef Floats<W> L;
  typedef typename L::F F;
  const int h = N / 2;
  for (int t = 0; t < h; t += W) {
    F ar, ai, br, bi, cr, ci;
    L::Load(xr + t, ar);
    L::Load(xi + t, ai);
    L::Load(xr + t + h, br);
    L::Load(xi + t + h, bi);
    const F sr = ar + br, si = ai + bi, dr = ar - br, di = ai - bi;
    L::Load(wr + t, cr);
    L::Load(wi + t, ci);
    F er, ei;
    Rotate<Inverse>(dr, di, cr, ci, er, ei);
    Interleave<S>(sr, er, yr + 2 * t);
    Interleave<S>(si, ei, yi + 2 * t);
  }
}

// One pass of n-point sub-transforms at stride s >= W: for p < n/2 and q < s,
// y[q + 2sp] = a + b and y[q + 2sp + s] = (a - b) w[p], with a = x[q + sp]
// and b = x[q + s(p + n/2)].
template <int W, bool Inverse>
TW_KERNEL_INLINE void WidePass(int n, int s, const float* xr, const float* xi, float* yr,
                               float* yi, const float* wr, const float* wi) {
  typedef Floats<W> L;
  typedef typename L::F F;
  const int m = n / 2;
  for (int p = 0; p < m; ++p) {
    // Scalars, which the compiler broadcasts in one instruction.
    const float cr = wr[p], ci = wi[p];
    const float* xa = xr + s * p;
    const float* xai = xi + s * p;
    const float* xb = xr + s * (p + m);
    const float* xbi = xi + s * (p + m);
    float* ys = yr + 2 * s * p;
    float* ysi = yi + 2 * s * p;
    for (int q = 0; q < s; q += W) {
      F ar, ai, br, bi;
      L::Load(xa + q, ar);
      L::Load(xai + q, ai);
      L::Load(xb + q, br);
      L::Load(xbi + q, bi);
      L::Store(ys + q, ar + br);
      L::Store(ysi + q, ai + bi);
      const F dr = ar - br, di = ai - bi;
      if constexpr (Inverse) {
        L::Store(ys + s + q, dr * cr + di * ci);
        L::Store(ysi + s + q, di * cr - dr * ci);
      } else {
        L::Store(ys + s + q, dr * cr - di * ci);
        L::Store(ysi + s + q, dr * ci + di * cr);
      }
    }
  }
}

// Strides below W by shuffles (the stride-4 pass by the table of twiddles
// repeated four times, the same values as the base table's), the rest
// straight down the vectors.
template <int W, bool Inverse>
TW_KERNEL_INLINE void Transform(const FftPlan& plan, int N, float* re, float* im, float* wre,
                                float* wim) {
  float* xr = re;
  float* xi = im;
  float* yr = wre;
  float* yi = wim;
  int s = 1;
  for (int n = N; n >= 2; n /= 2, s *= 2) {
    if (s == 1)
      NarrowPass<W, 1, Inverse>(N, xr, xi, yr, yi, plan.BaseRe.data() + n / 2,
                                plan.BaseIm.data() + n / 2);
    else if (s == 2)
      NarrowPass<W, 2, Inverse>(N, xr, xi, yr, yi, plan.Half2Re.data() + n,
                                plan.Half2Im.data() + n);
    else if (s == 4 && W == 8)
      NarrowPass<8, 4, Inverse>(N, xr, xi, yr, yi, plan.Half4Re.data() + 2 * n,
                                plan.Half4Im.data() + 2 * n);
    else
      WidePass<W, Inverse>(n, s, xr, xi, yr, yi, plan.BaseRe.data() + n / 2,
                           plan.BaseIm.data() + n / 2);
    std::swap(xr, yr);
    std::swap(xi, yi);
  }
  if (xr != re) {
    std::memcpy(re, xr, sizeof(float) * static_cast<std::size_t>(N));
    std::memcpy(im, xi, sizeof(float) * static_cast<std::size_t>(N));
  }
}

TW_WIDE_KERNEL void ForwardWide(const FftPlan& plan, int N, float* re, float* im, float* wre,
                                 float* wim) {
  Transform<8, false>(plan, N, re, im, wre, wim);
}

TW_WIDE_KERNEL void InverseWide(const FftPlan& plan, int N, float* re, float* im, float* wre,
                                 float* wim) {
  Transform<8, true>(plan, N, re, im, wre, wim);
}

void ForwardKernel(const FftPlan& plan, int N, float* re, float* im, float* wre, float* wim) {
  if (kernels::WideVectors())
    ForwardWide(plan, N, re, im, wre, wim);
  else
    Transform<4, false>(plan, N, re, im, wre, wim);
}

void InverseKernel(const FftPlan& plan, int N, float* re, float* im, float* wre, float* wim) {
  if (kernels::WideVectors())
    InverseWide(plan, N, re, im, wre, wim);
  else
    Transform<4, true>(plan, N, re, im, wre, wim);
}

// re[0 .. N) = hist[0 .. N), zero past the taps + n samples it holds.
void LoadPadded(const float* hist, int held, int N, float* re) {
  const int k = std::min(held, N);
  std::memcpy(re, hist, sizeof(float) * static_cast<std::size_t>(k));
  std::fill(re + k, re + N, 0.0f);
}

// zr[k] = s[2k], zi[k] = s[2k + 1] for k < N/2, s being hist zero-padded
// past `held` samples.
TW_HOT_KERNEL void PackEvenOdd(const float* hist, int held, int N, float* zr, float* zi) {
  const int L = std::min(held, N);
  int i = 0;
  for (; i + 16 <= L; i += 16) {
    const V8 a = TW_CV8(hist + i), b = TW_CV8(hist + i + 8);
    TW_V8(zr + i / 2) = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    TW_V8(zi + i / 2) = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
  }
  for (; i < N; i += 2) {
    zr[i / 2] = i < L ? hist[i] : 0.0f;
    zi[i / 2] = i + 1 < L ? hist[i + 1] : 0.0f;
  }
}

// y[2k] = zr[k], y[2k + 1] = zi[k] for 2k (+1) < n.
TW_HOT_KERNEL void UnpackEvenOdd(const float* zr, const float* zi, int n, float* y) {
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    const V8 a = TW_CV8(zr + i / 2), b = TW_CV8(zi + i / 2);
    TW_V8(y + i) = __builtin_shufflevector(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
    TW_V8(y + i + 8) = __builtin_shufflevector(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
  }
  for (; i < n; ++i) y[i] = i % 2 == 0 ? zr[i / 2] : zi[i / 2];
}

TW_KERNEL_INLINE void Reverse(const V8& v, V8& r) {
  r = __builtin_shufflevector(v, v, 7, 6, 5, 4, 3, 2, 1, 0);
}

// From Z = DFT_M(s_even + i s_odd) of a real signal s of N = 2M points, to
// the packed transform of its filtered version: the spectrum S of s is split
// from Z, multiplied by C (conj(H) / N) and folded back, so that an inverse
// M-point transform gives y_even + i y_odd. Bins k and M - k are done
// together; W = e^(-2πi k / N).
//   A = Z[k] + conj(Z[M-k]), B = -i W (Z[k] - conj(Z[M-k])),
//   2 S[k] = A + B, 2 S[M-k] = conj(A - B), Y = S C,
//   F = Y[k] + conj(Y[M-k]), G = conj(W) (Y[k] - conj(Y[M-k])),
//   out[k] = F + i G, out[M-k] = conj(F) + i conj(G).
TW_KERNEL_INLINE void CombineBins(const V8& zkr, const V8& zki, const V8& zjr, const V8& zji,
                                  const V8& ckr, const V8& cki, const V8& cjr, const V8& cji,
                                  const V8& wr, const V8& wi, V8& okr, V8& oki, V8& ojr,
                                  V8& oji) {
  const V8 half = {0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f, 0.5f};
  const V8 ar = zkr + zjr, ai = zki - zji;
  const V8 dr = zkr - zjr, di = zki + zji;
  // -i (dr + i di) = di - i dr, times W.
  const V8 br = di * wr + dr * wi, bi = di * wi - dr * wr;
  const V8 skr = (ar + br) * half, ski = (ai + bi) * half;
  const V8 sjr = (ar - br) * half, sji = (bi - ai) * half;
  const V8 ykr = skr * ckr - ski * cki, yki = skr * cki + ski * ckr;
  const V8 yjr = sjr * cjr - sji * cji, yji = sjr * cji + sji * cjr;
  const V8 fr = ykr + yjr, fi = yki - yji;
  const V8 gr = ykr - yjr, gi = yki + yji;
  const V8 hr = wr * gr + wi * gi, hi = wr * gi - wi * gr;
  okr = fr - hi;
  oki = fi + hr;
  ojr = fr + hi;
  oji = hr - fi;
}

TW_HOT_KERNEL void CombineReal(int M, const float* zr, const float* zi, const float* cr,
                               const float* ci, const float* wr, const float* wi, float* outr,
                               float* outi) {
  {
    // Bin 0 and bin M are real: the sum and the difference of Z[0]'s parts.
    const float s0 = zr[0] + zi[0], sm = zr[0] - zi[0];
    const float y0r = s0 * cr[0], y0i = s0 * ci[0];
    const float ymr = sm * cr[M], ymi = sm * ci[M];
    const float fr = y0r + ymr, fi = y0i - ymi;
    const float gr = y0r - ymr, gi = y0i + ymi;
    outr[0] = fr - gi;
    outi[0] = fi + gr;
  }
  // k from 1 to M/2 in eights; the partners M-k run backwards from M-1. The
  // middle bin is its own partner, written twice with the same value.
  for (int k = 1; k <= M / 2; k += 8) {
    const int j = M - k - 7;
    // Vectors are loaded into locals before a reference binds to them: a
    // reference to the packed field itself would claim its alignment.
    const V8 zkr = TW_CV8(zr + k), zki = TW_CV8(zi + k);
    const V8 ckr = TW_CV8(cr + k), cki = TW_CV8(ci + k);
    const V8 wkr = TW_CV8(wr + k), wki = TW_CV8(wi + k);
    const V8 zjrRev = TW_CV8(zr + j), zjiRev = TW_CV8(zi + j);
    const V8 cjrRev = TW_CV8(cr + j), cjiRev = TW_CV8(ci + j);
    V8 zjr, zji, cjr, cji;
    Reverse(zjrRev, zjr);
    Reverse(zjiRev, zji);
    Reverse(cjrRev, cjr);
    Reverse(cjiRev, cji);
    V8 okr, oki, ojr, oji;
    CombineBins(zkr, zki, zjr, zji, ckr, cki, cjr, cji, wkr, wki, okr, oki, ojr, oji);
    TW_V8(outr + k) = okr;
    TW_V8(outi + k) = oki;
    V8 rr, ri;
    Reverse(ojr, rr);
    Reverse(oji, ri);
    TW_V8(outr + j) = rr;
    TW_V8(outi + j) = ri;
  }
}

// u *= C bin by bin.
TW_HOT_KERNEL void MultiplySpectrum(int N, float* ur, float* ui, const float* cr,
                                    const float* ci) {
  for (int k = 0; k < N; k += 8) {
    const V8 ar = TW_CV8(ur + k), ai = TW_CV8(ui + k);
    const V8 br = TW_CV8(cr + k), bi = TW_CV8(ci + k);
    TW_V8(ur + k) = ar * br - ai * bi;
    TW_V8(ui + k) = ar * bi + ai * br;
  }
}

}  // namespace

FftPlan::FftPlan() {
  BaseRe.fill(0.0f);
  BaseIm.fill(0.0f);
  Half2Re.fill(0.0f);
  Half2Im.fill(0.0f);
  Half4Re.fill(0.0f);
  Half4Im.fill(0.0f);
  for (int n = 2; n <= kFftMaxSize; n *= 2) {
    for (int p = 0; p < n / 2; ++p) Twiddle(p, n, BaseRe[n / 2 + p], BaseIm[n / 2 + p]);
    if (2 * n <= kFftMaxSize)
      for (int t = 0; t < n; ++t) Twiddle(t / 2, n, Half2Re[n + t], Half2Im[n + t]);
    if (4 * n <= kFftMaxSize)
      for (int t = 0; t < 2 * n; ++t) Twiddle(t / 4, n, Half4Re[2 * n + t], Half4Im[2 * n + t]);
  }
}

bool FftSizeSupported(int n) {
  return n >= kFftMinSize && n <= kFftMaxSize && (n & (n - 1)) == 0;
}

void FftForward(const FftPlan& plan, int n, float* re, float* im, FftWork& work) {
  ForwardKernel(plan, n, re, im, work.Re2.data(), work.Im2.data());
}

void FftInverse(const FftPlan& plan, int n, float* re, float* im, FftWork& work) {
  InverseKernel(plan, n, re, im, work.Re2.data(), work.Im2.data());
}

int FftFirSize(int n, int taps) {
  if (n < 1 || taps < 1) return 0;
  const long need = static_cast<long>(n) + taps - 1;
  // The real filter transforms N/2 points: at least kFftMinSize of them.
  long N = 2 * kFftMinSize;
  while (N < need) N *= 2;
  return N <= kFftMaxSize ? static_cast<int>(N) : 0;
}

void MakeFirSpectrum(const FftPlan& plan, const float* h, int taps, int n, FirSpectrum& spec,
                     FftWork& work) {
  const int N = FftFirSize(n, taps);
  spec.Taps = 0;
  spec.Size = N;
  spec.Block = n;
  // Nothing of an earlier, longer spectrum stays behind.
  float* re = spec.Re.data();
  float* im = spec.Im.data();
  std::fill(re + N, spec.Re.data() + kFftMaxSize, 0.0f);
  std::fill(im + N, spec.Im.data() + kFftMaxSize, 0.0f);
  if (N == 0) return;
  std::copy(h, h + taps, re);
  std::fill(re + taps, re + N, 0.0f);
  std::fill(im, im + N, 0.0f);
  FftForward(plan, N, re, im, work);
  // 1/N is a power of two: the scaling rounds nothing.
  const float scale = 1.0f / static_cast<float>(N);
  for (int k = 0; k < N; ++k) {
    re[k] *= scale;
    im[k] *= -scale;
  }
  spec.Taps = taps;
}

void FftFirBlockFilter(const FftPlan& plan, const FirSpectrum& spec, const float* x, int n,
                       float* y, float* hist, FftWork& work) {
  if (n <= 0 || spec.Taps <= 0) return;
  const int taps = spec.Taps;
  const int N = spec.Size;
  const int M = N / 2;
  PushFirHistory(x, n, taps, hist);
  float* zr = work.Re.data();
  float* zi = work.Im.data();
  float* outr = work.Re2.data();
  float* outi = work.Im2.data();
  PackEvenOdd(hist, taps + n, N, zr, zi);
  ForwardKernel(plan, M, zr, zi, outr, outi);
  // e^(-2πi k / N) for k < M is the N-point base table.
  CombineReal(M, zr, zi, spec.Re.data(), spec.Im.data(), plan.BaseRe.data() + M,
              plan.BaseIm.data() + M, outr, outi);
  InverseKernel(plan, M, outr, outi, zr, zi);
  UnpackEvenOdd(outr, outi, n, y);
}

void FftFirBlockFilterPair(const FftPlan& plan, const FirSpectrum& spec, const float* xa,
                           const float* xb, int n, float* ya, float* yb, float* histA,
                           float* histB, FftWork& work) {
  if (n <= 0 || spec.Taps <= 0) return;
  const int taps = spec.Taps;
  const int N = spec.Size;
  PushFirHistory(xa, n, taps, histA);
  PushFirHistory(xb, n, taps, histB);
  float* ur = work.Re.data();
  float* ui = work.Im.data();
  LoadPadded(histA, taps + n, N, ur);
  LoadPadded(histB, taps + n, N, ui);
  ForwardKernel(plan, N, ur, ui, work.Re2.data(), work.Im2.data());
  MultiplySpectrum(N, ur, ui, spec.Re.data(), spec.Im.data());
  InverseKernel(plan, N, ur, ui, work.Re2.data(), work.Im2.data());
  std::memcpy(ya, ur, sizeof(float) * static_cast<std::size_t>(n));
  std::memcpy(yb, ui, sizeof(float) * static_cast<std::size_t>(n));
}

}  // namespace tw
