// Receive chain of one detector: band-pass, pre-emphasis, mixer and low-pass,
// interpolation and AGC; symbol timing and the decision are in
// ax25_demod_tracking.cpp.
#include "modem/ax25_demod_internal.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "modem/modem.h"

namespace tw {

namespace {

constexpr double kHalfPi = 1.5707963267948966192313216916398;

// Floats between one detector's phase energies and the next buffer. Without
// them the detectors' energies, which the symbol loops of a group visit in
// turn, lie a multiple of 4 KiB apart and evict each other from the cache.
constexpr std::size_t kEnergySpacing = 16;
// Floats of one detector's own buffers: the state that carries from block to
// block.
constexpr std::size_t kDetectorFloats =
    kPhaseEnergyCap + kEnergySpacing + 2 * kMixHistCap + 2 * kInterpHistCap;
// Floats kept by variant 0 of each receiver on top.
constexpr std::size_t kReceiverFloats = kBandPassOutCap + kBandPassHistCap;
constexpr std::size_t kDetectorCount = std::size_t{kEmphasisVariants} * kDemodReceivers;
constexpr std::size_t kReceiverCount = kDemodReceivers;
// Work buffers of one block, one set per emphasis variant, shared by the
// detectors of that variant: the mixer and interpolator outputs. They hold
// nothing from one block to the next, and sharing them keeps the receive
// chain's working set in the core's cache instead of streaming 51 detectors'
// worth of buffers through memory.
constexpr std::size_t kWorkFloats = 2 * kMixCap + 2 * kInterpCap;
// The most low-pass taps a channel runs.
constexpr int kMaxLowPassTaps = 512;
// A lane-major low-pass history holds up to kMaxLowPassTaps and a block per lane.
constexpr std::size_t kLaneMixHistFloats =
    (std::size_t{kMaxLowPassTaps} + kDemodBlock) * kLanes;
static_assert(kMaxLowPassTaps + kDemodBlock <= kMixHistCap);
// Band-passes run side by side up to this many taps (the history rows fit
// the lane-major low-pass history's).
constexpr int kLaneBandPassMaxTaps = kMaxLowPassTaps;
// Their coefficient rows and output rows.
constexpr std::size_t kLaneBandFloats = std::size_t{kLaneBandPassMaxTaps} * kLanes;
static_assert(kLaneBandFloats >= std::size_t{kDemodBlock} * kLanes);
// The work of one group of lanes.
constexpr std::size_t kLaneBufferFloats = 2 * (std::size_t{kDemodBlock} + 2) * kLanes +
                                          std::size_t{kLaneStretch} * kLanes * 2 +
                                          std::size_t{kLaneMagPadding} * kLanes +
                                          std::size_t{kLaneCarry} * kLanes * 2;
// Magnitude and level of DetectSymbols, and the work of the groups of lanes.
constexpr std::size_t kLaneFloats = 2 * kInterpCap + 2 * kLaneBufferFloats +
                                    kLaneMixHistFloats + kMixHistCap +
                                    2 * kLaneBandFloats + kDemodBlock;
// The local-oscillator cache of each receiver (sine and cosine of one block).
constexpr std::size_t kLoCacheFloats = 2 * kDemodBlock;
constexpr std::size_t kArenaFloats = kDetectorCount * kDetectorFloats +
                                     kReceiverCount * (kReceiverFloats + kLoCacheFloats) +
                                     kEmphasisVariants * kWorkFloats + kLaneFloats;

bool ValidChannel(int ch) {
  return IsChannel(ch);
}
bool ValidReceiver(int rcv) { return rcv >= 0 && rcv < kDemodReceivers; }

// A usable receive rate: positive and small enough that a symbol spans fewer
// than 256 interpolated samples.
bool UsableRate(double rate) { return std::isfinite(rate) && rate >= 1200.0 && rate < 300000.0; }

}  // namespace

void VeltaState::ArenaFree::operator()(float* p) const {
  std::free(p);
}

VeltaState::VeltaState() {
  // calloc: the buffers start as zeros, and pages never touched (receivers
  // not in use) cost nothing.
  float* arena = static_cast<float*>(std::calloc(kArenaFloats, sizeof(float)));
  if (arena == nullptr) throw std::bad_alloc();
  Arena.reset(arena);
  float* p = arena;
  auto take = [&p](std::size_t n) {
    float* q = p;
    p += n;
    return q;
  };
  std::array<float*, kEmphasisVariants> mixSin{}, mixCos{}, interpSin{}, interpCos{};
  for (int v = 0; v < kEmphasisVariants; ++v) {
    mixSin[v] = take(kMixCap);
    mixCos[v] = take(kMixCap);
    interpSin[v] = take(kInterpCap);
    interpCos[v] = take(kInterpCap);
  }
  Magnitude = take(kInterpCap);
  Level = take(kInterpCap);
  for (LaneBuffers& b : Lanes) {
    b.MixSin = take((std::size_t{kDemodBlock} + 2) * kLanes);
    b.MixCos = take((std::size_t{kDemodBlock} + 2) * kLanes);
    b.Level = take(std::size_t{kLaneCarry + kLaneStretch} * kLanes) + kLaneCarry * kLanes;
    for (std::size_t l = 0; l < kLanes; ++l) {
      b.Mag[l] = take(std::size_t{kLaneCarry + kLaneStretch} + kLaneMagPadding) + kLaneCarry;
      b.Bits[l].resize(kInterpCap);
      b.Margins[l].resize(kInterpCap);
    }
  }
  LaneMixHist = take(kLaneMixHistFloats);
  ZeroHist = take(kMixHistCap);
  LaneBandCoef = take(kLaneBandFloats);
  LaneBandOut = take(kLaneBandFloats);
  LaneDiscard = take(kDemodBlock);
  for (int v = 0; v < kEmphasisVariants; ++v) {
    for (TDetector& d : Det[static_cast<std::size_t>(v)]) {
      d.PhaseEnergy = take(kPhaseEnergyCap + kEnergySpacing);
      d.InterpSin = interpSin[v];
      d.InterpCos = interpCos[v];
      d.MixSin = mixSin[v];
      d.MixCos = mixCos[v];
      d.MixSinHist = take(kMixHistCap);
      d.MixCosHist = take(kMixHistCap);
      d.InterpSinHist = take(kInterpHistCap);
      d.InterpCosHist = take(kInterpHistCap);
    }
  }
  for (int rcv = 0; rcv < kDemodReceivers; ++rcv) {
    TDetector& d = Det[0][rcv];
    d.BandPassOut = take(kBandPassOutCap);
    d.BandPassHist = take(kBandPassHistCap);
    LoCache[rcv].Sin = take(kDemodBlock);
    LoCache[rcv].Cos = take(kDemodBlock);
  }
}

void VeltaReceiver::Receive(Modem& st, int channel, float* samples) {
  if (!ValidChannel(channel)) return;
  const Settings& s = st.settings;
  const int pairs = std::min<int>(s.NRRcvrPairs[channel], 8);
  int receivers[kDemodReceivers];
  double freqs[kDemodReceivers];
  const double f0 = s.RXFreq[channel];
  int n = 0;
  for (int k = 1; k <= 2 * pairs; ++k) {
    receivers[n] = k;
    freqs[n++] = ReceiverCentre(k, pairs, s.RcvrShift[channel], f0);
  }
  receivers[n] = 0;
  freqs[n++] = f0;
  DemodulateReceivers(st, channel, receivers, freqs, n, samples, true);
}

VeltaState& VeltaOf(Modem& st, int channel) {
  ChannelReceive& c = st.demod.Channel(channel);
  if (c.Velta == nullptr) ReceiverFor(st.demod, channel, kModemVelta9600);
  return *c.Velta;
}

int VariantsToRun(const Modem& st, int channel, int out[kEmphasisVariants]) {
  const Settings& s = st.settings;
  if (s.PreEmphasisAll[channel]) {
    out[0] = 1;
    out[1] = 2;
    out[2] = 0;
    return 3;
  }
  const int v = s.PreEmphasisDB[channel];
  out[0] = v >= 0 && v < kEmphasisVariants ? v : 0;
  return 1;
}

void BandPassReceiver(Modem& st, int channel, int receiver, const float* samples) {
  const FilterBank& fb = st.filters;
  TDetector& band = VeltaOf(st, channel).Detector(0, receiver);
  const int taps = std::min<int>(fb.RxBandPassTaps[channel], 1024);
  const FirSpectrum& spec = fb.RxBandPassSpectrum[channel][receiver];
  if (taps >= kRealFftFirMinTaps && SpectrumFits(spec, taps, kDemodBlock))
    FftFirBlockFilter(fb.Fft, spec, samples, kDemodBlock, band.BandPassOut, band.BandPassHist,
                      st.demod.FftScratch);
  else
    FirBlockFilter(samples, kDemodBlock, taps, fb.RxBandPassCoef[channel][receiver].data(),
                   band.BandPassOut, band.BandPassHist);
}

namespace {

int LowPassTaps(const Modem& st, int channel) {
  return std::min<int>(st.filters.RxLowPassTaps[channel], kMaxLowPassTaps);
}

// Whether the channel's low-pass runs as direct sums (else by transform).
bool DirectLowPass(const Modem& st, int channel) {
  const int taps = LowPassTaps(st, channel);
  return !(taps >= kPairFftFirMinTaps &&
           SpectrumFits(st.filters.RxLowPassSpectrum[channel], taps, kDemodBlock));
}

// The block's local oscillator at `freq` for detector d of the receiver,
// which moves on d's phase. Every variant of a receiver usually runs the
// oscillator from the same phase: the sine and cosine of the block are then
// computed once.
const LocalOscillatorCache& BlockOscillator(Modem& st, int channel, int receiver, TDetector& d,
                                            double freq) {
  LocalOscillatorCache& lo = VeltaOf(st, channel).LoCache[receiver];
  RunLocalOscillator(lo, d.LoPhase, OscillatorIncrement(freq, st.settings.EffectiveRxRate));
  return lo;
}

// Pre-emphasis and mixer of one variant, written straight into its
// low-pass histories (the direct path's input).
void MixIntoLowPassHistories(Modem& st, int channel, int receiver, int variant, double freq) {
  VeltaState& dm = VeltaOf(st, channel);
  TDetector& d = dm.Detector(variant, receiver);
  const TDetector& band = dm.Detector(0, receiver);
  const LocalOscillatorCache& lo = BlockOscillator(st, channel, receiver, d, freq);
  const int taps = LowPassTaps(st, channel);
  ShiftFirHistory(d.MixSinHist, kDemodBlock, taps);
  ShiftFirHistory(d.MixCosHist, kDemodBlock, taps);
  EmphasizeAndMix(variant, band.BandPassOut, kDemodBlock, lo.Sin, lo.Cos, d.EmphPrev1,
                  d.EmphPrev2, d.MixSinHist + taps, d.MixCosHist + taps);
}

int BandPassTaps(const Modem& st, int channel) {
  return std::min<int>(st.filters.RxBandPassTaps[channel], 1024);
}

// Whether the receiver's band-pass runs as direct sums (else by transform).
bool DirectBandPass(const Modem& st, int channel, int receiver) {
  const int taps = BandPassTaps(st, channel);
  return !(taps >= kRealFftFirMinTaps &&
           SpectrumFits(st.filters.RxBandPassSpectrum[channel][receiver], taps, kDemodBlock));
}

// The band-passes of up to kLanes receivers side by side, each as
// BandPassReceiver's direct path gives it: every history takes the block,
// then one lane-major pass filters them all with their own coefficients.
void BandPassLanes(Modem& st, int channel, const int* receivers, int count,
                   const float* samples) {
  VeltaState& dm = VeltaOf(st, channel);
  const int taps = BandPassTaps(st, channel);
  const float* hist[kLanes];
  const float* coef[kLanes];
  float* out[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    hist[l] = coef[l] = dm.ZeroHist;
    out[l] = dm.LaneDiscard;
    if (l >= count) continue;
    TDetector& band = dm.Detector(0, receivers[l]);
    PushFirHistory(samples, kDemodBlock, taps, band.BandPassHist);
    hist[l] = band.BandPassHist;
    coef[l] = st.filters.RxBandPassCoef[channel][receivers[l]].data();
    out[l] = band.BandPassOut;
  }
  TransposeToLanes(hist, taps + kDemodBlock, dm.LaneMixHist);
  TransposeToLanes(coef, taps, dm.LaneBandCoef);
  FilterLaneRowsPerLane(dm.LaneMixHist, kDemodBlock, taps, dm.LaneBandCoef, dm.LaneBandOut);
  TransposeFromLanes(dm.LaneBandOut, kDemodBlock, out);
}

// Band-passes the receivers of a call eight at a time where the direct path
// takes a whole group (seven or eight) of them; those get `filtered`.
void BandPassInLanes(Modem& st, int channel, const int* receivers, int n, const float* samples,
                     bool* filtered) {
  if (BandPassTaps(st, channel) > kLaneBandPassMaxTaps) return;
  for (int first = 0; first + kLanes - 1 <= n; first += kLanes) {
    const int count = std::min(kLanes, n - first);
    bool direct = true;
    for (int l = 0; l < count; ++l)
      direct = direct && DirectBandPass(st, channel, receivers[first + l]);
    if (!direct) continue;
    BandPassLanes(st, channel, receivers + first, count, samples);
    for (int l = 0; l < count; ++l) filtered[first + l] = true;
  }
}

// One detector of a DemodulateReceivers call.
struct LaneJob {
  int index;  // into the receivers
  int variant;
  bool isMain;
};

bool PolyphaseShape(const Modem& st, int channel) {
  return InterpolationFactor(st, channel) == 8 &&
         std::min<int>(st.filters.InterpTaps[channel], kInterpTaps) == 16;
}

// Lane l of the group's mixer rows: the two inputs the interpolator holds
// from the last block, then this block's low-passed branches, whose last two
// it holds for the next.
void LoadLaneRows(TDetector& d, int l, float* xs, float* xc) {
  xs[l] = d.InterpSinHist[0];
  xs[kLanes + l] = d.InterpSinHist[1];
  xc[l] = d.InterpCosHist[0];
  xc[kLanes + l] = d.InterpCosHist[1];
  // The branches through locals: the stores could alias the detector's
  // pointers, which would be reloaded for every value.
  const float* sine = d.MixSin;
  const float* cosine = d.MixCos;
  float* rs = xs + 2 * kLanes + l;
  float* rc = xc + 2 * kLanes + l;
  for (int q = 0; q < kDemodBlock; ++q) {
    rs[kLanes * q] = sine[q];
    rc[kLanes * q] = cosine[q];
  }
  d.InterpSinHist[0] = sine[kDemodBlock - 2];
  d.InterpSinHist[1] = sine[kDemodBlock - 1];
  d.InterpCosHist[0] = cosine[kDemodBlock - 2];
  d.InterpCosHist[1] = cosine[kDemodBlock - 1];
}

void ClearLaneRows(int l, float* xs, float* xc) {
  for (int r = 0; r < kDemodBlock + 2; ++r) {
    xs[kLanes * r + l] = 0.0f;
    xc[kLanes * r + l] = 0.0f;
  }
}

// Band-pass of the job's receiver (once per call).
void PrepareJob(Modem& st, int channel, const int* receivers, const LaneJob& job,
                float* samples, bool* filtered) {
  if (!filtered[job.index]) {
    BandPassReceiver(st, channel, receivers[job.index], samples);
    filtered[job.index] = true;
  }
}

// The band-pass, then the job's mixer and low-pass at its receiver's frequency.
void MixJob(Modem& st, int channel, const int* receivers, const double* freqs,
            const LaneJob& job, float* samples, bool* filtered) {
  PrepareJob(st, channel, receivers, job, samples, filtered);
  MixAndLowPass(st, channel, receivers[job.index], job.variant, freqs[job.index]);
}

// One branch of the group's low-pass on the direct path, all lanes at once:
// hist[l] is lane l's low-pass history with the block's mixed inputs in,
// held[l] its interpolator history (null for an idle lane). The rows get the
// two held inputs, then the block's low-passed values, whose last two the
// interpolator holds for the next block.
void LowPassLaneBranch(Modem& st, int channel, const float* const* hist, float* const* held,
                       float* rows) {
  VeltaState& dm = VeltaOf(st, channel);
  const int taps = LowPassTaps(st, channel);
  TransposeToLanes(hist, taps + kDemodBlock, dm.LaneMixHist);
  FilterLaneRows(dm.LaneMixHist, kDemodBlock, taps, st.filters.RxLowPassCoef[channel].data(),
                 rows + 2 * kLanes);
  const float* last = rows + kLanes * kDemodBlock;  // rows 512 and 513
  for (int l = 0; l < kLanes; ++l) {
    float* h = held[l];
    rows[l] = h == nullptr ? 0.0f : h[0];
    rows[kLanes + l] = h == nullptr ? 0.0f : h[1];
    if (h == nullptr) continue;
    h[0] = last[l];
    h[1] = last[kLanes + l];
  }
}

// One or two detectors run faster alone than in a group of mostly idle
// lanes; three already run faster in a group.
constexpr int kFewestLanes = 3;

void RunAlone(Modem& st, int channel, const int* receivers, const double* freqs,
              const LaneJob* jobs, int count, float* samples, bool* filtered) {
  const int n = std::min<int>(kDemodBlock * InterpolationFactor(st, channel),
                              static_cast<int>(kInterpCap));
  for (int k = 0; k < count; ++k) {
    const LaneJob& job = jobs[k];
    const int rcv = receivers[job.index];
    MixJob(st, channel, receivers, freqs, job, samples, filtered);
    Interpolate(st, channel, rcv, job.variant);
    DetectSymbols(st, job.isMain, channel, rcv, job.variant, n);
  }
}

// The magnitudes and levels of the samples the lanes carry into the next
// stretch move to just before the stretch, where the kernel does not write.
void CarryLaneSamples(const DetectorLanes& g, LaneBuffers& buf) {
  int most = 0;
  for (std::size_t l = 0; l < kLanes; ++l) {
    const int c = g.carried[l];
    if (c == 0) continue;
    float* m = buf.Mag[l];
    std::memcpy(m - c, m + kLaneStretch - c, sizeof(float) * static_cast<std::size_t>(c));
    most = std::max(most, c);
  }
  float* level = buf.Level;
  if (most > 0)
    std::memcpy(level - kLanes * most, level + kLanes * (kLaneStretch - most),
                sizeof(float) * kLanes * static_cast<std::size_t>(most));
}

// A group of up to kLanes detectors while it runs.
struct GroupRun {
  DetectorLanes g;
  float agc[kLanes] = {};
  bool hasMain = false;
  LaneBuffers* buf = nullptr;
  const LaneJob* jobs = nullptr;
};

// The group's band-passes, mixers and low-passes into its rows.
void PrepareGroup(Modem& st, int channel, const int* receivers, const double* freqs,
                  const LaneJob* jobs, int count, float* samples, bool* filtered,
                  LaneBuffers& buf, GroupRun& run) {
  VeltaState& dm = VeltaOf(st, channel);
  DetectorLanes& g = run.g;
  run.buf = &buf;
  run.jobs = jobs;
  g.count = count;
  g.weights = st.filters.InterpWeights[channel];
  g.level = buf.Level;
  // On the direct path a full group's low-pass runs for all lanes at once,
  // on rows; that costs as much as eight detectors' own, so fewer run alone.
  const bool laneLowPass = count >= kLanes - 1 && DirectLowPass(st, channel);
  const float* sinHist[kLanes];
  const float* cosHist[kLanes];
  float* sinHeld[kLanes];
  float* cosHeld[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const auto ul = static_cast<std::size_t>(l);
    g.mag[ul] = buf.Mag[ul];
    sinHist[l] = cosHist[l] = dm.ZeroHist;
    sinHeld[l] = cosHeld[l] = nullptr;
    if (l >= count) {
      if (!laneLowPass) ClearLaneRows(l, buf.MixSin, buf.MixCos);
      continue;
    }
    const LaneJob& job = jobs[l];
    const int rcv = receivers[job.index];
    TDetector& d = dm.Detector(job.variant, rcv);
    if (laneLowPass) {
      PrepareJob(st, channel, receivers, job, samples, filtered);
      MixIntoLowPassHistories(st, channel, rcv, job.variant, freqs[job.index]);
      sinHist[l] = d.MixSinHist;
      cosHist[l] = d.MixCosHist;
      sinHeld[l] = d.InterpSinHist;
      cosHeld[l] = d.InterpCosHist;
    } else {
      MixJob(st, channel, receivers, freqs, job, samples, filtered);
      LoadLaneRows(d, l, buf.MixSin, buf.MixCos);
    }
    g.det[ul] = &d;
    g.isMain[ul] = job.isMain;
    g.bits[ul] = buf.Bits[ul].data();
    g.margins[ul] = buf.Margins[ul].data();
    run.agc[l] = d.AgcLevel;
    run.hasMain = run.hasMain || job.isMain;
  }
  if (laneLowPass) {
    LowPassLaneBranch(st, channel, sinHist, sinHeld, buf.MixSin);
    LowPassLaneBranch(st, channel, cosHist, cosHeld, buf.MixCos);
  }
}

// Points the group at the stretch of rows from input q0 on, with the
// samples it carries before them.
void StartStretch(GroupRun& run, int q0, int inputs) {
  DetectorLanes& g = run.g;
  g.xs = run.buf->MixSin + kLanes * q0;
  g.xc = run.buf->MixCos + kLanes * q0;
  g.lastStretch = q0 + inputs >= kDemodBlock;
  CarryLaneSamples(g, *run.buf);
}

LaneKernelRows KernelRows(GroupRun& run) {
  return {run.g.xs, run.g.xc, run.agc, run.buf->Level, run.buf->Mag.data()};
}

// The group's AGC levels back, then its bits through the pipeline in lane order.
void FinishGroup(Modem& st, int channel, const int* receivers, const GroupRun& run) {
  const DetectorLanes& g = run.g;
  const bool recovering = RecoveryOn(st, channel);
  for (int l = 0; l < g.count; ++l) {
    const auto ul = static_cast<std::size_t>(l);
    g.det[ul]->AgcLevel = run.agc[l];
    const LaneJob& job = run.jobs[l];
    if (recovering)
      ProcessBitsRecovering(st, job.isMain, channel, receivers[job.index], job.variant,
                            g.bits[ul], g.margins[ul], g.bitCount[ul]);
    else
      ProcessBits(st, job.isMain, channel, receivers[job.index], job.variant, g.bits[ul],
                  g.bitCount[ul], g.margins[ul]);
  }
}

constexpr int kStretchInputs = kLaneStretch / 8;

// One group of up to kLanes detectors through mixer, interpolation, AGC and
// symbol timing, then its bits through the pipeline in lane order.
void RunGroup(Modem& st, int channel, const int* receivers, const double* freqs,
              const LaneJob* jobs, int count, float* samples, bool* filtered) {
  GroupRun run;
  PrepareGroup(st, channel, receivers, freqs, jobs, count, samples, filtered,
               VeltaOf(st, channel).Lanes[0], run);
  if (run.hasMain) StartMainBlock(CollectorOf(st, channel).Carrier);
  for (int q0 = 0; q0 < kDemodBlock; q0 += kStretchInputs) {
    StartStretch(run, q0, kStretchInputs);
    const LaneKernelRows rows = KernelRows(run);
    InterpolateAgcLanes(rows.xs, rows.xc, kStretchInputs, run.g.weights, rows.agc, rows.level,
                        rows.mag, count);
    TrackLanes(st, channel, run.g, kLaneStretch);
  }
  FinishGroup(st, channel, receivers, run);
}

// Two groups of more than four detectors each: as RunGroup for one, then
// the other, with their AGC chains side by side.
void RunGroupPair(Modem& st, int channel, const int* receivers, const double* freqs,
                  const LaneJob* jobs, int countA, int countB, float* samples, bool* filtered) {
  GroupRun a, b;
  PrepareGroup(st, channel, receivers, freqs, jobs, countA, samples, filtered,
               VeltaOf(st, channel).Lanes[0], a);
  PrepareGroup(st, channel, receivers, freqs, jobs + countA, countB, samples, filtered,
               VeltaOf(st, channel).Lanes[1], b);
  // Only the call's last detector is main: one group's timing never meets
  // the carrier detect the other's starts.
  if (a.hasMain || b.hasMain) StartMainBlock(CollectorOf(st, channel).Carrier);
  for (int q0 = 0; q0 < kDemodBlock; q0 += kStretchInputs) {
    StartStretch(a, q0, kStretchInputs);
    StartStretch(b, q0, kStretchInputs);
    InterpolateAgcLanePair(KernelRows(a), KernelRows(b), kStretchInputs, a.g.weights);
    TrackLanes(st, channel, a.g, kLaneStretch);
    TrackLanes(st, channel, b.g, kLaneStretch);
  }
  FinishGroup(st, channel, receivers, a);
  FinishGroup(st, channel, receivers, b);
}

}  // namespace

void DemodulateReceivers(Modem& st, int channel, const int* receivers, const double* freqs,
                         int n, float* samples, bool lastIsMain) {
  if (!ValidChannel(channel) || n <= 0) return;
  n = std::min(n, kDemodReceivers);
  for (int k = 0; k < n; ++k)
    if (!ValidReceiver(receivers[k])) return;
  if (UsableRate(st.settings.EffectiveRxRate)) {
    FillReceiverOscillators(st, channel, receivers, freqs, n);
    int variants[kEmphasisVariants];
    const int nv = VariantsToRun(st, channel, variants);
    LaneJob jobs[kDemodReceivers * kEmphasisVariants];
    int total = 0;
    for (int k = 0; k < n; ++k)
      for (int j = 0; j < nv; ++j)
        jobs[total++] = {k, variants[j],
                         lastIsMain && k == n - 1 && !(nv > 1 && variants[j] != 0)};
    bool filtered[kDemodReceivers] = {};
    // Shapes the lane kernel does not take run detector by detector.
    const bool grouped = PolyphaseShape(st, channel);
    if (grouped) BandPassInLanes(st, channel, receivers, n, samples, filtered);
    for (int first = 0; first < total; first += kLanes) {
      const int count = std::min(kLanes, total - first);
      const int next = std::min(kLanes, total - first - count);
      if (grouped && count > 4 && next > 4) {
        RunGroupPair(st, channel, receivers, freqs, jobs + first, count, next, samples, filtered);
        first += kLanes;
        continue;
      }
      if (grouped && count >= kFewestLanes)
        RunGroup(st, channel, receivers, freqs, jobs + first, count, samples, filtered);
      else
        RunAlone(st, channel, receivers, freqs, jobs + first, count, samples, filtered);
    }
  }
}

ReceivedBlock DemodulateChannel(Modem& st, int channel, float* samples) {
  if (!ValidChannel(channel)) return {};
  ReceiverFor(st.demod, channel, kModemVelta9600).Receive(st, channel, samples);
  return TakeNewFrames(st, channel);
}

int InterpolationFactor(const Modem& st, int channel) {
  const int f = st.filters.InterpFactor[channel];
  return f >= 1 && f <= 16 ? f : kVeltaInterpFactor;
}

void MixAndLowPass(Modem& st, int channel, int receiver, int variant, double freq) {
  VeltaState& dm = VeltaOf(st, channel);
  TDetector& d = dm.Detector(variant, receiver);
  const FilterBank& fb = st.filters;
  if (DirectLowPass(st, channel)) {
    MixIntoLowPassHistories(st, channel, receiver, variant, freq);
    const int taps = LowPassTaps(st, channel);
    const float* h = fb.RxLowPassCoef[channel].data();
    FilterFirHistory(d.MixSinHist, kDemodBlock, taps, h, d.MixSin);
    FilterFirHistory(d.MixCosHist, kDemodBlock, taps, h, d.MixCos);
    return;
  }
  const TDetector& band = dm.Detector(0, receiver);
  const LocalOscillatorCache& lo = BlockOscillator(st, channel, receiver, d, freq);
  EmphasizeAndMix(variant, band.BandPassOut, kDemodBlock, lo.Sin, lo.Cos, d.EmphPrev1,
                  d.EmphPrev2, d.MixSin, d.MixCos);
  FftFirBlockFilterPair(fb.Fft, fb.RxLowPassSpectrum[channel], d.MixCos, d.MixSin, kDemodBlock,
                        d.MixCos, d.MixSin, d.MixCosHist, d.MixSinHist, st.demod.FftScratch);
}

void Interpolate(Modem& st, int channel, int receiver, int variant) {
  TDetector& d = VeltaOf(st, channel).Detector(variant, receiver);
  const FilterBank& fb = st.filters;
  if (PolyphaseShape(st, channel)) {
    const Polyphase8& w = fb.InterpWeights[channel];
    InterpolatePolyphase8(d.MixSin, kDemodBlock, w, d.InterpSin, d.InterpSinHist);
    InterpolatePolyphase8(d.MixCos, kDemodBlock, w, d.InterpCos, d.InterpCosHist);
    return;
  }
  const int factor = InterpolationFactor(st, channel);
  const float* h = fb.InterpCoef[channel].data();
  const int taps = std::min<int>(fb.InterpTaps[channel], kInterpTaps);
  InterpolateHeld(d.MixSin, kDemodBlock, factor, taps, h, d.InterpSin, d.InterpSinHist);
  InterpolateHeld(d.MixCos, kDemodBlock, factor, taps, h, d.InterpCos, d.InterpCosHist);
}

float TimingCorrection(std::uint32_t peakPos, std::uint8_t symPos, float gain) {
  if (symPos <= 1) return 0.0f;  // no position to measure: no correction
  return CorrectionForRatio(PeakRatio(peakPos, symPos), gain);
}

int DecideBitNearQuarterTurn(float re, float im) {
  const double angle = std::atan2(static_cast<double>(im), static_cast<double>(re));
  return std::fabs(angle) - kHalfPi > 0.0 ? 0 : 1;
}

void DetectSymbols(Modem& st, bool isMain, int channel, int receiver, int variant, int count) {
  VeltaState& dm = VeltaOf(st, channel);
  TDetector& d = dm.Detector(variant, receiver);
  count = std::min<int>(count, static_cast<int>(kInterpCap));
  float* m = dm.Magnitude;
  float* level = dm.Level;
  Magnitudes(d.InterpSin, d.InterpCos, m, count);
  d.AgcLevel = AgcLevels(m, level, count, d.AgcLevel);
  DivideByLevel(m, level, count);
  TrackSymbols(st, isMain, channel, receiver, variant, m, level, count);
  // The branches as the symbol loop saw them, for callers that read them.
  DivideByLevel(d.InterpSin, level, count);
  DivideByLevel(d.InterpCos, level, count);
}

}  // namespace tw
