// Arbitrary bytes into the deframer's bit pipeline: each input byte gives
// eight decided bits to a detector chosen by the first byte. Frames that
// pass their check, plain or from an FX.25 block, go on to the link layer
// as received ones; the frames still waiting for a block are released at
// the end, as at the end of a recording.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "ax25/ax25_l2.h"
#include "station/station.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"
#include "modem/ax25_demod.h"
#include "modem/ax25_demod_internal.h"

namespace {

// Back to what a new station holds in everything the bit pipeline and the
// receive path touch. Making a station costs far more than one input.
void ResetReceivePath(tw::Station& st) {
  tw::DemodState& dm = st.demod;
  bool delivered = false;
  for (int ch = 1; ch <= tw::kChannels; ++ch) {
    tw::FrameCollector& fc = *dm.Channel(ch).Collector;
    for (auto& variants : fc.Lanes)
      for (tw::DeframerLane& d : variants) {
        d.ScramblerReg = 0;
        d.HdlcReg = 0;
        d.ByteAcc = 0;
        d.OnesCount = 0;
        d.BitCount = 0;
        d.InFrame = 0;
        d.FrameBuf.clear();  // keeps its reserved capacity
      }
    fc.BlockCount = 0;
    fc.PrevCount = 0;
    for (tw::Fx25Detector& f : fc.Fx25.Detectors) {
      f.Rx = tw::Fx25Receiver{};
      f.Holding = false;
      f.TagBlock = 0;
    }
    fc.Fx25.BlockNumber = 0;
    fc.Fx25.Recent = {};
    fc.Carrier = {};
    delivered = delivered || fc.FramesDelivered != 0;
    fc.FramesDelivered = 0;
    fc.FramesRecovered = 0;
    fc.FramesFx25 = 0;
    for (tw::BitTrail& t : fc.Recovery.Trails) t.Count = 0;
    for (tw::HeldCandidate& h : fc.Recovery.HeldCandidates) h.Waiting = false;
    fc.Recovery.SpentCount = 0;
  }
  dm.EmphasisHit = {};
  st.settings = tw::Settings{};
  // Only a frame that passed its check reaches the link layer and the hosts,
  // and putting every link record back is most of a reset's cost.
  if (delivered) {
    tw::LinkLayerInit(st.link);
    tw::AgwInit(st.host);
    tw::KissInit(st.host);
    st.monitor = tw::MonitorState{};
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const std::unique_ptr<tw::Station> station = tw::MakeStation(tw::Platform{});
  tw::Station& st = *station;
  ResetReceivePath(st);
  const int ch = 1 + (data[0] & 1);
  const int receiver = (data[0] >> 1) % tw::kDemodReceivers;
  const int variant = (data[0] >> 6) % tw::kEmphasisVariants;
  const bool main = receiver == 0 && variant == 0;
  st.settings.RawPktMinLen = static_cast<std::uint16_t>(data[0] & 0x1F);
  st.settings.PreEmphasisAll[ch] = (data[0] & 0x20) != 0;
  // Inputs of odd length run with bit recovery, each byte's value the
  // margin of its eight decisions.
  const bool recovery = (size & 1) != 0;
  st.settings.BitRecovery[ch] = recovery ? 1 : 0;
  for (std::size_t i = 1; i < size; ++i) {
    if (recovery) {
      std::uint8_t bits[8];
      float margins[8];
      for (int b = 0; b < 8; ++b) {
        bits[b] = static_cast<std::uint8_t>((data[i] >> b) & 1);
        margins[b] = static_cast<float>(data[i]) / 255.0f;
      }
      tw::ProcessBitsRecovering(st.modem, main, ch, receiver, variant, bits, margins, 8);
      continue;
    }
    for (int b = 0; b < 8; ++b)
      tw::ProcessBit(st.modem, main, ch, receiver, variant, (data[i] >> b) & 1);
  }
  tw::DeliverFrames(st, ch);
  tw::ReleaseHeldFrames(st.modem, ch);
  tw::DeliverFrames(st, ch);
  // Every frame from an FX.25 block was counted as delivered.
  if (st.demod.Channel(ch).Collector->FramesFx25 > st.demod.Channel(ch).Collector->FramesDelivered)
    std::abort();
  // Whatever went in, a frame is kept only up to the deframer's limit.
  if (tw::CollectorOf(st.modem, ch).Lane(variant, receiver).FrameBuf.size() > tw::kMaxFrameBytes)
    std::abort();
  return 0;
}
