// The one object that holds a running station's state: a plain record per module.
// Two stations can live in one process (the tests put two on one radio channel).
#pragma once

#include <memory>
#include <string>

#include "aprs/beacons.h"
#include "aprs/digipeater.h"
#include "aprs/igate.h"
#include "ax25/ax25_l2.h"
#include "ax25/channel_access.h"
#include "ax25/link_context.h"
#include "ax25/monitor.h"
#include "base/platform.h"
#include "station/rx_cycle.h"
#include "station/settings_file.h"
#include "base/settings.h"
#include "station/sound_engine.h"
#include "station/startup.h"
#include "station/tx_cycle.h"
#include "host/ax25_agw.h"
#include "host/host_context.h"
#include "host/kiss_mode.h"
#include "modem/modem.h"
#include "ptt/ax25_ptt.h"
#include "ptt/ptt_context.h"

namespace tw {

struct Station {
  // Wires the link layer's events to the servers and the transmit cycle.
  explicit Station(const Platform& p);
  Station(const Station&) = delete;
  Station& operator=(const Station&) = delete;

  Platform platform;
  // Full path of the settings file.
  std::string settingsPath;

  Settings settings;
  FilterBank filters;
  // The receivers' state, seen inside by the modems and the receive cycle.
  DemodStateHolder receivers = MakeDemodState();
  DemodState& demod = *receivers;
  ModState mod;
  Fx25Codecs fx25;
  Il2pCodecs il2p;
  // The modems' view of the records above.
  Modem modem{settings, filters, demod, mod, fx25, il2p};
  LinkLayer l2;
  ChannelAccessState access;
  MonitorState monitor;
  AgwState agw;
  KissState kiss;
  PttState ptt;
  SoundState sound;
  RxCycleState rx;
  TxCycleState tx;
  StartupState startup;
  DigipeaterState digi;
  BeaconState beacons;
  IgateState igate;
  // What the link layer raises, and its view of the records above.
  LinkEvents linkEvents;
  LinkContext link{settings,      platform,      l2,        access, monitor,
                   CarrierSenseOf(demod), sound.TxState, linkEvents};
  // The servers' and PTT keying's views of the records above.
  HostContext host{settings, platform, agw, kiss, link};
  PttContext keying{settings, platform, ptt};
};

// Stations are large (detector buffers, link tables): make them on the heap.
inline std::unique_ptr<Station> MakeStation(const Platform& p) {
  return std::make_unique<Station>(p);
}

}  // namespace tw
