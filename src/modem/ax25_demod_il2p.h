// IL2P receive in the shared bit path: every detector's decisions also go to
// an IL2P receiver beside the HDLC deframer and the FX.25 collector. IL2P
// has no NRZI: the line level is rebuilt from the decisions (a 0 turns it
// over), up to the polarity, which the receiver takes from the sync word.
// VELTA-9600 decides phase changes, not levels: there a decision is an IL2P
// bit as it stands (a 1 keeps the phase, as BPSK sends IL2P).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "modem/il2p.h"

namespace tw {

struct Modem;

struct Il2pDetector {
  Il2pReceiver Rx;
  std::uint8_t Level = 0;
};

// One channel's IL2P receivers, one per (variant, receiver) detector.
struct Il2pStore {
  Il2pStore();
  Il2pDetector& Detector(int variant, int receiver);

  std::vector<Il2pDetector> Detectors;
  Il2pDecoded Decoded;  // frame capacity reserved
  // Receiving at all (benchmarks turn it off to weigh its cost).
  bool Receive = true;
  // Decoding choices (benchmarks vary them).
  Il2pDecodeOptions Options;
  // Packets decoded, failed after a good header, and refused for their odds
  // of being wrong (among the failed), since start.
  std::uint64_t PacketsDecoded = 0;
  std::uint64_t PacketsFailed = 0;
  std::uint64_t PacketsRefused = 0;
};

// The packet the detector's receiver completed: decode it and collect its frame.
void FinishIl2pPacket(Modem& st, int channel, int receiver, int variant, Il2pDetector& d);

// One decision (1: the level stayed) with its margin into the detector's
// IL2P receiver. With `differential` the decision is the line bit itself:
// the modem decides phase changes, and rebuilding levels from them would
// turn one wrong decision into a packet's worth.
inline void Il2pReceiveDecision(Modem& st, const Il2pCodecs& codecs, int channel, int receiver,
                                int variant, Il2pDetector& d, std::uint32_t bit, float margin,
                                bool differential) {
  d.Level = differential ? static_cast<std::uint8_t>(bit)
                         : static_cast<std::uint8_t>(d.Level ^ (bit ^ 1u));
  d.Rx.Differential = differential;
  if (Il2pReceiveBit(codecs, d.Rx, d.Level, margin) == Il2pEvent::kPacket)
    FinishIl2pPacket(st, channel, receiver, variant, d);
}

// At the end of the input: packets whose header and payload came but whose
// trailer the input cut off are decoded as they are.
void FlushIl2pPackets(Modem& st, int channel);

// The tag text of a frame that came as IL2P (with its CRC) with `corrected`
// bytes corrected.
std::string Il2pTagText(int corrected, bool crc);

}  // namespace tw
