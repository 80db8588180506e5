#include "station/station_events.h"

#include "station/station.h"

namespace tw {

namespace {

std::function<void(const std::string&)> NoticeOf(Station& st) {
  return [&st](const std::string& text) {
    if (st.platform.ui) st.platform.ui->ShowNotice(text);
  };
}

}  // namespace

ServerEvents AgwServerEvents(Station& st) {
  ServerEvents e;
  e.connected = [&st](int h) { AgwClientConnect(st.host, h); };
  e.read = [&st](int h, const std::uint8_t* d, std::size_t n) { AgwClientRead(st.host, h, d, n); };
  e.lost = [&st](int h) { AgwClientLost(st.host, h); };
  e.notice = NoticeOf(st);
  e.name = "AGWPE server";
  return e;
}

ServerEvents KissServerEvents(Station& st) {
  ServerEvents e;
  e.connected = [&st](int h) { KissClientConnect(st.host, h); };
  e.read = [&st](int h, const std::uint8_t* d, std::size_t n) { KissClientRead(st.host, h, d, n); };
  e.lost = [&st](int h) { KissClientDisconnect(st.host, h); };
  e.notice = NoticeOf(st);
  e.name = "KISS server";
  return e;
}

AprsIsEvents AprsIsEventsOf(Station& st) {
  AprsIsEvents e;
  e.connected = [&st] { IgateConnected(st.link, st.igate); };
  e.line = [&st](const std::string& line) { IgateLine(st.link, st.igate, line); };
  e.lost = [&st](const std::string& reason) { IgateLost(st.link, st.igate, reason); };
  return e;
}

PositionEvents PositionEventsOf(Station& st) {
  PositionEvents e;
  e.fix = [&st](const PositionFix& fix) { TrackerFix(st.beacons, fix); };
  e.lost = [&st](const std::string& reason) { TrackerLost(st.link, st.beacons, reason); };
  return e;
}

RigLinkEvents RigEvents(Station& st) {
  RigLinkEvents e;
  e.connected = [&st] { RigLinkConnected(st.keying); };
  e.reply = [&st](const std::string& line) { RigLinkReply(st.keying, line); };
  e.noReply = [&st] { RigLinkNoReply(st.keying); };
  e.dropped = [&st] { RigLinkDropped(st.keying); };
  e.failed = [&st](const std::string& reason) { RigLinkFailed(st.keying, reason); };
  return e;
}

}  // namespace tw
