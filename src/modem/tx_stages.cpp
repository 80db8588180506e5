/*
 * Produces a transmission by pull, one bit for each call. TxStageMachine tests its stages in
 * sending order, so a stage that has run out hands over to the next within the same call and no
 * bit time is lost. The middle stage belongs to FrameSender, which takes frames from the source
 * until none is left and reports the end of its closing flag through closed.
 */
#include "modem/tx_stages.h"

namespace tw {

namespace {

// FrameSender states.
constexpr std::uint8_t kFrmFetch = 0;
constexpr std::uint8_t kFrmBytes = 1;
constexpr std::uint8_t kFrmClosingFlag = 2;
constexpr std::uint8_t kFrmOpeningFlag = 3;
constexpr std::uint8_t kFrmFx25 = 4;
constexpr std::uint8_t kFrmIl2p = 5;

constexpr std::uint8_t kFlag = 0x7E;

}  // namespace

FrameSender::FrameSender() {
  frame_.reserve(4096);
  block_.reserve(8 + kFx25FullBlock);
}

void FrameSender::Drop() {
  state_ = kFrmFetch;
  byteActive_ = 0;
  frame_.clear();
  framePos_ = 0;
}

// Least significant bit first: bit 10 is bit 2 of block_[1].
int FrameSender::NextFx25Bit() {
  const std::size_t i = blockBit_++;
  return (block_[i >> 3] >> (i & 7)) & 1;
}

// The next line bit of the IL2P packet, most significant bit first.
int FrameSender::NextIl2pBit() {
  const std::size_t i = blockBit_++;
  return (block_[i >> 3] >> (7 - (i & 7))) & 1;
}

// The IL2P sync word and packet of the current frame, set to go; false
// (the frame goes out as without IL2P) when the packet cannot hold it.
bool FrameSender::StartIl2pPacket(const TxFraming& framing, bool crc) {
  // Both refusals come before block_ and state_ change, so the caller can go on to FX.25 or plain
  // HDLC.
  if (framing.il2pCodecs == nullptr ||
      !BuildIl2pPacket(*framing.il2pCodecs, frame_, crc, il2pPacket_))
    return false;
  block_.clear();
  for (int i = kIl2pSyncBits - 8; i >= 0; i -= 8) block_.push_back(static_cast<std::uint8_t>(kIl2pSync >> i));
  block_.insert(block_.end(), il2pPacket_.begin(), il2pPacket_.end());
  blockBit_ = 0;
  state_ = kFrmIl2p;
  return true;
}

// Prepares an opening flag first and lets the later steps replace it. With no frame left the same
// flag byte goes out as the closing flag, so two plain frames share one flag between them and
// carry three in all.
void FrameSender::StartNextFrame(const TxFraming& framing, TxFrameSource next) {
  stuffNext_ = 0;
  dataBitIdx_ = 0;
  flagBitIdx_ = 0;
  ones_ = 0;
  curByte_ = kFlag;
  state_ = kFrmOpeningFlag;
  byteActive_ = 0;
  if (!next.Take(framing.channel, frame_)) {
    state_ = kFrmClosingFlag;
    return;
  }
  framePos_ = 0;
  if (framing.il2p != 0 && StartIl2pPacket(framing, framing.il2p == 2)) return;
  // A frame too long for every code of the chosen size goes out plain.
  if (framing.fx25Check != 0 && framing.fx25 != nullptr &&
      BuildFx25Transmission(*framing.fx25, frame_, framing.fx25Check, block_)) {
    state_ = kFrmFx25;
    blockBit_ = 0;
  }
}

TxBit FrameSender::NextBit(const TxFraming& framing, TxFrameSource next, bool& closed) {
  int bit = 0;
  if (state_ == kFrmBytes) {
    if (byteActive_ == 0) {
      if (framePos_ < frame_.size()) {
        curByte_ = frame_[framePos_++];
        byteActive_ = 1;
        dataBitIdx_ = 0;
      } else {
        state_ = kFrmFetch;
      }
    }
    if (byteActive_ == 1) {
      bit = curByte_ & 1;
      if (stuffNext_ == 1) bit = 0;
      // With ones_ at 0, the byte 0xFF goes out as 1 1 1 1 1 0 1 1 1: the fifth 1 leaves curByte_
      // unshifted, and the following call sends the 0 and then shifts. The run carries over from
      // byte to byte.
      ones_ = bit ? static_cast<std::uint8_t>(ones_ + 1) : 0;
      // A fifth 1 is sent and not yet consumed: the next bit is the stuffed 0.
      if (ones_ == 5) {
        ones_ = 0;
        stuffNext_ = 1;
      } else {
        stuffNext_ = 0;
      }
      if (stuffNext_ == 0) {
        ++dataBitIdx_;
        curByte_ = static_cast<std::uint8_t>(curByte_ >> 1);
        if (dataBitIdx_ == 8) byteActive_ = 0;
      }
    }
  }
  if (state_ == kFrmFx25) {
    if (blockBit_ < 8 * block_.size()) return {NextFx25Bit(), false};
    state_ = kFrmFetch;
  }
  if (state_ == kFrmIl2p) {
    if (blockBit_ < 8 * block_.size()) return {NextIl2pBit(), true};
    state_ = kFrmFetch;
  }
  if (state_ == kFrmFetch) StartNextFrame(framing, next);
  if (state_ == kFrmFx25) return {NextFx25Bit(), false};
  if (state_ == kFrmIl2p) return {NextIl2pBit(), true};
  if (state_ == kFrmOpeningFlag || state_ == kFrmClosingFlag) {
    bit = curByte_ & 1;
    ++flagBitIdx_;
    curByte_ = static_cast<std::uint8_t>(curByte_ >> 1);
    if (flagBitIdx_ == 8) {
      if (state_ == kFrmClosingFlag) {
        state_ = kFrmFetch;
        closed = true;
      } else {
        state_ = kFrmBytes;
      }
    }
  }
  return {bit, false};
}

TxBit TxStageMachine::NextBit(const TxPlan& plan, TxFrameSource next) {
  if (stage_ == kTxStart) {
    delayCount_ = 0;
    stage_ = kTxDelayStage;
  }
  if (stage_ == kTxDelayStage) {
    if (delayCount_ < plan.delayBits) return {Fill(plan, delayCount_++), false};
    stage_ = kTxFrames;
  }
  if (stage_ == kTxFrames) {
    bool closed = false;
    const TxBit bit = frames_.NextBit(plan.framing, next, closed);
    if (closed) {
      tailCount_ = 0;
      stage_ = kTxTailStage;
    }
    return bit;
  }
  if (stage_ == kTxTailStage) {
    if (tailCount_ < plan.tailBits) return {Fill(plan, tailCount_++), false};
    stage_ = kTxFlush;
    flushCount_ = 0;
  }
  if (plan.flushUnit == TxFlushUnit::kSymbols) {
    // With a length of 3 the calls give Fill at 1, 2 and then 0, the third also setting kTxDone;
    // after that the index stays at 0.
    if (stage_ == kTxFlush && ++flushCount_ >= plan.flushLength) {
      stage_ = kTxDone;
      flushCount_ = 0;
    }
    return {Fill(plan, flushCount_), false};
  }
  // CountSample ends this kind of flush; tailCount_ runs on so that a flag pattern is not broken.
  return {Fill(plan, tailCount_++), false};
}

// Dropping the frame keeps its unsent bytes out of the next transmission, which begins only after
// Start().
void TxStageMachine::Abandon() {
  stage_ = kTxDone;
  flushCount_ = 0;
  frames_.Drop();
}

}  // namespace tw
