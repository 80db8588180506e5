// IL2P receive in the shared bit path: packet end, flush and tag text.
#include "modem/ax25_demod_il2p.h"

#include "modem/ax25_demod_internal.h"
#include "modem/modem.h"

namespace tw {

namespace {

constexpr std::size_t kIl2pSlots = std::size_t{kEmphasisVariants} * kDemodReceivers;

}  // namespace

Il2pStore::Il2pStore() : Detectors(kIl2pSlots) {
  Decoded.frame.reserve(kIl2pMaxPayload + 2);
}

Il2pDetector& Il2pStore::Detector(int variant, int receiver) {
  return Detectors[static_cast<std::size_t>(variant) * kDemodReceivers +
                   static_cast<std::size_t>(receiver)];
}

// Wrong frames. With the trailing CRC a frame also passes a 16-bit check.
// Without it, a frame is only as sure as RS decoding. Noise matches the sync
// word (one bit wrong, either polarity) once in 2^24 / 50 bits; the header's
// 2 check bytes then pass a random word about 6 % of the time (within one
// byte of a codeword: (1 + 15 * 255) / 65536); each payload block passes at
// most about 2 in 10^5 (a 255-byte word within 8 bytes of a codeword); the
// frame must still expand (callsign characters, control, PID, or a whole
// address field). At 9600 bit/s on all 51 detectors of a channel that is
// 1.5 false syncs a second and, in continuous noise, a wrong frame about
// once in 4 years, mostly a header-only frame (no payload block to pass);
// no frame came from 10 minutes of noise on any modem.
void FinishIl2pPacket(Modem& st, int channel, int receiver, int variant, Il2pDetector& d) {
  Il2pStore& store = CollectorOf(st, channel).Il2p;
  if (!DecodeIl2pPacket(st.il2p, d.Rx.Buf.data(), d.Rx.Have, store.Decoded)) {
    ++store.PacketsFailed;
    return;
  }
  ++store.PacketsDecoded;
  CollectIl2pFrame(st, channel, receiver, variant, store.Decoded.frame,
                   store.Decoded.Corrected + d.Rx.HeaderCorrected, store.Decoded.Crc);
}

void FlushIl2pPackets(Modem& st, int channel) {
  for (int v = 0; v < kEmphasisVariants; ++v)
    for (int r = 0; r < kDemodReceivers; ++r) {
      Il2pDetector& d = CollectorOf(st, channel).Il2p.Detector(v, r);
      if (Il2pFlush(d.Rx)) FinishIl2pPacket(st, channel, r, v, d);
    }
}

std::string Il2pTagText(int corrected, bool crc) {
  std::string tag = crc ? "IL2P+CRC" : "IL2P";
  if (corrected == 0) return tag;
  return tag + ", " + std::to_string(corrected) + (corrected == 1 ? " byte" : " bytes") +
         " corrected";
}

}  // namespace tw
