#include "station/station.h"

namespace tw {

namespace {

void WireLinkEvents(Station& st) {
  LinkEvents& ev = st.linkEvents;
  ev.Connected = [&st](int owner, int channel, int kind, const std::string& path) {
    AgwNotifyConnected(st.host, owner, channel, kind, path);
  };
  ev.Disconnected = [&st](int owner, int channel, const std::string& path) {
    AgwNotifyDisconnected(st.host, owner, channel, path);
  };
  ev.Data = [&st](int owner, int channel, std::uint8_t pid, const std::string& path,
                  const std::vector<std::uint8_t>& data) {
    AgwDeliverData(st.host, owner, channel, pid, path, data);
  };
  ev.RawCopy = [&st](int channel, const Frame& frame) { AgwSendRaw(st.host, channel, frame); };
  ev.KissCopy = [&st](int channel, const Frame& frame) { KissSendToAll(st.host, channel, frame); };
  ev.MonitorCopy = [&st](int channel, const Frame& frame, bool extended) {
    AgwSendMonitor(st.host, channel, kMonitorReceived, frame, extended);
  };
  ev.KissAcks = [&st](int channel) { KissSendAcks(st.host, channel); };
  ev.Granted = [&st](int channel) { KissHandOverAtGrant(st.host, channel); };
  ev.StartTransmit = [&st](int channel) { StartTransmit(st, channel); };
}

}  // namespace

Station::Station(const Platform& p) : platform(p) { WireLinkEvents(*this); }

}  // namespace tw
