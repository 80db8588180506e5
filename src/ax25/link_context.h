// What the link layer and channel access work on: the settings they read, the
// platform, their own records, the carrier detect they ask and the
// transmitter states they watch, and the events they raise. The station holds one over its records.
#pragma once

#include <array>
#include <cstdint>

#include "ax25/ax25_l2.h"
#include "ax25/channel_access.h"
#include "ax25/monitor.h"
#include "base/carrier_sense.h"
#include "base/platform.h"
#include "base/settings.h"

namespace tw {

struct LinkContext {
  const Settings& settings;
  const Platform& platform;
  LinkLayer& l2;
  ChannelAccessState& access;
  MonitorState& monitor;
  // Whether a channel's receiver hears a carrier.
  CarrierSense carrier;
  // Per channel 1 to 4: 0 idle, 2 sending (the sound engine's TxState).
  const PerChannel<std::uint8_t>& txState;
  const LinkEvents& events;
};

}  // namespace tw
