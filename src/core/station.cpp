/*
 * Constructs a Station and connects its link events to the AGW, KISS and transmit functions. Each
 * callback adds the station to the arguments it receives and passes them on.
 */
#include "core/station.h"

namespace tw {

namespace {

// The callbacks hold a reference to this very station, so they must not run after it is gone, and
// callbacks copied into another Station would still act on this one.
void WireLinkEvents(Station& st) {
  LinkEvents& ev = st.linkEvents;
  ev.Connected = [&st](int owner, int channel, int kind, const std::string& path) {
    AgwNotifyConnected(st, owner, channel, kind, path);
  };
  ev.Disconnected = [&st](int owner, int channel, const std::string& path) {
    AgwNotifyDisconnected(st, owner, channel, path);
  };
  ev.Data = [&st](int owner, int channel, std::uint8_t pid, const std::string& path,
                  const std::vector<std::uint8_t>& data) {
    AgwDeliverData(st, owner, channel, pid, path, data);
  };
  ev.RawCopy = [&st](int channel, const Frame& frame) { AgwSendRaw(st, channel, frame); };
  ev.KissCopy = [&st](int channel, const Frame& frame) { KissSendToAll(st, channel, frame); };
  ev.MonitorCopy = [&st](int channel, const Frame& frame) {
    AgwSendMonitor(st, channel, kMonitorReceived, frame);
  };
  ev.KissAcks = [&st](int channel) { KissSendAcks(st, channel); };
  ev.Granted = [&st](int channel) { KissHandOverAtGrant(st, channel); };
  ev.StartTransmit = [&st](int channel) { StartTransmit(st, channel); };
}

}  // namespace

Station::Station(const Platform& p) : platform(p) { WireLinkEvents(*this); }

}  // namespace tw
