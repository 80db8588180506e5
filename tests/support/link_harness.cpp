/*
 * Joins two stations' link layers at frame level and moves them forward in 100 ms steps. Connect,
 * SendData and Disconnect act on a link record the way its AGWPE host would; a later Tick lets
 * Grant put the resulting frames on the air and EndTransmission hand them to the other side once
 * their air time is over. A side's airTicksLeft is nonzero exactly while it transmits, and Tick
 * uses it to keep the channel half duplex. What a host has seen is parsed again from all the bytes
 * sent to it on every query.
 */
#include "link_harness.h"

#include <cmath>

namespace tw::test {

namespace {

// A name that fills all 10 bytes has no NUL, so the count ends it.
std::string FieldText(const std::uint8_t* p) {
  std::string s;
  for (int i = 0; i < 10 && p[i] != 0; ++i) s.push_back(static_cast<char>(p[i]));
  return s;
}

// Air time of one transmission: TX delay, the frames with a flag each, tail.
int AirTicks(const Station& st, const std::vector<Frame>& frames) {
  // At 9.6 bits per ms, one frame of 118 bytes is 120 * 8 = 960 bits or 100 ms; with a delay of
  // 250 and a tail of 50 that makes 400 ms, 4 ticks.
  double bits = 0;
  for (const Frame& f : frames) bits += (f.size() + 2) * 8.0;
  const double ms = st.settings.TxDelay[1] + bits / 9.6 + st.settings.TxTail[1];
  // At least one tick, because 0 means the side is idle and the frames would never be delivered.
  return std::max(1, static_cast<int>(std::ceil(ms / 100.0)));
}

}  // namespace

std::vector<AgwMessage> ParseAgwMessages(const std::vector<std::uint8_t>& bytes) {
  std::vector<AgwMessage> out;
  std::size_t pos = 0;
  while (bytes.size() - pos >= 36) {
    const std::uint8_t* h = bytes.data() + pos;
    // The top byte is widened before the shift, since 128 or more shifted by 24 does not fit an
    // int.
    const std::size_t len = h[28] | (h[29] << 8) | (h[30] << 16) | (std::size_t{h[31]} << 24);
    // Subtracting from what is left, instead of adding to len, cannot overflow however large the
    // length field is.
    if (bytes.size() - pos - 36 < len) break;
    AgwMessage m;
    m.port = h[0];
    m.kind = static_cast<char>(h[4]);
    m.pid = h[6];
    m.from = FieldText(h + 8);
    m.to = FieldText(h + 18);
    m.data.assign(h + 36, h + 36 + len);
    out.push_back(std::move(m));
    pos += 36 + len;
  }
  return out;
}

std::string NoticeText(const AgwMessage& m) {
  std::string s(m.data.begin(), m.data.end());
  // The NUL comes after the CR, so it has to go first; at most one of each is removed.
  if (!s.empty() && s.back() == '\0') s.pop_back();
  if (!s.empty() && s.back() == '\r') s.pop_back();
  return s;
}

std::vector<AgwMessage> LinkSide::HostMessages() {
  return ParseAgwMessages(platform.agwServer.sent[host]);
}

std::vector<std::uint8_t> LinkSide::HostData() {
  std::vector<std::uint8_t> data;
  for (const AgwMessage& m : HostMessages())
    if (m.kind == 'D') data.insert(data.end(), m.data.begin(), m.data.end());
  return data;
}

int LinkSide::CountNotices(char kind) {
  int n = 0;
  for (const AgwMessage& m : HostMessages()) n += m.kind == kind;
  return n;
}

LinkHarness::LinkHarness(std::uint64_t seed, int lossPercent)
    : rng_(seed), lossPercent_(lossPercent) {
  SetUp(a, "A1AAA-1", 11);
  SetUp(b, "B2BBB-0", 22);
}

void LinkHarness::SetUp(LinkSide& side, const std::string& callsign, int host) {
  side.station = MakeStation(side.platform.Wire());
  side.callsign = callsign;
  side.host = host;
  Station& st = side.st();
  LinkLayerInit(st.link);
  AgwInit(st.host);
  AgwClientConnect(st.host, host);
  RegisterCallsign(st.link, callsign, host);
}

int LinkHarness::Connect(LinkSide& from, LinkSide& to) {
  Station& st = from.st();
  const int l = FindFreeLink(st.link, 1);
  if (l < 0) return l;
  TAX25Port& r = from.link(l);
  r.LocalCall = from.callsign;
  r.RemoteCall = to.callsign;
  r.DigiPath.clear();
  LinkClearTimers(st.link, 1, l);
  r.Direction = "Outgoing";
  r.Owner = from.host;
  // The path names the destination first, then the source, as in the other calls here.
  LinkConnect(st.link, 1, l, to.callsign + "," + from.callsign);
  return l;
}

void LinkHarness::SendData(LinkSide& side, int l, const std::vector<std::uint8_t>& data) {
  TAX25Port& r = side.link(l);
  r.SendQueue.push_back(data);
  ContinueSending(side.st().link, 1, l, r.RemoteCall + "," + r.LocalCall, r.VS);
}

void LinkHarness::Disconnect(LinkSide& side, int l) {
  TAX25Port& r = side.link(l);
  const std::string path = r.RemoteCall + "," + r.LocalCall;
  LinkClearTimers(side.st().link, 1, l);
  LinkDisconnect(side.st().link, side.host, 1, l, path);
}

void LinkHarness::EndTransmission(LinkSide& from, LinkSide& to) {
  // An idle side stays at 0; a running one counts down, and only the step that reaches 0 goes on
  // to deliver. A count of 3 set by a grant delivers on the third tick after it.
  if (from.airTicksLeft == 0 || --from.airTicksLeft > 0) return;
  from.st().sound.TxState[1] = 0;
  // The frames are taken out first, so onAir is already empty while the receiver handles them.
  std::vector<Frame> frames = std::move(from.onAir);
  from.onAir.clear();
  for (const Frame& f : frames) {
    // The draw is 0 to 99, so 0 percent loses nothing and 100 loses everything. One draw per frame
    // keeps a run repeatable for its seed.
    if (static_cast<int>(rng_() % 100) < lossPercent_) {
      ++framesLost;
      continue;
    }
    DispatchReceivedFrame(to.st().link, 1, f, "");
  }
}

void LinkHarness::Grant(LinkSide& side) {
  Station& st = side.st();
  auto& queue = st.l2.TxQueue[1];
  int i = side.nextLink & 0xFF;
  // Visits each link at most once and stops as soon as the queue holds something, so one busy link
  // cannot keep the others off the air: the next grant starts at the link after it.
  for (int n = 0; n < kLinksPerChannel; ++n) {
    TAX25Port& r = side.link(i % kLinksPerChannel);
    if (!r.PendingFrames.empty()) {
      PrepareLinkFrames(st.link, 1, i % kLinksPerChannel);
      for (Frame& f : r.PendingFrames) queue.push_back(std::move(f));
      r.PendingFrames.clear();
    }
    i = (i + 1) % kLinksPerChannel;
    if (!queue.empty()) {
      side.nextLink = i;
      break;
    }
  }
  if (queue.empty()) return;
  side.onAir.assign(queue.begin(), queue.end());
  queue.clear();
  framesSent += static_cast<long>(side.onAir.size());
  st.sound.TxState[1] = 2;
  side.airTicksLeft = AirTicks(st, side.onAir);
}

void LinkHarness::Tick() {
  ++ticks;
  EndTransmission(a, b);
  EndTransmission(b, a);
  // Half duplex: nobody starts while either side is on the air.
  if (a.airTicksLeft == 0 && b.airTicksLeft == 0) Grant(a);
  // Side a is asked first and wins when both have frames waiting; b gets the channel only if a
  // left it free.
  if (a.airTicksLeft == 0 && b.airTicksLeft == 0) Grant(b);
  for (LinkSide* side : {&a, &b}) {
    side->st().rx.TimerTick.store(kTickDue);
    LinkTimerTick(side->st().link);
  }
}

bool LinkHarness::RunUntil(const std::function<bool()>& done, long maxTicks) {
  for (long n = 0; n < maxTicks; ++n) {
    if (done()) return true;
    Tick();
  }
  // Checked once more, so that a condition met by the last tick still counts.
  return done();
}

}  // namespace tw::test
