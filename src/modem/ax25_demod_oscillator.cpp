// The mixer's local oscillator. Its phase is a serial recurrence per
// receiver, so the receivers of a channel advance side by side, four to a
// double vector, with each lane's operations those of the scalar recurrence.
#include <algorithm>

#include "modem/modem.h"
#include "modem/ax25_demod_internal.h"
#include "modem/kernel_vectors.h"

namespace tw {

namespace {

using namespace kernels;

typedef double D4 __attribute__((vector_size(32)));

constexpr double kTwoPi = 6.283185307179586476925286766559;

// Double vectors of phases per pass: five take the receivers of a channel in
// one pass and cover the latency of one step with the work of the others.
constexpr int kGroups = kOscillatorLanes / 4;

// A float lies above 2π exactly when it lies above this, the float just
// below 2π: the wrap test needs no conversion to double.
constexpr float kFloatBelowTwoPi = 6.283185005187988281f;
static_assert(kFloatBelowTwoPi < kTwoPi && kFloatBelowTwoPi + 0x1p-21 > kTwoPi,
              "the float below 2pi, whose next float (2^-21 on) lies above it");

// Four floats as doubles. Element by element: GCC splits
// __builtin_convertvector from float to double into halves.
TW_KERNEL_INLINE void ToDouble(const V4& f, D4& x) { x = D4{f[0], f[1], f[2], f[3]}; }

// The phases of 4 * G lanes over one block: phase = float(phase + inc), and
// once past 2π, float(phase - 2π), each in double and rounded to float as
// the scalar recurrence does.
template <int G>
TW_KERNEL_INLINE void PhasesSideBySide(const float* start, const double* inc,
                                       float* const* phase) {
  D4 p[G], d[G];
#pragma GCC unroll 8
  for (int g = 0; g < G; ++g) {
    ToDouble(TW_CV4(start + 4 * g), p[g]);
    d[g] = D4{inc[4 * g], inc[4 * g + 1], inc[4 * g + 2], inc[4 * g + 3]};
  }
  for (int i = 0; i < kDemodBlock; ++i) {
#pragma GCC unroll 8
    for (int g = 0; g < G; ++g) {
      const V4 next = __builtin_convertvector(p[g] + d[g], V4);
      D4 nextDouble;
      ToDouble(next, nextDouble);
      const V4 wrapped = __builtin_convertvector(nextDouble - kTwoPi, V4);
      const V4 f = next > kFloatBelowTwoPi ? wrapped : next;
      ToDouble(f, p[g]);
#pragma GCC unroll 4
      for (int l = 0; l < 4; ++l) phase[4 * g + l][i] = f[l];
    }
  }
}

TW_HOT_KERNEL void PhasesOfFour(const float* start, const double* inc, float* const* phase) {
  PhasesSideBySide<1>(start, inc, phase);
}

TW_HOT_KERNEL void PhasesOfAll(const float* start, const double* inc, float* const* phase) {
  PhasesSideBySide<kGroups>(start, inc, phase);
}

}  // namespace

double OscillatorIncrement(double freq, double rate) { return kTwoPi * freq / rate; }

void OscillatorPhases(const float* start, const double* inc, int n, float* const* phase) {
  n = std::clamp(n, 0, kOscillatorLanes);
  // Idle lanes stand still at 0 and write into a row of their own.
  float starts[kOscillatorLanes] = {};
  double incs[kOscillatorLanes] = {};
  float idle[kDemodBlock];
  float* rows[kOscillatorLanes];
  for (int k = 0; k < kOscillatorLanes; ++k) {
    starts[k] = k < n ? start[k] : 0.0f;
    incs[k] = k < n ? inc[k] : 0.0;
    rows[k] = k < n ? phase[k] : idle;
  }
  if (n <= 4)
    PhasesOfFour(starts, incs, rows);
  else
    PhasesOfAll(starts, incs, rows);
}

void FillLocalOscillators(LocalOscillatorCache* const* lo, const float* start, const double* inc,
                          int n) {
  n = std::clamp(n, 0, kOscillatorLanes);
  float phases[kOscillatorLanes][kDemodBlock];
  float* rows[kOscillatorLanes] = {};
  for (int k = 0; k < n; ++k) rows[k] = phases[k];
  OscillatorPhases(start, inc, n, rows);
  for (int k = 0; k < n; ++k) {
    LocalOscillatorCache& c = *lo[k];
    SinCosBlock(phases[k], kDemodBlock, c.Sin, c.Cos);
    c.Valid = true;
    c.StartPhase = start[k];
    c.Increment = inc[k];
    c.EndPhase = phases[k][kDemodBlock - 1];
  }
}

void RunLocalOscillator(LocalOscillatorCache& lo, float& phase, double inc) {
  if (!(lo.Valid && lo.StartPhase == phase && lo.Increment == inc)) {
    LocalOscillatorCache* one = &lo;
    FillLocalOscillators(&one, &phase, &inc, 1);
  }
  phase = lo.EndPhase;
}

void FillReceiverOscillators(Modem& st, int channel, const int* receivers, const double* freqs,
                             int n) {
  VeltaState& dm = VeltaOf(st, channel);
  int variants[kEmphasisVariants];
  VariantsToRun(st, channel, variants);
  n = std::min(n, kDemodReceivers);
  LocalOscillatorCache* lo[kDemodReceivers];
  float start[kDemodReceivers];
  double inc[kDemodReceivers];
  for (int k = 0; k < n; ++k) {
    lo[k] = &dm.LoCache[receivers[k]];
    start[k] = dm.Detector(variants[0], receivers[k]).LoPhase;
    inc[k] = OscillatorIncrement(freqs[k], st.settings.EffectiveRxRate);
  }
  FillLocalOscillators(lo, start, inc, n);
}

}  // namespace tw
