// Whether a channel is busy, a carrier heard by its receiver: the one thing
// channel access asks of the receivers. The station wires it to them, so the
// link layer sees no receiver.
#pragma once

namespace tw {

struct CarrierSense {
  bool (*busy)(const void* receivers, int channel) = nullptr;
  const void* receivers = nullptr;

  // A query wired to nothing hears no carrier.
  bool Busy(int channel) const { return busy != nullptr && busy(receivers, channel); }
};

}  // namespace tw
