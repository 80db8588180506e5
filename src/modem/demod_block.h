// The sizes every receiver works in: the block of a channel's samples a
// receiver takes at once, and the detectors (emphasis variant, receiver) a
// channel can run.
#pragma once

namespace tw {

// Samples of a channel block the receivers read.
inline constexpr int kDemodBlock = 512;
// Emphasis variants 0..2 and receivers 0..16 of a channel.
inline constexpr int kEmphasisVariants = 3;
inline constexpr int kDemodReceivers = 17;

}  // namespace tw
