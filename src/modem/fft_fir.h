// Power-of-two complex float FFT on split real and imaginary arrays, and
// overlap-save block filtering built on it with the history layout of
// FirBlockFilter, so a filter can move between the direct sums and this path
// from one block to the next. Pure code: plain arguments, no station state.
#pragma once

#include <array>

namespace tw {

// Largest transform, in complex points; also the largest filter size N (the
// real filter transforms N / 2 complex points).
inline constexpr int kFftMaxSize = 2048;
// Smallest complex transform (the butterflies work on eight points at a time).
inline constexpr int kFftMinSize = 16;

// Tap counts from which the FFT path beats the direct sums on 512-sample
// blocks (bench/fft_fir_bench): one real signal (the receive band-pass) and
// two signals through the same filter (the mixer branches' low-pass). The FFT
// costs the same for 2 to 513 taps (N = 1024); measured on a 2 GHz AVX2
// machine, ns per block, direct / FFT:
//   real  96: 4000 / 5100   128: 5250 / 5100   192: 7900 / 5000   1024: 41000 / 10400
//   pair  96: 7600 / 8400   128: 10400 / 9500  256: 21200 / 9100   512: 40600 / 11100
// At 128 taps the real filter is a tie within the machine's noise, and there
// the direct path is kept: its exact zeros after a signal ends are what the
// default layout (128 band-pass taps) has always decoded from.
inline constexpr int kRealFftFirMinTaps = 160;
inline constexpr int kPairFftFirMinTaps = 128;

// Twiddle factors e^(-2πi k / n) of every power-of-two size up to
// kFftMaxSize. Built once by the constructor and read-only after.
struct FftPlan {
  FftPlan();
  // [n/2, n): e^(-2πi p / n) for p < n/2.
  std::array<float, kFftMaxSize> BaseRe, BaseIm;
  // [n, 2n): e^(-2πi floor(t / 2) / n) for t < n, n <= kFftMaxSize / 2.
  std::array<float, kFftMaxSize> Half2Re, Half2Im;
  // [2n, 4n): e^(-2πi floor(t / 4) / n) for t < 2n, n <= kFftMaxSize / 4.
  std::array<float, kFftMaxSize> Half4Re, Half4Im;
};

// Scratch of one transform or filter call; holds nothing between calls.
struct FftWork {
  std::array<float, kFftMaxSize> Re, Im, Re2, Im2;
};

// Whether n is a transform size the plan covers.
bool FftSizeSupported(int n);
// X[k] = sum over j of x[j] e^(-2πi j k / n), unscaled, in place on re/im
// (natural order in and out). n must satisfy FftSizeSupported.
void FftForward(const FftPlan& plan, int n, float* re, float* im, FftWork& work);
// x[j] = sum over k of X[k] e^(+2πi j k / n), unscaled (n times the inverse).
void FftInverse(const FftPlan& plan, int n, float* re, float* im, FftWork& work);

// Filter size N for blocks of n with `taps` coefficients: the smallest power
// of two >= n + taps - 1 (at least kFftMinSize), or 0 when it would exceed
// kFftMaxSize or taps < 1.
int FftFirSize(int n, int taps);

// What the overlap-save filters multiply by: conj(DFT_N(h)) / N, so that the
// inverse transform gives the correlation sum_j hist[i + j] h[j] directly.
// Made at design time from the coefficients, for one block length.
struct FirSpectrum {
  int Taps = 0;   // 0: none made
  int Size = 0;   // N
  int Block = 0;  // block length it serves
  std::array<float, kFftMaxSize> Re{}, Im{};
};
// The spectrum of h[0 .. taps-1] for blocks of n, zeros past its N bins;
// Taps stays 0 (and every bin 0) when FftFirSize(n, taps) is 0.
void MakeFirSpectrum(const FftPlan& plan, const float* h, int taps, int n, FirSpectrum& spec,
                     FftWork& work);
// Whether spec was made for `taps` coefficients and blocks of n.
inline bool SpectrumFits(const FirSpectrum& spec, int taps, int n) {
  return spec.Taps > 0 && spec.Taps == taps && spec.Block == n;
}

// FirBlockFilter(x, n, spec.Taps, h, y, hist) through the spectrum of h:
// the same history update, and y[i] = sum_j hist[i + j] h[j] up to float
// rounding of the transforms. x and y may be the same array. n must be
// spec.Block.
void FftFirBlockFilter(const FftPlan& plan, const FirSpectrum& spec, const float* x, int n,
                       float* y, float* hist, FftWork& work);
// The same for two signals through one filter, as one complex signal a + ib:
// one forward and one inverse transform for both. Each pair (xa, ya) and
// (xb, yb) may be the same array.
void FftFirBlockFilterPair(const FftPlan& plan, const FirSpectrum& spec, const float* xa,
                           const float* xb, int n, float* ya, float* yb, float* histA,
                           float* histB, FftWork& work);

}  // namespace tw
