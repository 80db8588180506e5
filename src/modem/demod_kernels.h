// The receive chain's block kernels: plain arrays in, plain arrays out, no
// state but what the caller passes. Each kernel with a wide form gives the
// same bits as its plain description below on every machine.
#pragma once

#include "modem/demod_block.h"
#include "modem/fir_filter.h"

namespace tw {

// Detectors one pass of the lane kernels runs side by side.
inline constexpr int kLanes = 8;

// FIR with persistent history, as FirFilter but with float sums (each output
// summed over the taps in order); x and y may be the same array.
void FirBlockFilter(const float* x, int n, int taps, const float* h, float* y, float* hist);
// FirBlockFilter's outputs for callers that write the new inputs into the
// history themselves: ShiftFirHistory (fir_filter.h), then the n inputs to
// hist[taps .. taps+n-1], then this.
void FilterFirHistory(const float* hist, int n, int taps, const float* h, float* y);
// Each of the n inputs held `factor` times and low-passed with `taps`
// coefficients: y gets n * factor values. For factor 8 with 16 taps the held
// values are combined directly (polyphase); hist keeps the previous inputs.
void InterpolateHeld(const float* x, int n, int factor, int taps, const float* h, float* y,
                     float* hist);
// Pre-emphasis variant `variant` of x (memories p1, p2, as PreEmphasize
// sample by sample), then the mixer: s[i] = sine[i] * e[i], c[i] =
// cosine[i] * e[i]. n is at most kDemodBlock; s and c must not overlap x.
void EmphasizeAndMix(int variant, const float* x, int n, const float* sine, const float* cosine,
                     float& p1, float& p2, float* s, float* c);
// m[i] = sqrt(a[i]^2 + b[i]^2).
void Magnitudes(const float* a, const float* b, float* m, int n);
// Runs the AGC over the magnitudes from `level`, storing each sample's level;
// returns the final level.
float AgcLevels(const float* m, float* level, int n, float start);
// InterpolateHeld for factor 8 and 16 taps with their weights prepared.
void InterpolatePolyphase8(const float* x, int n, const Polyphase8& w, float* y, float* hist);
// Interpolation, magnitude, AGC and the AGC's division of the magnitude for
// kLanes detectors at once over nq low-passed inputs. xs and xc hold the
// mixer branches lane-major (eight floats per input, lane l at l): rows 0
// and 1 are the two inputs before, rows 2 .. nq+1 the inputs themselves.
// agc holds the lanes' AGC levels (in and out); level gets each
// interpolated sample's levels lane-major, mag[l] lane l's divided
// magnitudes (8 * nq each). Every value is what Interpolate, Magnitudes,
// AgcLevels and DivideByLevel give for that detector alone. With `lanes` at
// most 4 only lanes 0 to 3 are done (the others' agc, levels and mag are
// left as they were).
void InterpolateAgcLanes(const float* xs, const float* xc, int nq, const Polyphase8& w,
                         float* agc, float* level, float* const* mag, int lanes = kLanes);
// One group's rows, AGC levels, levels and magnitudes for the lane kernel.
struct LaneKernelRows {
  const float* xs;
  const float* xc;
  float* agc;
  float* level;
  float* const* mag;
};
// InterpolateAgcLanes for two groups of eight lanes at once.
void InterpolateAgcLanePair(const LaneKernelRows& a, const LaneKernelRows& b, int nq,
                            const Polyphase8& w);
// dst[8 r + l] = src[l][r] for r < rows and the eight lanes l: eight
// detectors' arrays into lane-major rows.
void TransposeToLanes(const float* const* src, int rows, float* dst);
// FilterFirHistory for eight detectors at once on lane-major rows: x holds
// taps + n rows (eight floats each, lane l at l), y gets n rows, row i of
// lane l being sum over j of x[8 (i + j) + l] * h[j], summed in tap order
// (at most 512 taps).
void FilterLaneRows(const float* x, int n, int taps, const float* h, float* y);
// The same with a coefficient per lane: h holds taps rows of eight, lane l's
// tap j at h[8 j + l].
void FilterLaneRowsPerLane(const float* x, int n, int taps, const float* h, float* y);
// dst[l][r] = src[8 r + l] for r < rows: lane-major rows back into eight arrays.
void TransposeFromLanes(const float* src, int rows, float* const* dst);
// Interpolated sample t of lane `lane` from such rows.
inline float InterpolatedAt(const float* x, int t, int lane, const Polyphase8& w) {
  // Shifts, not division: t may lie before the rows' first sample.
  const int q = t >> 3;
  const int p = t & 7;
  return (x[8 * q + lane] * w.c0[p] + x[8 * (q + 1) + lane] * w.c1[p]) +
         x[8 * (q + 2) + lane] * w.c2[p];
}
// What the AGC divides a sample by: its level where that exceeds 1, else 1
// (weak signals are never amplified).
inline float AgcDivisor(float level) { return level > 1.0f ? level : 1.0f; }
// x[i] /= AgcDivisor(level[i]) for i < n.
void DivideByLevel(float* x, const float* level, int n);
// Advances the symbol clock by `step` per sample from position symPos until a
// symbol ends (the clock reaches 1), `avail` samples are used up, or the
// position counter (a byte) is about to wrap. Returns the samples taken and
// sets `ended` when the last of them ended the symbol.
int AdvanceSymbolClock(float& symClock, float step, int symPos, int avail, bool& ended);
// e[j] = 0.95 e[j] + 0.05 m[j] for j < n, the smoothed energy per position;
// returns the index of the first of the highest new values if that value is
// strictly above `level`, else -1: where a running peak search that moves
// only on a strictly higher value ends up. NaN values never win.
int UpdatePhaseEnergy(float* e, const float* m, int n, float level);
// Runs eight symbol clocks one sample at a time, each from clock[l] by
// `step`, until it ends its symbol (reaches 1, or is NaN) or has taken
// limit[l] samples; a lane with a limit of 0 takes none. clock[l] becomes
// the lane's clock where it stopped and taken[l] the samples it took.
void AdvanceLaneClocks(float* clock, const int* limit, float step, int* taken);
// A symbol's whole energy update at its end: UpdatePhaseEnergy(e + symPos,
// m, k, level), then e[j] *= 0.95 for j from symPos + k to maxPos. Returns
// the peak's index relative to symPos, or -1. With s = max(k, maxPos + 1 -
// symPos), reads (and leaves as they were) up to 7 floats past e + symPos + s
// and reads (never uses) as many past m + s. When a peak is found and `peak`
// is given, *peak gets its energy (the new e[symPos + index]).
int EndSymbolEnergy(float* e, int symPos, const float* m, int k, int maxPos, float level,
                    float* peak = nullptr);
// Sine and cosine of n phases, evaluated in double (within a few units in
// the last place of the library's) and rounded to float. The phases should
// lie within a few turns of 0. s and c may not overlap phase.
void SinCosBlock(const float* phase, int n, float* s, float* c);
// The same evaluation for double phases, without the rounding to float.
void SinCosBlockDouble(const double* phase, int n, double* s, double* c);

}  // namespace tw
