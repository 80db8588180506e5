// Descrambler, HDLC deframer with the FX.25 block collector beside it,
// frame check and the per-block frame lists.
#include <algorithm>
#include <cmath>

#include "ax25/ax25.h"
#include "modem/afsk_channel.h"
#include "modem/modem.h"
#include "modem/ax25_demod_internal.h"

namespace tw {

namespace {

// An index below `count` can't reach the largest size_t, so this value never collides with a real
// position.
constexpr std::size_t kNotHeld = static_cast<std::size_t>(-1);

// Where the list's first `count` entries hold the frame, or kNotHeld.
std::size_t FindFrame(const std::vector<Frame>& list, std::size_t count, const Frame& frame) {
  // Bounded by `count` and not by list.size(), because entries past it are leftovers of earlier
  // blocks and would match as false duplicates.
  for (std::size_t i = 0; i < count; ++i)
    if (list[i] == frame) return i;
  return kNotHeld;
}

bool HoldsFrame(const std::vector<Frame>& list, std::size_t count, const Frame& frame) {
  return FindFrame(list, count, frame) != kNotHeld;
}

// Appends to the channel's block list, marking whether only recovery found
// it and, for a frame that came as FX.25, the bytes corrected (else -1).
void AppendFrame(FrameCollector& dm, const Frame& frame, bool recovered, int fx25, float odds) {
  std::vector<Frame>& list = dm.BlockFrames;
  std::size_t& count = dm.BlockCount;
  if (count < list.size())
    list[count].assign(frame.begin(), frame.end());
  else
    list.push_back(frame);
  std::vector<std::uint8_t>& marks = dm.BlockRecovered;
  if (count < marks.size())
    marks[count] = recovered ? 1 : 0;
  else
    marks.push_back(recovered ? 1 : 0);
  std::vector<std::int16_t>& fx = dm.BlockFx25;
  if (count < fx.size())
    fx[count] = static_cast<std::int16_t>(fx25);
  else
    fx.push_back(static_cast<std::int16_t>(fx25));
  std::vector<std::int16_t>& il2p = dm.BlockIl2p;
  if (count < il2p.size())
    il2p[count] = -1;
  else
    il2p.push_back(-1);
  std::vector<float>& wrong = dm.BlockOdds;
  if (count < wrong.size())
    wrong[count] = odds;
  else
    wrong.push_back(odds);
  std::vector<std::uint16_t>& hits = dm.BlockHits;
  if (count < hits.size())
    hits[count] = 1;
  else
    hits.push_back(1);
  ++count;
}

void CountHit(FrameCollector& dm, std::size_t held) {
  std::uint16_t& hits = dm.BlockHits[held];
  if (hits < 0xFFFF) ++hits;
}

// The detectors of an AFSK channel: per emphasis variant the main one and
// two per pair.
int AfskDetectors(const Modem& st, int channel) {
  return (st.settings.PreEmphasisAll[channel] ? kEmphasisVariants : 1) *
         (1 + 2 * std::min<int>(st.settings.NRRcvrPairs[channel], 8));
}

// On an AFSK channel the frames found within one transmission's span are
// copies of one frame: a different one is a copy spoilt on its way (a
// slipped bit, or wrong decisions that passed the check by chance), and
// the same one found again after the previous block is no new frame.
// Keeps the frame most detectors found in the block, none when the channel
// handed one on within the span already. Detectors on one front end make
// the same wrong decisions, so a spoilt copy may have nearly as many as the
// true one: the frame is kept only when it has more than twice as many as
// the other copies together, and nothing is handed on for the span where
// no copy leads so. Where more detectors run, a frame not in the AX.25 form
// is kept only when two of them and a third of them found it: among so many
// candidates the check passes pieces of noise, or of a frame after a false
// flag, now and then, and detectors on one front end find the same piece.
void DropSpoiledCopies(Modem& st, int channel) {
  FrameCollector& dm = CollectorOf(st, channel);
  const std::uint64_t block = ++dm.BlocksTaken;
  const std::uint64_t span = OneTransmissionBlocks(st, channel);
  const std::size_t count = dm.BlockCount;
  if (span == 0 || count == 0) return;
  const bool taken = dm.FramesTakenAt > 0 && block - dm.FramesTakenAt < span;
  // A copy of what the previous block handed on stays in the list (so that
  // the list goes on showing the transmission), and is skipped as ever.
  const std::vector<Frame>& prev = dm.PrevFrames;
  const std::size_t prevCount = dm.PrevCount;
  const std::vector<Frame>& frames = dm.BlockFrames;
  const auto& hits = dm.BlockHits;
  std::size_t best = count;
  long fresh = 0;
  for (std::size_t i = 0; i < count; ++i) {
    if (HoldsFrame(prev, prevCount, frames[i])) continue;
    fresh += hits[i];
    if (best == count || hits[i] > hits[best]) best = i;
  }
  bool keep = best < count && 2L * (fresh - hits[best]) < hits[best];
  const int detectors = AfskDetectors(st, channel);
  if (keep && detectors > 1 && (hits[best] < 2 || 3 * hits[best] < detectors))
    keep = IsWellFormedAx25(frames[best]);
  KeepBlockFrames(dm, [&](std::size_t i) {
    if (HoldsFrame(prev, prevCount, frames[i])) return true;
    return !taken && keep && i == best;
  });
  if (!taken) dm.FramesTakenAt = block;
}

// Length and FCS check alone.
bool PassesFrameCheck(const Modem& st, const Frame& frame) {
  const std::size_t n = frame.size();
  if (n < 2 || n < st.settings.RawPktMinLen) return false;
  const std::uint16_t fcs = ComputeFcs(frame, n - 2);
  const std::uint16_t got = static_cast<std::uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
  return fcs == got;
}

}  // namespace

std::uint64_t OneTransmissionBlocks(const Modem& st, int channel) {
  if (!IsAfskModemType(st.settings.ModemType[channel])) return 0;
  const ModemTypeInfo* type = ModemTypeOf(st.settings.ModemType[channel]);
  const double rate = st.settings.EffectiveRxRate;
  if (type == nullptr || !(rate > 0.0)) return 0;
  const double bitsPerBlock = kDemodBlock * type->bitRate / rate;
  // The shortest AX.25 frame: two addresses, control and FCS.
  const double shortest = 8.0 * std::max<double>(17.0, st.settings.RawPktMinLen);
  return static_cast<std::uint64_t>(std::max(0.0, std::floor(0.5 * shortest / bitsPerBlock)));
}

FrameCollector::FrameCollector() {
  for (auto& variant : Lanes)
    for (DeframerLane& lane : variant) lane.FrameBuf.reserve(kMaxFrameBytes);
}

ChannelReceive::ChannelReceive() : Collector(std::make_unique<FrameCollector>()) {}

ChannelReceive::~ChannelReceive() = default;

FrameCollector& CollectorOf(Modem& st, int channel) {
  return *st.demod.Channel(channel).Collector;
}

const FrameCollector& CollectorOf(const Modem& st, int channel) {
  return *st.demod.Channel(channel).Collector;
}

void StartMainBlock(CarrierDetect& cd) {
  cd.DcdCount = 0;
  if (cd.DcdHold == 0) cd.DcdFlag = 0;
}

void WatchFlags(CarrierDetect& cd, int bit) {
  if (cd.DcdHold > 0) --cd.DcdHold;
  std::uint32_t& reg = cd.FlagReg;
  reg = (reg >> 1) | (static_cast<std::uint32_t>(bit & 1) << 31);
  const std::uint32_t top = reg >> 24;
  const std::uint32_t next = (reg >> 16) & 0xFF;
  const std::uint32_t third = (reg >> 8) & 0xFF;
  const bool twoFlags = top == 0x7E && next == 0x7E;
  const bool flagAfterZeros = top == 0x7E && next == 0 && third == 0;
  const bool zeros = top == 0 && next == 0 && third == 0;
  if (twoFlags || flagAfterZeros || zeros) {
    cd.DcdHold = 48;
    cd.DcdFlag = 1;
  }
}

namespace {

// The deframer over n bits with the registers held in locals. With kRecover
// the raw decisions are kept from each opening flag and a candidate that
// fails its check is held for the retries at the block's end; the frames
// passing their check are the same.
template <bool kRecover, bool kScrambled = true>
void Deframe(Modem& st, bool isMain, int channel, int receiver, int variant,
             const std::uint8_t* bits, const float* margins, int n) {
  FrameCollector& dm = CollectorOf(st, channel);
  DeframerLane& d = dm.Lane(variant, receiver);
  CarrierDetect& cd = dm.Carrier;
  BitTrail* trail = nullptr;
  PendingEnd* pending = nullptr;
  if constexpr (kRecover) {
    trail = &dm.Recovery.Trail(variant, receiver);
    pending = &dm.Recovery.Pending(variant, receiver);
  }
  Fx25Detector& fx = dm.Fx25.Detector(variant, receiver);
  const bool fx25 = st.fx25.Available();
  Il2pDetector& il2p = dm.Il2p.Detector(variant, receiver);
  const bool il2pOn = st.il2p.Available() && dm.Il2p.Receive;
  const bool il2pDifferential = st.settings.ModemType[channel] == kModemVelta9600;
  std::uint32_t scrambler = d.ScramblerReg;
  std::uint8_t hdlc = d.HdlcReg;
  std::uint8_t inFrame = d.InFrame;
  std::uint8_t ones = d.OnesCount;
  std::uint8_t count = d.BitCount;
  std::uint8_t acc = d.ByteAcc;
  for (int i = 0; i < n; ++i) {
    const std::uint32_t b = static_cast<std::uint32_t>(bits[i] & 1);
    scrambler = (scrambler << 1) | (b << 7);
    const std::uint8_t out =
        kScrambled ? static_cast<std::uint8_t>(b ^ ((scrambler >> 24) & 1) ^ ((scrambler >> 19) & 1))
                   : static_cast<std::uint8_t>(b);
    hdlc = static_cast<std::uint8_t>((hdlc >> 1) | (out << 7));
    if (isMain) WatchFlags(cd, out);
    if (il2pOn)
      Il2pReceiveDecision(st, st.il2p, channel, receiver, variant, il2p, b,
                          margins ? margins[i] : 1.0f, il2pDifferential);
    if (fx25) {
      const bool searching = !Fx25Collecting(fx);
      const float margin = margins ? margins[i] : 1.0f;
      if constexpr (kScrambled) KeepRawMargin(fx, margin);
      if (Fx25ReceiveBit(fx.Rx, out, margin))
        FinishFx25Block(st, channel, receiver, variant, fx, margins != nullptr);
      else if (searching && Fx25Collecting(fx))
        StartFx25Block(st, channel, fx, kScrambled);
    }
    const bool sixOnes = (hdlc & 0x7E) == 0x7E;
    if constexpr (kRecover) {
      trail->Recent = (trail->Recent >> 1) | (static_cast<std::uint32_t>(out) << 31);
      if (pending->What != PendingEnd::kNone)
        WatchFrameEnd(st, channel, receiver, variant, *trail, *pending);
      if (trail->SinceSixOnes < kFlagGapCap) ++trail->SinceSixOnes;
    }
    bool closedPassing = false;
    if (inFrame == 1) {
      if constexpr (kRecover) {
        if (trail->Count < kTrailBits) {
          trail->Bits[trail->Count] = static_cast<std::uint8_t>(b);
          trail->Margin[trail->Count] = margins[i];
        }
        ++trail->Count;
      }
      if (sixOnes) {
        inFrame = 0;
        // An AFSK frame of bits that make no whole octets is a broken one
        // (a bit slipped), which passes its check only by chance, and with
        // many detectors that chance comes. (The scrambling modems count
        // whole bytes only, as they were measured.)
        const bool octets = kScrambled || count == kFlagBitsBeforeClose;
        if (octets && Fx25Collecting(fx) && PassesFrameCheck(st, d.FrameBuf) &&
            HoldPlainFrame(fx, d.FrameBuf)) {
          // waits for the block
        } else if constexpr (kRecover) {
          closedPassing = octets && PassesFrameCheck(st, d.FrameBuf);
          if (closedPassing)
            AwaitFrameEnd(st, channel, receiver, variant, *trail, d.FrameBuf);
          else
            AwaitCandidateEnd(st, channel, receiver, variant, *trail, d.FrameBuf);
        } else if (octets) {
          CheckFrame(st, channel, receiver, variant, d.FrameBuf);
        }
      } else if (ones == 5) {
        ones = 0;  // the stuffed zero
      } else {
        ones = out ? static_cast<std::uint8_t>(ones + 1) : 0;
        acc = static_cast<std::uint8_t>((acc >> 1) + (out << 7));
        if (++count == 8) {
          if (d.FrameBuf.size() < kMaxFrameBytes) d.FrameBuf.push_back(acc);
          count = 0;
        }
      }
    }
    if (sixOnes && inFrame == 0) {
      inFrame = 1;
      count = 0;
      ones = 0;
      d.FrameBuf.clear();
      if constexpr (kRecover) {
        trail->StartSure = BoundaryNear(trail->Recent >> 8) || closedPassing ||
                           (!kScrambled && trail->SinceSixOnes <= kPlainFlagGap);
        trail->Scrambled = kScrambled;
        trail->Scrambler = scrambler;
        trail->Hdlc = hdlc;
        trail->Count = 0;
      }
    }
    if constexpr (kRecover) {
      if (sixOnes) trail->SinceSixOnes = 0;
    }
  }
  d.ScramblerReg = scrambler;
  d.HdlcReg = hdlc;
  d.InFrame = inFrame;
  d.OnesCount = ones;
  d.BitCount = count;
  d.ByteAcc = acc;
}

}  // namespace

void ProcessBit(Modem& st, bool isMain, int channel, int receiver, int variant, int bit) {
  const auto b = static_cast<std::uint8_t>(bit & 1);
  Deframe<false>(st, isMain, channel, receiver, variant, &b, nullptr, 1);
}

void ProcessBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                 const std::uint8_t* bits, int n, const float* margins) {
  Deframe<false>(st, isMain, channel, receiver, variant, bits, margins, n);
}

void ProcessBitsRecovering(Modem& st, bool isMain, int channel, int receiver, int variant,
                           const std::uint8_t* bits, const float* margins, int n) {
  Deframe<true>(st, isMain, channel, receiver, variant, bits, margins, n);
}

void ProcessPlainBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                      const std::uint8_t* bits, const float* margins, int n) {
  if (RecoveryOn(st, channel))
    Deframe<true, false>(st, isMain, channel, receiver, variant, bits, margins, n);
  else
    Deframe<false, false>(st, isMain, channel, receiver, variant, bits, margins, n);
}

bool CheckFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                float wrongOdds) {
  if (!PassesFrameCheck(st, frame)) return false;
  FrameCollector& dm = CollectorOf(st, channel);
  const std::size_t held = FindFrame(dm.BlockFrames, dm.BlockCount, frame);
  if (held == kNotHeld) {
    AppendFrame(dm, frame, false, -1, wrongOdds);
  } else {
    dm.BlockRecovered[held] = 0;  // found without recovery after all
    float& odds = dm.BlockOdds[held];
    odds = std::min(odds, wrongOdds);
    CountHit(dm, held);
  }
  if (receiver == 0 && variant >= 0 && variant < kEmphasisVariants)
    st.demod.EmphasisHit[variant] = true;
  return true;
}

bool CollectFx25Frame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected) {
  if (!PassesFrameCheck(st, frame)) return false;
  FrameCollector& dm = CollectorOf(st, channel);
  const std::size_t held = FindFrame(dm.BlockFrames, dm.BlockCount, frame);
  if (held == kNotHeld) {
    AppendFrame(dm, frame, false, corrected, 0.0f);
  } else {
    // Found plain in this block too: it came as FX.25 all the same.
    CountHit(dm, held);
    dm.BlockRecovered[held] = 0;
    dm.BlockOdds[held] = 0.0f;
    std::int16_t& fx = dm.BlockFx25[held];
    if (fx < 0 || corrected < fx) fx = static_cast<std::int16_t>(corrected);
  }
  if (receiver == 0 && variant >= 0 && variant < kEmphasisVariants)
    st.demod.EmphasisHit[variant] = true;
  return true;
}

bool CollectIl2pFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected, bool crc, float wrongOdds) {
  if (frame.size() < 2 || frame.size() < st.settings.RawPktMinLen) return false;
  FrameCollector& dm = CollectorOf(st, channel);
  std::size_t held = FindFrame(dm.BlockFrames, dm.BlockCount, frame);
  if (held == kNotHeld) {
    AppendFrame(dm, frame, false, -1, wrongOdds);
    held = dm.BlockCount - 1;
  } else {
    dm.BlockRecovered[held] = 0;
    float& odds = dm.BlockOdds[held];
    odds = std::min(odds, wrongOdds);
  }
  // The surest copy names it: with the CRC, then the fewest bytes corrected.
  const auto mark = static_cast<std::int16_t>(2 * std::min(corrected, 16000) + (crc ? 1 : 0));
  std::int16_t& il2p = dm.BlockIl2p[held];
  if (il2p < 0 || (crc && (il2p & 1) == 0) || ((il2p & 1) == (crc ? 1 : 0) && mark < il2p))
    il2p = mark;
  if (receiver == 0 && variant >= 0 && variant < kEmphasisVariants)
    st.demod.EmphasisHit[variant] = true;
  return true;
}

void CollectRecoveredFrame(Modem& st, int channel, const Frame& frame, float odds) {
  FrameCollector& dm = CollectorOf(st, channel);
  if (FindFrame(dm.BlockFrames, dm.BlockCount, frame) == kNotHeld)
    AppendFrame(dm, frame, true, -1, odds);
}

namespace {

// Bits per second of the channel's modem on the air.
double BitRate(const Modem& st, int channel) {
  const ModemTypeInfo* type = ModemTypeOf(st.settings.ModemType[static_cast<std::size_t>(channel)]);
  return type ? type->bitRate : 0.0;
}

}  // namespace

ReceivedBlock TakeNewFrames(Modem& st, int channel) {
  FrameCollector& dm = CollectorOf(st, channel);
  DropUntrustedFrames(st, channel);
  RecoverHeldCandidates(st, channel);
  DropSpoiledCopies(st, channel);
  // Three marks at most: short enough to live in the string without allocating.
  std::string marks;
  if (st.settings.PreEmphasisAll[channel]) {
    for (int v = 0; v < kEmphasisVariants; ++v) {
      marks += st.demod.EmphasisHit[v] ? '+' : '-';
      st.demod.EmphasisHit[v] = false;
    }
  }
  std::vector<Frame>& block = dm.BlockFrames;
  std::vector<DeliveredFrame>& fresh = dm.NewFrames;
  const std::size_t count = dm.BlockCount;
  std::size_t taken = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const Frame& frame = block[i];
    if (HoldsFrame(dm.PrevFrames, dm.PrevCount, frame)) continue;
    const bool recovered = dm.BlockRecovered[i] != 0;
    const int fx25 = dm.BlockFx25[i];
    ++dm.FramesDelivered;
    if (recovered) ++dm.FramesRecovered;
    if (fx25 >= 0) ++dm.FramesFx25;
    const int il2p = dm.BlockIl2p[i];
    if (il2p >= 0) ++dm.FramesIl2p;
    if (taken == fresh.size()) fresh.emplace_back();
    DeliveredFrame& out = fresh[taken++];
    out.channel = channel;
    out.frame.assign(frame.begin(), frame.end());
    out.tag = marks;
    if (fx25 >= 0) {
      if (!out.tag.empty()) out.tag += ' ';
      out.tag += Fx25TagText(fx25);
    }
    if (il2p >= 0) {
      if (!out.tag.empty()) out.tag += ' ';
      out.tag += Il2pTagText(il2p >> 1, (il2p & 1) != 0);
    }
    out.il2p = il2p >= 0;
    out.il2pCrc = il2p >= 0 && (il2p & 1) != 0;
    out.il2pCorrected = il2p >= 0 ? il2p >> 1 : 0;
    out.recovered = recovered;
    out.wrongOdds = dm.BlockOdds[i];
    out.fx25 = fx25 >= 0;
    out.fx25Corrected = fx25 >= 0 ? fx25 : 0;
    out.level = LevelOverBlocks(
        dm.InputLevel,
        FrameBlocks(frame.size(), BitRate(st, channel), st.settings.EffectiveRxRate, kDemodBlock));
    if (st.fx25.Available()) RememberDelivered(dm.Fx25, frame);
  }
  ++dm.Fx25.BlockNumber;
  // The block list becomes the previous-block list; the old previous list's
  // entries are reused for the next block.
  std::swap(dm.PrevFrames, dm.BlockFrames);
  dm.PrevCount = count;
  dm.BlockCount = 0;
  return {fresh.data(), taken, CarrierBusy(dm.Carrier)};
}

bool CarrierBusy(const CarrierDetect& cd) {
  return cd.DcdCount <= 0 || cd.DcdFlag != 0;
}

bool CarrierBusy(const DemodState& dm, int channel) {
  return IsChannel(channel) && CarrierBusy(dm.Channel(channel).Collector->Carrier);
}

}  // namespace tw
