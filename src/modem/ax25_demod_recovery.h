// Bit recovery ("SINGLE"): a frame that ends in a closing flag but fails its
// FCS is retried with the raw decisions the detector was least sure of
// flipped, and kept only when the retry gives a well-formed AX.25 frame
// that the decisions left make sure enough.
//
// The failed candidates of a block are held to its end, those of one
// transmission (heard by every receiver and variant of the channel)
// grouped, and the likeliest corrections over the whole group tried,
// cheapest first, up to one budget per transmission. Every frame found
// from kept decisions, by a correction or plainly, carries its odds of
// being wrong, from its decisions' margins and how its flags sit among the
// bits around them; above a bound it is not handed on. The expected rate of
// wrong frames this gives is worked out in ax25_demod_recovery.cpp.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

struct Modem;

// Raw decisions a detector keeps from an opening flag on: enough for the
// longest AX.25 frame (ten addresses, 256 information bytes) with every
// possible stuffed bit. Longer candidates are not retried.
inline constexpr int kTrailBits = 4096;
// Longest frame, in bytes with the FCS, that recovery accepts.
inline constexpr std::size_t kMaxRecoveredBytes = 7 * 10 + 2 + 256 + 2;
// Corrections tried per frame event, over all its detectors' candidates
// (the work; wrong frames are bounded by kMaxWrongOdds).
inline constexpr int kEventBudget = 128;
// The cost (minus the log-likelihood of the candidate being right but for
// the flipped decisions) above which a correction is not tried: a
// candidate with too many weak decisions, or a correction flipping sure ones.
inline constexpr float kMaxCorrectionCost = 5.0f;
// The odds of being wrong above which a frame found from kept decisions,
// by a correction or plainly, is not handed on (see DropUntrustedFrames).
inline constexpr double kMaxWrongOdds = 1e-4;
// How many of the least reliable decisions the corrections are drawn from.
inline constexpr int kWeakestDecisions = 16;

// One detector's raw decisions and their margins since the last opening
// flag, with the descrambler and flag register as they were at that flag.
struct BitTrail {
  // Whether the decisions were scrambled (else they are the data bits).
  bool Scrambled = true;
  // Whether the opening flag followed a flag or idle zeros (in one of the
  // two bytes before it, so that one wrong decision there does not count),
  // or closed a frame that passed its check: else it may be a wrong decision
  // inside a frame, and what follows a piece of that frame.
  bool StartSure = false;
  // The detector's last 32 data bits, the newest in the top bit.
  std::uint32_t Recent = 0;
  // Data bits since six ones in a row last ended (a flag or an abort, at
  // any bit position), up to kFlagGapCap.
  std::uint8_t SinceSixOnes = 0;
  std::uint32_t Scrambler = 0;
  std::uint8_t Hdlc = 0;
  int Count = 0;  // may exceed kTrailBits: then the candidate is not retried
  std::uint8_t* Bits = nullptr;   // kTrailBits
  float* Margin = nullptr;        // kTrailBits
};

// A failed candidate held until the block ends.
struct HeldCandidate {
  bool Waiting = false;
  // Whether the closing flag was followed by a flag or idle zeros (see PendingEnd).
  bool EndSure = false;
  int Receiver = 0;
  int Variant = 0;
  BitTrail Trail;  // a copy of the detector's trail
  Frame Failed;    // the bytes as received
};

// A frame candidate of one detector waiting for the 16 bits after its
// closing flag: another flag or idle zeros in either byte show the flag was
// a real one (a flag made by a wrong decision is followed by the rest of a
// frame).
struct PendingEnd {
  enum Kind : std::uint8_t { kNone, kPassed, kHeld };
  Kind What = kNone;
  std::uint8_t BitsLeft = 0;
  // For a frame that passed its check: its bytes and its odds of being
  // wrong, through other decisions and through a false closing flag.
  Frame Bytes;  // kMaxFrameBytes reserved
  float BitOdds = 0.0f;
  float FlagOdds = 0.0f;
};

// The trails of every detector of a channel, the candidates held in the
// current block and the work space of a retry, allocated once.
struct RecoveryStore {
  RecoveryStore();
  BitTrail& Trail(int variant, int receiver);
  HeldCandidate& Held(int variant, int receiver);
  PendingEnd& Pending(int variant, int receiver);

  std::unique_ptr<std::uint8_t[]> BitArena;
  std::unique_ptr<float[]> MarginArena;
  std::vector<BitTrail> Trails;
  std::vector<HeldCandidate> HeldCandidates;
  std::vector<PendingEnd> PendingEnds;  // one per trail
  // A candidate of the previous block's event, whose budget is spent (a
  // slower detector's copy in this block gets no second one).
  std::vector<Frame> SpentEvents;
  std::size_t SpentCount = 0;
  // Blocks ended with recovery on (counted from 1), and the last of them
  // whose list held a frame (0 for none yet).
  std::uint64_t BlocksEnded = 0;
  std::uint64_t FrameBlock = 0;
  // A retry's descrambled bits and frame.
  std::vector<std::uint8_t> Descrambled;  // kTrailBits
  Frame Candidate;                        // kMaxFrameBytes reserved
  // Corrections per event, the cost cap and the bound on the odds of a
  // wrong frame (benchmarks and tests vary them).
  int Budget = kEventBudget;
  float MaxCost = kMaxCorrectionCost;
  double MaxWrongOdds = kMaxWrongOdds;
  // Since start, for measurements: candidates held, events retried and
  // retries run.
  std::uint64_t Candidates = 0;
  std::uint64_t Events = 0;
  std::uint64_t Retries = 0;
  // Frames passing their check, plainly or by a correction, that were not
  // handed on as not sure enough.
  std::uint64_t Untrusted = 0;
};

// Whether the channel's receiver retries failed frames.
bool RecoveryOn(const Modem& st, int channel);

// A well-formed AX.25 frame with its FCS: two to ten addresses of shifted
// callsign characters with the extension bit only on the last, a known
// control field, a known PID where one belongs, and a length the frame kind
// allows.
bool IsWellFormedAx25(const Frame& frame);

// A frame of the detector passed its check at the closing flag that ends
// its trail: it waits for the bits after the flag (see PendingEnd).
void AwaitFrameEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                   const Frame& frame);
// Holds a failed candidate (HoldFailedCandidate) and waits for the bits
// after its flag.
void AwaitCandidateEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                       const Frame& failed);
// The bits of a closing flag that reach the byte being assembled before
// the flag shows: its 0 and five ones (the sixth one goes as a stuffed
// bit). A frame of whole octets has just these left over.
inline constexpr std::uint8_t kFlagBitsBeforeClose = 6;
// Where SinceSixOnes stops counting.
inline constexpr std::uint8_t kFlagGapCap = 255;
// The most data bits from one run of six ones to the next for a flag of an
// unscrambled modem (AFSK) to count as following flags: four wrong bytes
// between them. The clock of such a receiver may still slip a bit in the
// preamble, which puts the flags before the opening one at another bit
// position; data never shows six ones (a stuffed zero follows five).
inline constexpr std::uint8_t kPlainFlagGap = 8 + 32;
// Whether a byte next to a flag shows a frame boundary: a flag or idle zeros.
inline bool BoundaryByte(std::uint8_t b) { return b == 0x7E || b == 0x00; }
// Whether either of two bytes (bits 0-15 of `bits`) does.
inline bool BoundaryNear(std::uint32_t bits) {
  return BoundaryByte(static_cast<std::uint8_t>(bits)) ||
         BoundaryByte(static_cast<std::uint8_t>(bits >> 8));
}
// One data bit of the detector while `p` (its pending end) waits: the
// waiting frame is handed on (CheckFrame) once the 16 bits after the flag
// are known.
void WatchFrameEnd(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                   PendingEnd& p);

// Drops the frames of the block whose odds of being wrong are above the
// bound (they stay out of the block's list, so a surer copy may still come).
void DropUntrustedFrames(Modem& st, int channel);

// Holds a candidate of detector (channel, variant, receiver) that closed
// with a flag and failed its check, for the retries at the block's end.
// True when it is held (a candidate too short, too long or too broken to
// mend is not).
bool HoldFailedCandidate(Modem& st, int channel, int receiver, int variant,
                         const BitTrail& trail, const Frame& failed);

// The retries of the block's held candidates, one budget per frame event;
// a frame they recover is collected as recovered. Runs before the block's
// frames are delivered.
void RecoverHeldCandidates(Modem& st, int channel);

}  // namespace tw
