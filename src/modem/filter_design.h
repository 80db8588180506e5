// Filter design for the modem: every channel's FIR coefficient sets, designed
// from the settings at start-up and whenever a dialog or the receive frequency
// changes them. The block routine that applies them is in fir_filter.h.
#pragma once

#include <array>
#include <cstdint>

#include "base/channels.h"
#include "modem/fft_fir.h"
#include "modem/fir_filter.h"

namespace tw {

struct Modem;
struct Settings;

// Per-channel tables are indexed by channel 1..4 (PerChannel).
// Receivers of a channel: the main receiver 0 plus up to 8 pairs.
inline constexpr int kMaxReceivers = 17;
// Capacity of every coefficient set; only the first `taps` entries are meaningful.
inline constexpr int kMaxFilterTaps = 2048;
// Fixed tap counts of the sets without a setting.
inline constexpr std::uint16_t kTxBandPassTaps = 256;
inline constexpr std::uint16_t kInterpTaps = 16;
// Receive interpolation factor of the VELTA-9600 modem.
inline constexpr std::uint16_t kVeltaInterpFactor = 8;

using FilterCoefs = std::array<float, kMaxFilterTaps>;

// Coefficients of every channel's filters. All storage is fixed-size and lives
// as long as the station; a redesign overwrites a set in place, so filter
// histories held elsewhere carry on into the new set from the next block.
// The receive sets' spectra are made by the same design calls: code that
// writes coefficients directly must make the spectrum again (a spectrum
// made for another tap count is never used).
struct FilterBank {
  // Receive band-pass of each receiver 0..16 of a channel (first stage of the
  // demodulator); shared by all three pre-emphasis variants of that receiver.
  PerChannel<std::array<FilterCoefs, kMaxReceivers>> RxBandPassCoef{};
  // Tap count RxBandPassCoef of the channel was designed with (BPFTap at the time).
  PerChannel<std::uint16_t> RxBandPassTaps{};
  // Number of receivers designed in RxBandPassCoef of the channel (2 * NRRcvrPairs + 1).
  PerChannel<std::uint16_t> RxBandPassCount{};
  // Each designed band-pass's spectrum for 512-sample blocks, made with it
  // (the FFT path of the receive chain); none when too long for the FFT.
  PerChannel<std::array<FirSpectrum, kMaxReceivers>> RxBandPassSpectrum{};

  // Transmit band-pass, the modulator's last stage, at the transmit rate.
  PerChannel<FilterCoefs> TxBandPassCoef{};
  // Its tap count: always kTxBandPassTaps once designed.
  PerChannel<std::uint16_t> TxBandPassTaps{};

  // Receive low-pass applied to both mixer branches.
  PerChannel<FilterCoefs> RxLowPassCoef{};
  // Tap count RxLowPassCoef of the channel was designed with (LPFTap at the time).
  PerChannel<std::uint16_t> RxLowPassTaps{};
  // RxLowPassCoef's spectrum for 512-sample blocks, made with it.
  PerChannel<FirSpectrum> RxLowPassSpectrum{};
  // Twiddle factors the spectra are made and applied with.
  FftPlan Fft;

  // Low-pass that smooths the sample-repeated branches after interpolation.
  PerChannel<std::array<float, kInterpTaps>> InterpCoef{};
  // Its tap count: always kInterpTaps once designed.
  PerChannel<std::uint16_t> InterpTaps{};
  // InterpCoef in polyphase form, made with it.
  PerChannel<Polyphase8> InterpWeights{};
  // Receive interpolation factor (each low-passed sample is repeated this often).
  PerChannel<std::uint16_t> InterpFactor{};
};

// Centre frequency of receiver 0..2P of a channel with P pairs `shift` Hz
// apart: receiver 0 at `centre`, 1..P stepping upwards, P+1..2P downwards.
// The band-passes and the receive chain's mixers both listen there.
double ReceiverCentre(int receiver, int pairs, double shift, double centre);

// Designs RxBandPassCoef for every receiver of the channel: receiver 0 at
// `centre`, receivers 1..P at centre + k * RcvrShift, P+1..2P at
// centre - (k - P) * RcvrShift, each `width` Hz wide at EffectiveRxRate with
// BPFTap taps; edges are clamped to [1 Hz, rate / 2]. Makes their spectra.
void MakeRxBandPasses(Modem& st, int channel, double width, double centre);
// Designs TxBandPassCoef (256 taps) around `centre` at EffectiveTxRate.
void MakeTxBandPass(Modem& st, int channel, double width, double centre);
// Designs RxLowPassCoef with LPFTap taps and cut-off `width` at
// EffectiveRxRate, and its spectrum.
void MakeRxLowPass(Modem& st, int channel, double width);
// Sets InterpFactor to 8 and designs the 16-tap InterpCoef (cut-off rate / 16).
void MakeInterpolator(Modem& st, int channel);
// The channel's transmit values that follow from its receive settings (the
// modem's width and rate, the receive frequency within its limits, the
// transmit frequency), then all its filters from the settings, and the
// receiver of its modem type.
void DeriveChannelAndDesignFilters(Settings& s, Modem& st, int channel);
// Changes the channel to modem type `type` (a type this build has) with the
// type's preset and default frequency, and designs its filters again;
// nothing when the channel already runs it.
void UseModemType(Settings& s, Modem& st, int channel, std::int32_t type);

}  // namespace tw
