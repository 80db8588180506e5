// FX.25 receive in the shared bit path: every detector's descrambled bits
// also go to an FX.25 block collector beside the HDLC deframer. A plain
// frame that closes while a block is being collected waits for the block,
// so that a frame that came as FX.25 is handed on once, as FX.25 (with the
// bytes the decoder corrected), and its plain copy not again.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "modem/fx25.h"

namespace tw {

struct Modem;

// One detector's FX.25 state.
struct Fx25Detector {
  Fx25Receiver Rx;
  // Raw decision margins of the last 32 bits (with a scrambler).
  std::array<float, 32> RawMargin{};
  std::uint8_t RawAt = 0;
  // Block number of the channel when the tag was matched.
  std::uint64_t TagBlock = 0;
  // A plain frame that passed its check while the block was collected.
  Frame Held;
  bool Holding = false;
};

// Frames the channel handed on lately, with the block they went in: an
// FX.25 frame whose plain copy another detector handed on since the tag
// came is not handed on again.
struct RecentFrames {
  static constexpr std::size_t kSlots = 16;
  std::array<Frame, kSlots> frame{};
  std::array<std::uint64_t, kSlots> block{};
  std::size_t next = 0;
  std::size_t used = 0;
};

// One channel's FX.25 receivers, one per (variant, receiver) detector.
struct Fx25Store {
  Fx25Store();
  Fx25Detector& Detector(int variant, int receiver);

  std::vector<Fx25Detector> Detectors;
  Fx25DecodeWork Work;
  Fx25Decoded Decoded;  // frame capacity reserved
  // Decoding choices (benchmarks vary them).
  Fx25DecodeOptions Options;
  // Blocks taken so far, and the frames handed on lately.
  std::uint64_t BlockNumber = 0;
  RecentFrames Recent{};
  // Blocks decoded and failed, since start (for measurements).
  std::uint64_t BlocksDecoded = 0;
  std::uint64_t BlocksFailed = 0;
};

// Keeps the margin of the raw decision just taken: a block's first bits
// depend on the kFx25Lead decisions before it.
inline void KeepRawMargin(Fx25Detector& fd, float raw) {
  fd.RawMargin[fd.RawAt] = raw;
  fd.RawAt = static_cast<std::uint8_t>((fd.RawAt + 1) & 31);
}

// Whether frames closing on this detector now wait for its FX.25 block.
inline bool Fx25Collecting(const Fx25Detector& fd) { return fd.Rx.Code >= 0; }

// The detector's block is complete: decode it and collect what it gives;
// with `margins` false the detector gave no margins and only errors are
// corrected. The plain frame that waited for the block is collected unless
// the block gave the same frame.
void FinishFx25Block(Modem& st, int channel, int receiver, int variant, Fx25Detector& fd,
                     bool margins);
// Notes a new tag on the detector (the block number it came in) and, with
// a scrambler, the margins of the raw decisions before the block.
void StartFx25Block(Modem& st, int channel, Fx25Detector& fd, bool scrambled);
// Holds a plain frame that passed its check while the detector's block is
// collected (the first one; a block's data part holds one frame). False
// when it is not held (then it is collected at once).
bool HoldPlainFrame(Fx25Detector& fd, const Frame& frame);
// At the end of the input: the frames still waiting for their blocks are
// collected as plain frames and the blocks dropped.
void ReleaseHeldFrames(Modem& st, int channel);
// Notes a frame the channel hands on in its current block.
void RememberDelivered(Fx25Store& fx, const Frame& frame);
// The tag text of a frame that came as FX.25 with `corrected` bytes corrected.
std::string Fx25TagText(int corrected);

}  // namespace tw
