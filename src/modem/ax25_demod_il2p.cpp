// IL2P receive in the shared bit path: packet end, flush and tag text.
#include "modem/ax25_demod_il2p.h"

#include "modem/afsk_channel.h"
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

// Wrong frames. A frame from IL2P is wrong when its header or a block was
// corrected to a codeword other than the one sent; every frame decoded
// carries its odds of that (DecodeIl2pPacket), summed over its parts:
//   - a payload block's: that a word out of the code's reach (a block spoilt
//     past correction, a slipped clock, noise) decodes as well as it did,
//     every try counted: for a block of 116 bytes 9e-9 with 8 errors
//     corrected, 3e-5 with 4 bytes erased and 6 corrected;
//   - the header's: every other header codeword within two bytes of the
//     header as it came that would give a frame with the same payload
//     length and this payload, by its likelihood from the bytes' margins
//     (no byte surer than the packet's byte error rate shows), against the
//     corrections taken; a header that was corrected, followed by a slip
//     undone at the payload's start, counts as unproven (1: the slip may
//     have come in the header's last bytes, which then look mended).
// A frame whose odds pass 1e-4 is refused unless its trailing CRC came and
// matched (which divides them by 2^16, and lets blocks be tried that far).
// The expected wrong frames are the delivered frames' odds summed: over the
// sweeps of il2p_sensitivity_bench (300 frames a point, 1200 and 9600
// bit/s, the newer Dire Wolf's IL2P and ours, 24 600 IL2P frames delivered)
// 7e-7 per frame, 0.018 for all of them, and no wrong frame was delivered
// (before the slip rule, 3 in the 1200 bit/s sweep, all of them headers
// mended into other addresses after a slip in their last bytes).
//
// Noise: it matches the sync word (one bit wrong, either polarity) once in
// 2^24 / 50 bits, and the header's 2 check bytes then take a random word
// about 6 % of the time (within one byte of a codeword), a translated one
// only with callsigns of capitals, digits and spaces; the payload blocks
// then have to decode too, and a header-only frame has to expand. No frame
// and no header came from 10 minutes of white noise through any modem, the
// largest AFSK layouts included (il2p_sensitivity_bench noise).
void FinishIl2pPacket(Modem& st, int channel, int receiver, int variant, Il2pDetector& d) {
  Il2pStore& store = CollectorOf(st, channel).Il2p;
  Il2pDecodeOptions options = store.Options;
  // AFSK decides IL2P's bits one by one (no line scrambler, no NRZI).
  options.SingleBitErrors = IsAfskModemType(st.settings.ModemType[channel]);
  if (!DecodeIl2pPacket(st.il2p, d.Rx.Buf.data(), d.Rx.Have, store.Decoded,
                        Il2pReceivedMargins(d.Rx), options, &d.Rx.Header)) {
    ++store.PacketsFailed;
    if (store.Decoded.WrongOdds > options.MaxWrongOdds) ++store.PacketsRefused;
    return;
  }
  ++store.PacketsDecoded;
  CollectIl2pFrame(st, channel, receiver, variant, store.Decoded.frame,
                   store.Decoded.Corrected + d.Rx.HeaderCorrected, store.Decoded.Crc,
                   static_cast<float>(store.Decoded.WrongOdds));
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
