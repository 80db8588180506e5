// The transmit stage machine every transmitter runs: a preamble of TxDelay,
// the frames with their HDLC flags (or FX.25 blocks, or IL2P packets), one
// closing flag, a tail of TxTail and a flush that lets the transmitter's
// filter or pulse shaper empty. A transmitter asks it for the next bit at
// each of its bit boundaries and turns the bits into samples its own way.
// Pure code: the frames come from the caller's source.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"
#include "modem/fx25.h"
#include "modem/il2p.h"

namespace tw {

// Stage values.
inline constexpr std::uint8_t kTxStart = 0;
inline constexpr std::uint8_t kTxDelayStage = 1;
inline constexpr std::uint8_t kTxTailStage = 2;
inline constexpr std::uint8_t kTxDone = 3;
inline constexpr std::uint8_t kTxFrames = 4;
inline constexpr std::uint8_t kTxFlush = 5;

// Where the frame sender takes the next frame of a transmission from: `take`
// moves it into `frame` and returns true, or returns false when none is left
// (the closing flag follows); `owner` is what it takes the frames from. The
// transmit cycle's takes them from the channel's TxQueue; an empty source
// gives no frames.
struct TxFrameSource {
  bool (*take)(void* owner, int channel, Frame& frame) = nullptr;
  void* owner = nullptr;

  bool Take(int channel, Frame& frame) const {
    return take != nullptr && take(owner, channel, frame);
  }
};

// How the frames of a channel go out: plain HDLC, FX.25 with `fx25Check`
// check bytes (0 for none), or IL2P (1, or 2 with its trailing CRC; 0 for
// none), IL2P before FX.25.
struct TxFraming {
  int channel = 1;
  int fx25Check = 0;
  int il2p = 0;
  const Fx25Codecs* fx25 = nullptr;
  const Il2pCodecs* il2pCodecs = nullptr;
};

// The bit the frame sender gave, and whether it is a line bit (IL2P: the
// level to send as it is, past the transmitter's scrambler and NRZI).
struct TxBit {
  int bit = 0;
  bool line = false;
};

// HDLC framing: opening flag, bit-stuffed bytes, the next frame, and after the
// last frame the closing flag. A frame with FX.25 or IL2P goes out as its
// block or packet, unstuffed, in place of flag and bytes.
class FrameSender {
 public:
  FrameSender();

  // The next bit. `closed` becomes true with the last bit of the closing flag.
  TxBit NextBit(const TxFraming& framing, TxFrameSource next, bool& closed);
  // Drops the frame in hand: the next bit starts with the next frame.
  void Drop();

 private:
  void StartNextFrame(const TxFraming& framing, TxFrameSource next);
  bool StartIl2pPacket(const TxFraming& framing, bool crc);
  int NextFx25Bit();
  int NextIl2pBit();

  // 0 fetch frame, 1 frame bytes, 2 closing flag, 3 opening flag, 4 FX.25
  // tag and block, 5 IL2P sync word and packet.
  std::uint8_t state_ = 0;
  std::uint8_t byteActive_ = 0;
  std::uint8_t curByte_ = 0;
  std::uint8_t dataBitIdx_ = 0;
  std::uint8_t flagBitIdx_ = 0;
  std::uint8_t ones_ = 0;
  std::uint8_t stuffNext_ = 0;
  // The current frame; bytes before framePos_ are sent.
  Frame frame_;
  std::size_t framePos_ = 0;
  // The current frame's FX.25 tag and block, or IL2P sync word and packet;
  // bits before blockBit_ are sent.
  Bytes block_;
  std::size_t blockBit_ = 0;
  Bytes il2pPacket_;  // the IL2P packet alone, as built
};

// What fills the preamble and the tail: zero bits, or HDLC flags.
enum class TxFill : std::uint8_t { kZeros, kFlags };
// What the flush counts: output samples (a filter's taps) or symbols (a
// pulse shaper's span).
enum class TxFlushUnit : std::uint8_t { kSamples, kSymbols };

// How a transmitter shapes its stages, set for each block from the settings.
struct TxPlan {
  std::uint32_t delayBits = 0;  // preamble
  std::uint32_t tailBits = 0;
  TxFill fill = TxFill::kZeros;
  TxFlushUnit flushUnit = TxFlushUnit::kSamples;
  std::uint16_t flushLength = 0;
  TxFraming framing;
};

// The stage machine: start, preamble, frames, tail, flush, done.
class TxStageMachine {
 public:
  // The next transmission starts with the next bit.
  void Start() { stage_ = kTxStart; }
  // The bit at a bit boundary. Once the tail is over it goes on giving the
  // fill (a transmitter runs to the end of its block): with flags the
  // pattern continues, with a flush counted in symbols it follows the
  // flush's count.
  TxBit NextBit(const TxPlan& plan, TxFrameSource next);
  // Counts one output sample of a flush counted in samples.
  void CountSample(const TxPlan& plan) {
    if (plan.flushUnit == TxFlushUnit::kSamples && stage_ == kTxFlush &&
        ++flushCount_ >= plan.flushLength) {
      stage_ = kTxDone;
      flushCount_ = 0;
    }
  }
  // Lets go of a cut-off transmission: done, the frame in hand dropped.
  void Abandon();

  std::uint8_t Stage() const { return stage_; }
  bool Starting() const { return stage_ == kTxStart; }
  bool Done() const { return stage_ == kTxDone; }

 private:
  static int Fill(const TxPlan& plan, std::uint32_t index) {
    return plan.fill == TxFill::kFlags ? (0x7E >> (index % 8)) & 1 : 0;
  }

  std::uint8_t stage_ = kTxStart;
  std::uint32_t delayCount_ = 0;
  std::uint32_t tailCount_ = 0;
  std::uint16_t flushCount_ = 0;
  FrameSender frames_;
};

}  // namespace tw
