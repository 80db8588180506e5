#include "modem/fsk9600.h"

#include <algorithm>
#include <cmath>

#include "modem/ax25_demod_internal.h"
#include "modem/fsk9600_mod.h"
#include "modem/modem.h"

namespace tw {

namespace {

bool ValidChannel(int ch) { return IsChannel(ch); }

// The symbol clock takes at most one decision per sample: below twice the
// symbol rate the receiver has nothing to work with.
constexpr double kLeastRate = 2.0 * kFskBaud;

}  // namespace

FskSlicer FskSlicerFor(int receiver, int pairs, double rate, std::uint16_t dcdThreshold) {
  FskSlicer sl;
  sl.step = rate >= kLeastRate ? static_cast<float>(kFskBaud / rate) : 0.0f;
  const int k = receiver <= pairs ? receiver : -(receiver - pairs);
  sl.offset = static_cast<float>(k) * kFskSlicerSpacing;
  // The threshold slider's scale as for VELTA-9600, whose timing spread is
  // counted in fortieths of a symbol.
  sl.dcdThreshold = static_cast<float>(dcdThreshold * 0.11111 / 40.0);
  return sl;
}

ReceivedBlock DemodulateFsk9600(Modem& m, int channel, float* samples) {
  if (!ValidChannel(channel)) return {};
  ReceiverFor(m.demod, channel, kModemFsk9600).Receive(m, channel, samples);
  return TakeNewFrames(m, channel);
}

void Fsk9600Receiver::Receive(Modem& m, int channel, float* samples) {
  if (!ValidChannel(channel)) return;
  const auto ch = static_cast<std::size_t>(channel);
  const Settings& s = m.settings;
  CarrierDetect& cd = CollectorOf(m, channel).Carrier;
  FskChannelRx& c = Rx;
  const int taps = std::clamp<int>(m.filters.RxLowPassTaps[ch], 1, kFskMaxTaps);
  FskLowPass(samples, kFskBlock, taps, m.filters.RxLowPassCoef[ch].data(), c.filtered.data(),
             c.hist.data());
  StartMainBlock(cd);
  const int pairs = std::min<int>(s.NRRcvrPairs[ch], 8);
  const bool recovering = RecoveryOn(m, channel);
  // The additional receivers first, the main receiver last, as for VELTA-9600.
  for (int k = 1; k <= 2 * pairs + 1; ++k) {
    const int r = k == 2 * pairs + 1 ? 0 : k;
    const bool isMain = r == 0;
    const FskSlicer sl = FskSlicerFor(r, pairs, s.EffectiveRxRate, s.DCDThreshold);
    if (sl.step <= 0.0f) break;
    const FskRun run = SliceFsk(sl, c.rx[static_cast<std::size_t>(r)], c.filtered.data(),
                                kFskBlock, c.bits.data(), c.margins.data());
    if (isMain) cd.DcdCount += run.noCarrierVotes;
    // Only the main receiver retries: every retry risks a false match, and
    // the pairs would multiply the candidates without finding many more.
    if (recovering && isMain)
      ProcessBitsRecovering(m, isMain, channel, r, 0, c.bits.data(), c.margins.data(), run.bits);
    else
      ProcessBits(m, isMain, channel, r, 0, c.bits.data(), run.bits, c.margins.data());
  }
}

}  // namespace tw
