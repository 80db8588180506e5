#include "modem/afsk_channel.h"

#include <algorithm>
#include <cmath>

#include "modem/ax25_demod_internal.h"
#include "modem/fir_filter.h"

namespace tw {

namespace {

bool ValidChannel(int ch) {
  return IsChannel(ch);
}

// The most pairs of additional receivers a channel runs; AFSK-1200 puts
// the slicers of all of them on one front end.
constexpr int kMostPairs = 8;
static_assert(kAfskMaxSlicers >= 2 * kMostPairs);

// The slicers' lock that counts as a carrier, from the DCD threshold
// (0..100, default 32): noise keeps about a quarter of its crossings on
// time, a signal most of them.
float LockThreshold(const Settings& s) {
  return 0.35f + 0.006f * static_cast<float>(std::min<int>(s.DCDThreshold, 100));
}

AfskReceiverSet::Source SourceOf(const Modem& m, int ch) {
  const Settings& s = m.settings;
  const ModemTypeInfo* type = ModemTypeOf(s.ModemType[ch]);
  AfskReceiverSet::Source src;
  src.modemType = s.ModemType[ch];
  src.rate = s.EffectiveRxRate;
  src.centre = s.RXFreq[ch];
  src.markOffset = type->markOffset;
  src.spaceOffset = type->spaceOffset;
  src.baud = type->bitRate;
  src.bandWidth = s.BPF[ch];
  src.bandTaps = s.BPFTap[ch];
  src.lowCut = s.LPF[ch];
  src.lowTaps = s.LPFTap[ch];
  src.pairs = std::min<int>(s.NRRcvrPairs[ch], kMostPairs);
  src.shift = s.RcvrShift[ch];
  int v[kEmphasisVariants];
  const int n = VariantsToRun(m, ch, v);
  for (int i = 0; i < n; ++i) src.variants[i] = v[i];
  return src;
}

AfskParams ParamsAt(const AfskReceiverSet::Source& src, double centre, int variant) {
  AfskParams p;
  p.inputRate = src.rate;
  p.mark = centre + src.markOffset;
  p.space = centre + src.spaceOffset;
  p.baud = src.baud;
  p.bandWidth = src.bandWidth;
  p.bandTaps = src.bandTaps;
  p.lowCut = src.lowCut;
  p.lowTaps = src.lowTaps;
  p.emphasis = variant;
  return p;
}

// The discriminator's front end beside the tone front end of `p`: its
// low-pass passes both tones' keying, its average spans about 0.6 bits.
AfskParams DiscriminatorParams(AfskParams p) {
  const double spb = p.inputRate / AfskDecimation(p.inputRate, std::max(p.mark, p.space), p.baud) /
                     p.baud;
  p.discriminator = true;
  p.lowCut = 0.5 * std::fabs(p.space - p.mark) + 0.7 * p.lowCut;
  p.smoothing = std::max(1, static_cast<int>(std::lround(0.6 * spb)));
  return p;
}

struct Planned {
  AfskParams params;
  int variant = 0;
  int slicers = 0;
  std::array<AfskSlicerSetup, kAfskMaxSlicers> setup{};
  std::array<int, kAfskMaxSlicers> receiver{};
};

void AddSlicer(Planned& fe, AfskSlicerSetup setup, int receiver) {
  if (fe.slicers == kAfskMaxSlicers) return;
  fe.setup[static_cast<std::size_t>(fe.slicers)] = setup;
  fe.receiver[static_cast<std::size_t>(fe.slicers)] = receiver;
  ++fe.slicers;
}

// The front ends and slicers of the channel's layout.
std::vector<Planned> PlanReceivers(const AfskReceiverSet::Source& src) {
  std::vector<Planned> plan;
  const bool tones1200 = src.modemType == kModemAfsk1200;
  for (int variant : src.variants) {
    if (variant < 0) continue;
    if (tones1200) {
      Planned fe{ParamsAt(src, src.centre, variant), variant};
      AddSlicer(fe, AfskSlicerSetup{}, 0);
      Planned disc;
      for (int k = 1; k <= src.pairs; ++k) {
        AfskSlicerSetup a, b;
        if (k == 1) {
          a.slicing = AfskSlicing::kNormalised;
          AddSlicer(fe, a, 1);
          disc = Planned{DiscriminatorParams(fe.params), variant};
          AddSlicer(disc, AfskSlicerSetup{}, 2);
          continue;
        }
        const auto w = static_cast<float>(std::pow(10.0, 2.0 * (k - 1) / 40.0));
        a.spaceWeight = w;
        b.spaceWeight = 1.0f / w;
        AddSlicer(fe, a, 2 * k - 1);
        AddSlicer(fe, b, 2 * k);
      }
      plan.push_back(fe);
      if (disc.slicers > 0) plan.push_back(disc);
    } else {
      for (int r = 0; r <= 2 * src.pairs; ++r) {
        Planned fe{ParamsAt(src, ReceiverCentre(r, src.pairs, src.shift, src.centre), variant),
                   variant};
        AddSlicer(fe, AfskSlicerSetup{}, r);
        plan.push_back(fe);
      }
    }
  }
  return plan;
}

// Makes the channel's receivers when what they are made from has changed.
// Only a new layout (type, rate, receivers, variants, filter lengths)
// starts them afresh; a new frequency or filter width keeps their state.
void PrepareReceivers(Modem& m, int ch, AfskReceiverSet& set) {
  const AfskReceiverSet::Source src = SourceOf(m, ch);
  if (src == set.source) return;
  const std::vector<Planned> plan = PlanReceivers(src);
  AfskReceiverSet::Source sameLayout = src;
  sameLayout.centre = set.source.centre;
  sameLayout.bandWidth = set.source.bandWidth;
  sameLayout.lowCut = set.source.lowCut;
  const bool keep = sameLayout == set.source && set.frontEnds.size() == plan.size();
  set.source = src;
  set.designs.resize(plan.size());
  set.frontEnds.resize(plan.size());
  set.variant.resize(plan.size());
  set.receiver.resize(plan.size());
  for (std::size_t i = 0; i < plan.size(); ++i) {
    DesignAfsk(plan[i].params, set.designs[i]);
    if (!keep) ResetAfskFrontEnd(set.frontEnds[i], plan[i].setup.data(), plan[i].slicers);
    set.variant[i] = plan[i].variant;
    set.receiver[i] = plan[i].receiver;
  }
}

}  // namespace

bool IsAfskModemType(int modemType) {
  return modemType == kModemAfsk1200 || modemType == kModemAfsk300;
}

ReceivedBlock DemodulateAfskChannel(Modem& m, int ch, float* samples) {
  if (!ValidChannel(ch) || !IsAfskModemType(m.settings.ModemType[ch])) return {};
  ReceiverFor(m.demod, ch, m.settings.ModemType[ch]).Receive(m, ch, samples);
  return TakeNewFrames(m, ch);
}

void AfskReceiver::Receive(Modem& m, int ch, float* samples) {
  if (!ValidChannel(ch) || !IsAfskModemType(m.settings.ModemType[ch])) return;
  PrepareReceivers(m, ch, Set);
  AfskReceiverSet& set = Set;
  CarrierDetect& cd = CollectorOf(m, ch).Carrier;
  StartMainBlock(cd);
  int last = 0;
  for (int v : set.source.variants)
    if (v >= 0) last = v;
  bool locked = false;
  for (std::size_t i = 0; i < set.frontEnds.size(); ++i) {
    AfskFrontEnd& fe = set.frontEnds[i];
    DemodulateAfsk(set.designs[i], fe, samples, kDemodBlock);
    const int variant = set.variant[i];
    for (int k = 0; k < fe.slicerCount; ++k) {
      const AfskSlicer& s = fe.slicers[static_cast<std::size_t>(k)];
      const int receiver = set.receiver[i][static_cast<std::size_t>(k)];
      const bool isMain = receiver == 0 && variant == last;
      if (isMain) locked = AfskSlicerLocked(s, LockThreshold(m.settings));
      ProcessPlainBits(m, isMain, ch, receiver, variant, s.bits.data(), s.margins.data(),
                       s.bitCount);
    }
  }
  // Busy while the main slicer holds a signal (or the flag watcher saw flags).
  cd.DcdCount = locked ? -1 : 1;
}

}  // namespace tw
