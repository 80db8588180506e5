// One channel's frame collector. Every receiver and variant of the channel
// feeds it bit decisions with their margins; it descrambles where the modem
// type asks, watches for flags (carrier detect), deframes and checks
// frames, decodes FX.25 blocks and IL2P packets beside the HDLC deframer,
// retries failed frames (bit recovery, within its bound on the odds of a
// wrong frame) and collects the block's frames without duplicates across
// receivers and variants. At the block's end TakeNewFrames hands on those
// the previous block did not hold.
//
// A detector is named by (variant, receiver): each has its own deframer
// lane, FX.25 collector, IL2P receiver and recovery trail here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "modem/ax25_demod_fx25.h"
#include "modem/ax25_demod_il2p.h"
#include "modem/ax25_demod_recovery.h"
#include "modem/demod_block.h"
#include "modem/level_meter.h"
#include "modem/received_frame.h"

namespace tw {

struct Modem;


// The descrambler and HDLC deframer of one detector.
struct DeframerLane {
  std::uint32_t ScramblerReg = 0;
  std::uint8_t HdlcReg = 0;
  std::uint8_t ByteAcc = 0;
  std::uint8_t OnesCount = 0;
  std::uint8_t BitCount = 0;
  std::uint8_t InFrame = 0;
  Frame FrameBuf;  // capacity kMaxFrameBytes reserved at construction
};

// A channel's carrier detect: the main receiver's votes of the block
// (DcdCount, with the timing spread VELTA-9600 votes by) and the flag
// watcher over its data bits.
struct CarrierDetect {
  float TimingMean = 0.0f;
  float TimingDev = 0.0f;
  std::int32_t DcdCount = 0;
  std::uint8_t DcdHold = 0;
  std::uint32_t FlagReg = 0;
  std::uint8_t DcdFlag = 0;
};

struct FrameCollector {
  FrameCollector();
  FrameCollector(const FrameCollector&) = delete;
  FrameCollector& operator=(const FrameCollector&) = delete;

  DeframerLane& Lane(int variant, int receiver) {
    return Lanes[static_cast<std::size_t>(variant)][static_cast<std::size_t>(receiver)];
  }

  std::array<std::array<DeframerLane, kDemodReceivers>, kEmphasisVariants> Lanes;
  CarrierDetect Carrier;

  // Frames accepted in the current block and in the previous one: the
  // first BlockCount (PrevCount) entries are meaningful; the entries keep
  // their capacity so a busy channel stops allocating.
  std::vector<Frame> BlockFrames;
  std::size_t BlockCount = 0;
  std::vector<Frame> PrevFrames;
  std::size_t PrevCount = 0;
  // Per entry of the block list: 1 while only bit recovery has found it.
  std::vector<std::uint8_t> BlockRecovered;
  // Per entry of the block list: the bytes corrected when it came as FX.25, else -1.
  std::vector<std::int16_t> BlockFx25;
  // Per entry of the block list: -1, or when it came as IL2P twice the
  // bytes corrected, plus 1 with the trailing CRC.
  std::vector<std::int16_t> BlockIl2p;
  // Per entry of the block list: the odds that it is not the frame sent,
  // from the kept decisions of the surest detector that found it (0 where
  // no decisions are kept, and for FX.25).
  std::vector<float> BlockOdds;
  // Per entry of the block list: how many detectors found it.
  std::vector<std::uint16_t> BlockHits;
  // Blocks taken so far, and the last of them that handed on a frame (0
  // for none yet).
  std::uint64_t BlocksTaken = 0;
  std::uint64_t FramesTakenAt = 0;

  // Raw decisions kept for bit recovery.
  RecoveryStore Recovery;
  // The detectors' FX.25 block collectors.
  Fx25Store Fx25;
  // The detectors' IL2P receivers.
  Il2pStore Il2p;

  // The input's level, block by block (the level of the frames handed on).
  LevelMeter InputLevel{};

  // Frames handed on since the program started; of those, the frames only
  // bit recovery found, and those that came as FX.25 and as IL2P.
  std::uint64_t FramesDelivered = 0;
  std::uint64_t FramesRecovered = 0;
  std::uint64_t FramesFx25 = 0;
  std::uint64_t FramesIl2p = 0;
  // The block's new frames as TakeNewFrames hands them on; the entries keep
  // their capacity.
  std::vector<DeliveredFrame> NewFrames;
};

// The collector of the channel the modem works on.
FrameCollector& CollectorOf(Modem& st, int channel);
const FrameCollector& CollectorOf(const Modem& st, int channel);

// Resets the block's carrier-detect count (and the flag once its hold has
// run out): the main receiver's votes of the block start from here.
void StartMainBlock(CarrierDetect& cd);
// The carrier-detect flag watcher for one descrambled bit of the main detector.
void WatchFlags(CarrierDetect& cd, int bit);
// Whether the carrier detect holds the channel busy.
bool CarrierBusy(const CarrierDetect& cd);

// The bit pipeline for one decided bit: descrambler, flag watcher (isMain), deframer.
void ProcessBit(Modem& st, bool isMain, int channel, int receiver, int variant, int bit);
// ProcessBit for n bits in turn. With the decisions' margins, FX.25 blocks
// are also decoded with the least sure bytes erased.
void ProcessBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                 const std::uint8_t* bits, int n, const float* margins = nullptr);
// ProcessBits for a channel with bit recovery: the same frames, and the raw
// decisions with their margins kept from each opening flag so that a
// candidate failing its check can be held and retried at the block's end.
void ProcessBitsRecovering(Modem& st, bool isMain, int channel, int receiver, int variant,
                           const std::uint8_t* bits, const float* margins, int n);
// The deframer for modems that do not scramble: the bits are the data bits
// themselves; with bit recovery on the channel their margins are kept as
// ProcessBitsRecovering keeps them; FX.25 blocks erase by them.
void ProcessPlainBits(Modem& st, bool isMain, int channel, int receiver, int variant,
                      const std::uint8_t* bits, const float* margins, int n);

// Length and FCS check of a closed frame and collection into the block list;
// true when the frame passed.
bool CheckFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                float wrongOdds = 0.0f);
// Collects a frame an FX.25 block gave, with the bytes the decoder
// corrected, when it passes the length and FCS check; true when it did.
bool CollectFx25Frame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected);
// Collects a frame an IL2P packet gave, with the bytes the decoder
// corrected, whether its trailing CRC matched and its odds of being wrong;
// true when it passes the length check.
bool CollectIl2pFrame(Modem& st, int channel, int receiver, int variant, const Frame& frame,
                      int corrected, bool crc, float wrongOdds);
// Collects a frame bit recovery found, with its odds of being wrong
// (unless the block holds it already).
void CollectRecoveredFrame(Modem& st, int channel, const Frame& frame, float wrongOdds);
// The blocks back (the current one counted) within which every frame an
// AFSK channel finds is a copy of one transmission: while they span at
// most half the shortest frame, the next transmission ends a whole frame
// later. 0 for the other modems, and where a block is too long for that.
std::uint64_t OneTransmissionBlocks(const Modem& st, int channel);
// Keeps the entries of the block list (with their marks) for which
// keep(index) holds, in order.
template <typename Keep>
void KeepBlockFrames(FrameCollector& fc, Keep keep) {
  std::vector<Frame>& frames = fc.BlockFrames;
  std::size_t kept = 0;
  const std::size_t count = fc.BlockCount;
  for (std::size_t i = 0; i < count; ++i) {
    if (!keep(i)) continue;
    if (kept != i) {
      std::swap(frames[kept], frames[i]);
      fc.BlockRecovered[kept] = fc.BlockRecovered[i];
      fc.BlockFx25[kept] = fc.BlockFx25[i];
      fc.BlockIl2p[kept] = fc.BlockIl2p[i];
      fc.BlockOdds[kept] = fc.BlockOdds[i];
      fc.BlockHits[kept] = fc.BlockHits[i];
    }
    ++kept;
  }
  fc.BlockCount = kept;
}

// The frames of the block that the previous block did not hold, with the
// emphasis marks as their tag, counted in FramesDelivered; the block's list
// then becomes the previous block's.
ReceivedBlock TakeNewFrames(Modem& st, int channel);

}  // namespace tw
