// FX.25 receive in the shared bit path: block start and end, the plain
// frames that wait for a block, and the frames the channel handed on lately.
#include "modem/ax25_demod_fx25.h"

#include "modem/ax25_demod_internal.h"
#include "modem/modem.h"

namespace tw {

namespace {

constexpr std::size_t kFx25Slots = std::size_t{kEmphasisVariants} * kDemodReceivers;

// Whether the channel handed on the frame in block `since` or later.
bool DeliveredSince(const RecentFrames& recent, const Frame& frame, std::uint64_t since) {
  for (std::size_t i = 0; i < recent.used; ++i)
    if (recent.block[i] >= since && recent.frame[i] == frame) return true;
  return false;
}

}  // namespace

Fx25Store::Fx25Store() : Detectors(kFx25Slots) {
  for (Fx25Detector& d : Detectors) d.Held.reserve(kFx25FullBlock);
  Decoded.frame.reserve(kFx25FullBlock);
  for (Frame& f : Recent.frame) f.reserve(kFx25FullBlock);
}

Fx25Detector& Fx25Store::Detector(int variant, int receiver) {
  return Detectors[static_cast<std::size_t>(variant) * kDemodReceivers +
                   static_cast<std::size_t>(receiver)];
}

void StartFx25Block(Modem& st, int channel, Fx25Detector& fd, bool scrambled) {
  fd.TagBlock = CollectorOf(st, channel).Fx25.BlockNumber;
  fd.Holding = false;
  fd.Rx.Scrambled = scrambled;
  if (scrambled)
    for (int i = 0; i < kFx25Lead; ++i)
      fd.Rx.Raw[static_cast<std::size_t>(i)] = fd.RawMargin[(fd.RawAt - kFx25Lead + i) & 31];
}

bool HoldPlainFrame(Fx25Detector& fd, const Frame& frame) {
  // Longer than any block's data part: not the block's frame.
  if (fd.Holding || frame.size() > kFx25FullBlock) return false;
  fd.Held.assign(frame.begin(), frame.end());
  fd.Holding = true;
  return true;
}

void FinishFx25Block(Modem& st, int channel, int receiver, int variant, Fx25Detector& fd,
                     bool margins) {
  Fx25Store& fx = CollectorOf(st, channel).Fx25;
  Fx25DecodeOptions options = fx.Options;
  options.Erasures = options.Erasures && margins;
  const bool decoded = DecodeFx25Block(st.fx25, fd.Rx, options, fx.Work, fx.Decoded);
  ++(decoded ? fx.BlocksDecoded : fx.BlocksFailed);
  // The block's data sat in one stretch of the channel's blocks: a frame
  // another detector handed on since the one before the tag came is this
  // frame's plain copy.
  const std::uint64_t since = fd.TagBlock > 0 ? fd.TagBlock - 1 : 0;
  const bool copy = decoded && DeliveredSince(fx.Recent, fx.Decoded.frame, since);
  const bool collected =
      decoded && !copy &&
      CollectFx25Frame(st, channel, receiver, variant, fx.Decoded.frame, fx.Decoded.Corrected);
  if (fd.Holding && !((collected || copy) && fd.Held == fx.Decoded.frame) &&
      !DeliveredSince(fx.Recent, fd.Held, since))
    CheckFrame(st, channel, receiver, variant, fd.Held);
  fd.Holding = false;
  fd.Rx.Code = -1;  // frames closing from here on are plain ones again
}

void ReleaseHeldFrames(Modem& st, int channel) {
  Fx25Store& fx = CollectorOf(st, channel).Fx25;
  for (int v = 0; v < kEmphasisVariants; ++v)
    for (int r = 0; r < kDemodReceivers; ++r) {
      Fx25Detector& fd = fx.Detector(v, r);
      const std::uint64_t since = fd.TagBlock > 0 ? fd.TagBlock - 1 : 0;
      if (fd.Holding && !DeliveredSince(fx.Recent, fd.Held, since))
        CheckFrame(st, channel, r, v, fd.Held);
      fd.Holding = false;
      fd.Rx = Fx25Receiver{};
    }
}

void RememberDelivered(Fx25Store& fx, const Frame& frame) {
  RecentFrames& r = fx.Recent;
  r.frame[r.next].assign(frame.begin(), frame.end());
  r.block[r.next] = fx.BlockNumber;
  r.next = (r.next + 1) % RecentFrames::kSlots;
  if (r.used < RecentFrames::kSlots) ++r.used;
}

std::string Fx25TagText(int corrected) {
  if (corrected == 0) return "FX.25";
  return "FX.25, " + std::to_string(corrected) + (corrected == 1 ? " byte" : " bytes") +
         " corrected";
}

}  // namespace tw
