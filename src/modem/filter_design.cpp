/*
 * Turns one channel's settings into the coefficient sets its receive and transmit filters run
 * with, overwriting them in place in the station's filter bank. Band edges and tap counts are
 * limited first, then the taps are computed, and for the receive filters a spectrum follows from
 * the finished taps. DeriveChannelAndDesignFilters runs the whole sequence after settling the
 * frequencies, and UseModemType enters it when the modem type changes. An invalid channel leaves
 * the filter bank untouched.
 */
#include "modem/filter_design.h"

#include <algorithm>
#include <cmath>

#include "modem/ax25_demod.h"
#include "modem/modem.h"

namespace tw {

namespace {

bool IsFilterChannel(int channel) {
  return IsChannel(channel);
}

// Tap counts beyond the coefficient capacity are cut to it.
std::uint16_t CappedTaps(std::uint16_t taps) {
  // The designs write T floats into a fixed array and the tail fill starts at T, so a setting of
  // 3000 must become 2048 here.
  return static_cast<std::uint16_t>(std::min<int>(taps, kMaxFilterTaps));
}

struct Band {
  double low, high;
};

// Band edges around `centre`, each kept within [1 Hz, rate / 2] (the floor
// first, so a rate below 2 Hz still ends at rate / 2).
Band ClampedBand(double centre, double width, double rate) {
  // A centre of 300 Hz and a width of 1000 Hz give -200 to 800, which ends as 1 to 800.
  Band b{centre - width / 2.0, centre + width / 2.0};
  b.low = std::max(b.low, 1.0);
  b.high = std::max(b.high, 1.0);
  b.low = std::min(b.low, rate / 2.0);
  b.high = std::min(b.high, rate / 2.0);
  return b;
}

// Band-pass of T taps into `coefs`, the unused tail zeroed so a set never
// carries taps of an earlier, longer design.
void DesignBandPass(FilterCoefs& coefs, std::uint16_t T, Band band, double rate) {
  MakeBandPass(T, coefs.data(), band.low, band.high, rate);
  std::fill(coefs.begin() + T, coefs.end(), 0.0f);
}

}  // namespace

// With 2 pairs, a shift of 30 and a centre of 1700, receivers 0 to 4 sit at 1700, 1730, 1760, 1670
// and 1640.
double ReceiverCentre(int receiver, int pairs, double shift, double centre) {
  if (receiver <= 0) return centre;
  if (receiver <= pairs) return centre + receiver * shift;
  return centre - (receiver - pairs) * shift;
}

void MakeRxBandPasses(Modem& st, int channel, double width, double centre) {
  if (!IsFilterChannel(channel)) return;
  const Settings& s = st.settings;
  FilterBank& fb = st.filters;
  // At most 8 pairs, so the last index, 2 * 8, still fits the 17 receiver slots.
  const int pairs = std::min<int>(s.NRRcvrPairs[channel], (kMaxReceivers - 1) / 2);
  const double shift = s.RcvrShift[channel];
  const std::uint16_t T = CappedTaps(s.BPFTap[channel]);
  const double rate = s.EffectiveRxRate;
  for (int k = 0; k <= 2 * pairs; ++k) {
    const Band band = ClampedBand(ReceiverCentre(k, pairs, shift, centre), width, rate);
    DesignBandPass(fb.RxBandPassCoef[channel][k], T, band, rate);
    // The spectrum is taken from the finished taps, so it has to follow the design. With blocks of
    // 512, more than 1537 taps exceed the largest transform and leave it empty.
    MakeFirSpectrum(fb.Fft, fb.RxBandPassCoef[channel][k].data(), T, kDemodBlock,
                    fb.RxBandPassSpectrum[channel][k], st.demod.FftScratch);
  }
  fb.RxBandPassTaps[channel] = T;
  fb.RxBandPassCount[channel] = static_cast<std::uint16_t>(2 * pairs + 1);
}

void MakeTxBandPass(Modem& st, int channel, double width, double centre) {
  if (!IsFilterChannel(channel)) return;
  const double rate = st.settings.EffectiveTxRate;
  DesignBandPass(st.filters.TxBandPassCoef[channel], kTxBandPassTaps,
                 ClampedBand(centre, width, rate), rate);
  st.filters.TxBandPassTaps[channel] = kTxBandPassTaps;
}

void MakeRxLowPass(Modem& st, int channel, double width) {
  if (!IsFilterChannel(channel)) return;
  const std::uint16_t T = CappedTaps(st.settings.LPFTap[channel]);
  FilterCoefs& coefs = st.filters.RxLowPassCoef[channel];
  // The width is the cut-off itself here, not halved around a centre as in the band-passes.
  MakeLowPass(T, coefs.data(), width, st.settings.EffectiveRxRate);
  std::fill(coefs.begin() + T, coefs.end(), 0.0f);
  st.filters.RxLowPassTaps[channel] = T;
  MakeFirSpectrum(st.filters.Fft, coefs.data(), T, kDemodBlock,
                  st.filters.RxLowPassSpectrum[channel], st.demod.FftScratch);
}

void MakeInterpolator(Modem& st, int channel) {
  if (!IsFilterChannel(channel)) return;
  const double rate = st.settings.EffectiveRxRate;
  FilterBank& fb = st.filters;
  fb.InterpFactor[channel] = kVeltaInterpFactor;
  // Only the ratio of cut-off to rate shapes the taps: run on samples repeated 8 times, a
  // sixteenth of the rate becomes half the original rate.
  MakeLowPass(kInterpTaps, fb.InterpCoef[channel].data(), std::nearbyint(rate / 16.0), rate);
  fb.InterpTaps[channel] = kInterpTaps;
  fb.InterpWeights[channel] = PolyphaseWeights(fb.InterpCoef[channel].data());
}

// Widths and frequencies come from s, but tap counts, pairs and rates are read from st.settings,
// so the two must agree.
void DeriveChannelAndDesignFilters(Settings& s, Modem& st, int ch) {
  s.TxModemWidth[ch] = s.ModemWidth[ch];
  s.TxModemRate[ch] = s.ModemRate[ch];
  ClampRxFreq(s, ch);
  s.TxFreq[ch] = s.RXFreq[ch];
  MakeRxBandPasses(st, ch, s.BPF[ch], s.RXFreq[ch]);
  MakeTxBandPass(st, ch, s.TXBPF[ch], s.TxFreq[ch]);
  MakeRxLowPass(st, ch, s.LPF[ch]);
  MakeInterpolator(st, ch);
  // The receiver of the channel's type is made here, with the settings, and
  // not by the block that first needs it.
  ReceiverFor(st.demod, ch, s.ModemType[ch]);
}

void UseModemType(Settings& s, Modem& st, int ch, std::int32_t type) {
  const ModemTypeInfo* info = ModemTypeOf(type);
  // Returning before any write keeps the channel's adjusted settings when its type is unknown or
  // unchanged.
  if (!info || s.ModemType[ch] == type) return;
  s.RXFreq[ch] = info->defaultFreq;
  s.Default[ch] = true;
  ApplyModemPreset(s, ch, type);
  CorrectModemSettings(s, ch);
  DeriveChannelAndDesignFilters(s, st, ch);
}

}  // namespace tw
