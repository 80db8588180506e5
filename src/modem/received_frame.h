// A frame as a channel's receive chain hands it on, and what one block gave.
#pragma once

#include <cstddef>
#include <string>

#include "ax25/ax25.h"
#include "modem/level_meter.h"

namespace tw {

// One frame as the receive chain hands it on.
struct DeliveredFrame {
  int channel = 0;
  Frame frame;
  std::string tag;
  bool recovered = false;  // only bit recovery found it
  bool fx25 = false;       // it came in an FX.25 block
  int fx25Corrected = 0;   // bytes of that block the decoder corrected
  bool il2p = false;       // it came as IL2P
  bool il2pCrc = false;    // with the trailing CRC, which matched
  int il2pCorrected = 0;   // bytes of the packet the decoder corrected
  // The odds, from its decisions' margins, that it is not the frame sent (0
  // where the receiver keeps no decisions).
  float wrongOdds = 0.0f;
  // The input's level over the blocks the frame took on the air (measured
  // by RunDemodulator; not measured where a receiver runs on its own).
  FrameLevel level;
};

// What a channel's receive chain made of one block: the frames new in this
// block, in the order found, and whether the carrier detect holds the
// channel busy. The frames stay valid until the channel's next block.
struct ReceivedBlock {
  const DeliveredFrame* frames = nullptr;
  std::size_t count = 0;
  bool carrierBusy = false;
};

}  // namespace tw
