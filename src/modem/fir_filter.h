// The block FIR routine every modem filter runs through, the windowed-sinc
// designs that feed it, and the receive pre-emphasis differentiator. Pure code:
// plain arguments, no station state.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tw {

// History length one filter instance needs: its largest tap count plus the
// largest block it ever filters. Histories start as zeros and persist between
// calls.
constexpr std::size_t FirHistoryLength(std::uint16_t maxTaps, std::uint16_t maxBlock) {
  return std::size_t{maxTaps} + maxBlock;
}

// Filters one block of n samples with T coefficients h (not reversed).
// H (at least T + n floats, zero at start) holds the previous call's T + n
// inputs: first H[n .. n+T-1], the last T of them, move to H[0 .. T-1], then x
// is copied to H[T .. T+n-1], and y[i] = sum over j of H[i + j] * h[j]. The
// newest input reaching y[i] is thus x[i - 1]: the output lags a plain
// convolution by one sample. Because of that layout one instance must be
// called with the same n every time, and a caller may prime the history by
// writing T samples to H[n .. n+T-1] before the first call. Sums run in
// double; x and y may be the same array.
void FirFilter(const float* x, std::uint16_t n, std::uint16_t T, const float* h, float* y,
               float* H);
// That history update alone, shared by every block filter with this layout:
// ShiftFirHistory moves H[n .. n+T-1] to the front, PushFirHistory then also
// copies the n new inputs x to H[T .. T+n-1].
void ShiftFirHistory(float* H, int n, int T);
void PushFirHistory(const float* x, int n, int T, float* H);

// The x8 interpolation with 16 taps in polyphase form: output 8q+p of the
// held inputs is (c0[p] x[q-2] + c1[p] x[q-1]) + c2[p] x[q], the weights
// being partial sums of the taps.
struct Polyphase8 {
  float c0[8], c1[8], c2[8];
};
// The polyphase weights of 16 taps h.
Polyphase8 PolyphaseWeights(const float* h);

// Windowed-sinc low-pass (Hamming window 0.53836 / 0.46164) with T taps and
// cut-off fc Hz at sample rate fs Hz, normalised to unity gain at 0 Hz.
// Written to h[0..T-1]. A single tap is 1; a zero cut-off gives the
// window-weighted average (the limit of the design as fc falls to 0).
void MakeLowPass(std::uint16_t T, float* h, double fc, double fs);

// Band-pass between fL and fH Hz at sample rate fs Hz with T taps: the
// difference of two Hann-windowed unity-gain low-passes, gain near 1 between
// the edges. Equal edges give all zeros. Written to h[0..T-1].
// Both designs give all zeros for a rate that is not positive and finite.
void MakeBandPass(std::uint16_t T, float* h, double fL, double fH, double fs);

// Receive pre-emphasis variants.
enum PreEmphasisVariant : int {
  kPreEmphasisNone = 0,  // "None"
  kPreEmphasis6dB = 1,   // "6 dB": negated first difference
  kPreEmphasis12dB = 2,  // "12 dB": second difference x[n] - 2x[n-1] + x[n-2]
};

// Applies pre-emphasis variant 0, 1 or 2 to one sample; p1 and p2 are the
// detector's two memories (zero at start).
inline float PreEmphasize(int variant, float x, float& p1, float& p2) {
  if (variant >= kPreEmphasis6dB) {
    const float u = p1 - x;
    p1 = x;
    x = u;
  }
  if (variant == kPreEmphasis12dB) {
    const float v = p2 - x;
    p2 = x;
    x = v;
  }
  return x;
}

}  // namespace tw
