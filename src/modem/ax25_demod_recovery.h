// Bit recovery ("SINGLE"): a frame that ends in a closing flag but fails its
// FCS is retried with the raw decisions the detector was least sure of
// flipped, and kept only when the retry gives a well-formed AX.25 frame.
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
// Retries per failed candidate: the 16 weakest decisions alone, each with
// either neighbour, pairs among the 10 and triples among the 6 weakest
// (113). Fewer lose frames that the retries would save, and measurably so;
// more save few (see the README's modem section for the measurement).
inline constexpr int kRecoveryBudget = 120;
// How many of the least reliable decisions the retries are drawn from.
inline constexpr int kWeakestDecisions = 16;

// One detector's raw decisions and their margins since the last opening
// flag, with the descrambler and flag register as they were at that flag.
struct BitTrail {
  // Whether the decisions were scrambled (else they are the data bits).
  bool Scrambled = true;
  std::uint32_t Scrambler = 0;
  std::uint8_t Hdlc = 0;
  int Count = 0;  // may exceed kTrailBits: then the candidate is not retried
  std::uint8_t* Bits = nullptr;   // kTrailBits
  float* Margin = nullptr;        // kTrailBits
};

// The trails of every detector and the work space of a retry, allocated once.
struct RecoveryStore {
  RecoveryStore();
  BitTrail& Trail(int channel, int variant, int receiver);

  std::unique_ptr<std::uint8_t[]> BitArena;
  std::unique_ptr<float[]> MarginArena;
  std::vector<BitTrail> Trails;
  // A retry's descrambled bits and frame.
  std::vector<std::uint8_t> Descrambled;  // kTrailBits
  Frame Candidate;                        // kMaxFrameBytes reserved
  // Retries per candidate (kRecoveryBudget; benchmarks vary it).
  int Budget = kRecoveryBudget;
  // Candidates retried and retries run, since start (for measurements).
  std::uint64_t Candidates = 0;
  std::uint64_t Retries = 0;
};

// Whether the channel's receiver retries failed frames.
bool RecoveryOn(const Modem& st, int channel);

// A well-formed AX.25 frame with its FCS: two to ten addresses of shifted
// callsign characters with the extension bit only on the last, a known
// control field, a known PID where one belongs, and a length the frame kind
// allows.
bool IsWellFormedAx25(const Frame& frame);

// The retries for a candidate of detector (channel, variant, receiver) that
// closed with a flag and failed its check; a frame they recover is
// collected as recovered. Returns whether one was.
bool RecoverFrame(Modem& st, int channel, int receiver, int variant, const BitTrail& trail,
                  const Frame& failed);

}  // namespace tw
