// AFSK signals for tests and the bench: frames as HDLC bits, the bits as
// tones (with twist), noise at a stated Eb/N0, and a reference deframer.
#pragma once

#include <cstdint>
#include <vector>

#include "ax25/ax25.h"
#include "modem/afsk_demod.h"
#include "modem/afsk_mod.h"

namespace tw::test {

// The bits of one transmission: `preambleFlags` flags, each frame
// bit-stuffed behind one flag, a closing flag and `tailFlags` more.
std::vector<std::uint8_t> HdlcBits(const std::vector<Frame>& frames, int preambleFlags,
                                   int tailFlags);
// The frames with a good FCS (at least 17 bytes) found in a bit stream.
std::vector<Frame> DeframeBits(const std::vector<std::uint8_t>& bits);

// The tones of the bits at t.rate, from a fresh generator state; `lead`
// samples of silence before and after.
std::vector<float> AfskSignal(const std::vector<std::uint8_t>& bits, const AfskTones& t,
                              int lead = 0);
// Tone amplitudes of a twist of `db` (space level relative to mark), the
// louder tone at `peak`.
AfskTones WithTwist(AfskTones t, double db, float peak = 0.5f);
// NoiseSigma with the arguments in the order the AFSK benches give them.
double AfskNoiseSigma(double power, double rate, double baud, double ebn0Db);

// A recording at t.rate of one transmission per frame (16 flags before it,
// 2 after, `gap` samples of silence after each), with white Gaussian noise
// at `ebn0Db` over the transmissions' power at t.baud, fixed by `seed`.
std::vector<float> NoisyAfskRecording(const std::vector<Frame>& frames, const AfskTones& t,
                                      double ebn0Db, std::uint64_t seed, std::size_t gap);

// Everything the slicers of a front end decided over a whole signal, per slicer.
std::vector<std::vector<std::uint8_t>> DemodulateAll(const AfskDesign& d, AfskFrontEnd& fe,
                                                     const std::vector<float>& x,
                                                     int block = 512);

}  // namespace tw::test
