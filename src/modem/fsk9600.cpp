#include "modem/fsk9600.h"

#include <algorithm>
#include <cmath>

#include "modem/ax25_demod_internal.h"
#include "modem/modem.h"

namespace tw {

namespace {

bool ValidChannel(int ch) {
  return IsRxChannel(ch) && ch < kModChannelSlots;
}

// The symbol clock takes at most one decision per sample: below twice the
// symbol rate the receiver has nothing to work with.
constexpr double kLeastRate = 2.0 * kFskBaud;

// Symbols a transmission goes on after its tail so that the last tail
// symbol leaves the pulse shaper whole.
constexpr std::uint16_t kFlushSymbols = FskPulseTable::kSpan / 2 + 1;

int FlagBit(std::uint32_t index) { return (0x7E >> (index % 8)) & 1; }

// The next bit of a transmission: TxDelay flags, the frames with their
// flags, TxTail flags, then flags while the shaper empties.
int NextFskBit(Modem& m, int ch, TxFrameSource next) {
  ModState& md = m.mod;
  const Settings& s = m.settings;
  if (md.TxStage[ch] == kTxStart) {
    md.TxDelayCount[ch] = 0;
    md.TxStage[ch] = kTxDelayStage;
  }
  if (md.TxStage[ch] == kTxDelayStage) {
    if (md.TxDelayCount[ch] < FskFlagBits(s.TxDelay[ch])) return FlagBit(md.TxDelayCount[ch]++);
    md.TxStage[ch] = kTxFrames;
  }
  if (md.TxStage[ch] == kTxFrames) return NextFrameBit(m, ch, next);
  if (md.TxStage[ch] == kTxTailStage) {
    if (md.TxTailCount[ch] < FskFlagBits(s.TxTail[ch])) return FlagBit(md.TxTailCount[ch]++);
    md.TxStage[ch] = kTxFlush;
    md.TxFlushCount[ch] = 0;
  }
  if (md.TxStage[ch] == kTxFlush && ++md.TxFlushCount[ch] >= kFlushSymbols) {
    md.TxStage[ch] = kTxDone;
    md.TxFlushCount[ch] = 0;
  }
  return FlagBit(md.TxFlushCount[ch]);
}

}  // namespace

std::uint32_t FskFlagBits(std::uint16_t ms) {
  const double bits = kFskBaud * static_cast<double>(ms) / 1000.0;
  const auto flags = static_cast<std::uint32_t>(std::ceil(bits / 8.0));
  return 8 * std::max<std::uint32_t>(flags, 1);
}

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

namespace {

// A line bit (IL2P) is the level itself: the scrambler's input is the one
// that gives it, so the scrambler stays in step.
int SendLevel(std::uint32_t& scrambler, int& sign, int want) {
  std::uint32_t trial = scrambler;
  int trialSign = sign;
  if (ScrambleNrzi(trial, trialSign, 1) == want) {
    scrambler = trial;
    sign = trialSign;
    return want;
  }
  return ScrambleNrzi(scrambler, sign, 0);
}

}  // namespace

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

void ModulateFsk9600(Modem& m, int channel, float* out, int count, TxFrameSource next) {
  if (!ValidChannel(channel)) {
    std::fill(out, out + std::max(count, 0), 0.0f);
    return;
  }
  const auto ch = static_cast<std::size_t>(channel);
  ModState& md = m.mod;
  FskShaper& sh = md.FskShapers[ch];
  if (md.TxStage[ch] == kTxStart) StartFskShaper(sh, m.settings.EffectiveTxRate);
  int sign = md.TxSign[ch] < 0 ? -1 : 1;
  auto level = [&] {
    md.TxLineBit[ch] = 0;
    const int bit = NextFskBit(m, channel, next);
    if (md.TxLineBit[ch]) return SendLevel(md.TxScrambler[ch], sign, bit ? 1 : -1);
    return ScrambleNrzi(md.TxScrambler[ch], sign, bit);
  };
  for (int i = 0; i < count; ++i) out[i] = NextFskSample(sh, md.FskPulses, level);
  md.TxSign[ch] = static_cast<std::int8_t>(sign);
}

}  // namespace tw
