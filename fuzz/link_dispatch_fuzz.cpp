// Arbitrary received frames (and a few host and timer events between them)
// into the link layer of a station with registered callsigns and open links.
// After every event the link records must still be sound.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ax25/ax25_l2.h"
#include "station/station.h"

namespace {

using namespace tw;

// Plays one input as a series of events against a station with four prepared links on channel 1.
// The first byte chooses the settings; after that an op byte picks each event, and Reader supplies
// the bytes that event needs. Events are received frames, timer ticks, host data, taking pending
// frames and the loss of host B. CheckInvariants inspects the link records after the set-up and
// after each event, and the Restore guard resets the shared station when the run ends.
constexpr const char* kCalls[] = {"N0LOC-0", "N0LOC-1", "K1REM-1", "K2XYZ-7", "D1-0", "D2-3"};
constexpr int kHostA = 1;
constexpr int kHostB = 2;

void Check(bool ok) {
  if (!ok) std::abort();
}

// A view that does not own the input. Past the end, byte() gives 0 and bytes() gives what is left,
// so an event cut short still runs and n never wraps below zero.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  bool empty() const { return n == 0; }
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  std::vector<std::uint8_t> bytes(std::size_t count) {
    count = std::min(count, n);
    std::vector<std::uint8_t> v(p, p + count);
    p += count;
    n -= count;
    return v;
  }
};

// The same callsign may be drawn more than once, so a path can have equal ends or repeat a
// digipeater.
std::string PathFrom(Reader& in) {
  // destination, source and up to two digipeaters from the known callsigns
  const int parts = 2 + in.byte() % 3;
  std::string path;
  for (int i = 0; i < parts; ++i) {
    if (i) path += ",";
    path += kCalls[in.byte() % 6];
  }
  return path;
}

Frame StructuredFrame(Reader& in) {
  static constexpr std::uint8_t kTypes[] = {kTypeI,    kTypeRR,   kTypeRNR,  kTypeREJ,
                                            kTypeUI,   kTypeDM,   kTypeSABM, kTypeDISC,
                                            kTypeUA,   kTypeFRMR, kTypeSREJ, kTypeSABME,
                                            kTypeXID};
  const std::uint8_t type = kTypes[in.byte() % 13];
  const std::uint8_t bits = in.byte();
  const std::string path = PathFrom(in);
  const bool supervisory =
      type == kTypeRR || type == kTypeRNR || type == kTypeREJ || type == kTypeSREJ;
  const std::uint8_t cls = type == kTypeI ? kClassI : supervisory ? kClassS : kClassU;
  const std::vector<std::uint8_t> info = in.bytes(in.byte() % 24);
  // Modulo-128 frames too (two control bytes), for links that speak version 2.2.
  const bool extended = (bits & 0x08) && in.byte() % 2;
  Frame f = extended ? BuildExtendedFrame(info, path, LinkPid, in.byte(), in.byte(), cls, type,
                                          (bits >> 6) & 1, bits >> 7)
                     : BuildFrame(info, path, LinkPid, bits & 7, (bits >> 3) & 7, cls, type,
                                  (bits >> 6) & 1, bits >> 7);
  // Sometimes mark digipeaters as repeated.
  if ((bits & 0x30) == 0x30 && f.size() > 22) {
    f[20] |= 0x80;
    f.resize(f.size() - 2);
    const std::uint16_t fcs = ComputeFcs(f, f.size());
    f.push_back(fcs & 0xFF);
    f.push_back(fcs >> 8);
  }
  return f;
}

void CheckInvariants(const Station& st, const std::vector<int>& lostHosts) {
  for (int ch = 1; ch <= kChannels; ++ch)
    for (int l = 0; l < kLinksPerChannel; ++l) {
      const TAX25Port& r = LinkRecord(st.link, ch, l);
      Check(r.State <= kTryLink);
      Check(r.Modulo == 8 || r.Modulo == 128);
      const bool extended = r.Modulo == 128;
      Check(r.Window.size() <= (extended ? st.settings.Maxframe128[ch] : st.settings.Maxframe[ch]));
      Check(r.VS < r.Modulo && r.VR < r.Modulo && r.VA < r.Modulo && r.VsEnd < r.Modulo);
      // Selective reject holds up to 63 frames ahead; otherwise the setting says how many.
      Check(r.Collector.size() <= (extended || r.Srej ? 63u : st.settings.FrameCollector[ch]));
      for (const auto& item : r.Collector) Check(!item.empty() && item.front() < r.Modulo);
      if (r.State == kNoLink) Check(r.Window.empty() && r.SendQueue.empty());
      if (r.State != kNoLink)
        for (int lost : lostHosts) Check(r.Owner != lost);
    }
  for (const auto& [callsign, owner] : st.l2.CallsignRegistry.owners)
    for (int lost : lostHosts) Check(owner != lost);
}

void OpenLinks(Station& st) {
  RegisterCallsign(st.link, "N0LOC-0", kHostA);
  RegisterCallsign(st.link, "N0LOC-1", kHostB);
  struct Open {
    int link;
    const char* local;
    const char* remote;
    const char* digis;
    int owner;
    std::uint8_t state;
  };
  const Open opens[] = {{0, "N0LOC-0", "K1REM-1", "", kHostA, kLink},
                        {1, "N0LOC-1", "K2XYZ-7", "D2-3,D1-0", kHostB, kLink},
                        {2, "N0LOC-0", "K2XYZ-7", "", kHostA, kTryLink},
                        {3, "N0LOC-1", "K1REM-1", "", kHostB, kLink}};
  for (const Open& o : opens) {
    TAX25Port& r = LinkRecord(st.link, 1, o.link);
    r.LocalCall = o.local;
    r.RemoteCall = o.remote;
    r.DigiPath = o.digis;
    r.Owner = o.owner;
    r.Direction = "Outgoing";
    r.State = o.state;
  }
  for (int l : {0, 1, 3}) {
    TAX25Port& r = LinkRecord(st.link, 1, l);
    for (int k = 0; k < 5; ++k) r.SendQueue.push_back(std::vector<std::uint8_t>(1 + k * 20, 'a'));
    ContinueSending(st.link, 1, l, r.RemoteCall + "," + r.LocalCall, r.VS);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader in{data, size};
  // One station for the whole run (making one is costly); what the target
  // touches is put back to its start-up form after every input, so each input
  // starts alike and frees what it allocated.
  static const std::unique_ptr<Station> station = MakeStation(Platform{});
  Station& st = *station;
  struct Restore {
    Station& st;
    ~Restore() {
      st.l2 = LinkLayer{};
      st.agw = AgwState{};
      st.kiss = KissState{};
      st.monitor = MonitorState{};
      st.settings = Settings{};
    }
  } restore{st};
  AgwInit(st.host);
  AgwClientConnect(st.host, kHostA);
  AgwClientConnect(st.host, kHostB);
  const std::uint8_t setup = in.byte();
  st.settings.Maxframe[1] = 1 + setup % 7;
  st.settings.TXFrmMode[1] = (setup >> 3) & 1;
  st.settings.FrameCollector[1] = (setup >> 4) % 7;
  st.settings.NonAX25Frm[1] = setup >> 7;
  st.settings.Retries[1] = 2;
  st.settings.FrackTime[1] = 1;
  OpenLinks(st);
  std::vector<int> lost;
  CheckInvariants(st, lost);

  while (!in.empty()) {
    const std::uint8_t op = in.byte();
    switch (op % 8) {
      case 0: {  // raw bytes as a frame
        const auto raw = in.bytes(in.byte() % 80);
        DispatchReceivedFrame(st.link, 1 + (op >> 7), raw, "");
        break;
      }
      case 1:
      case 2:
      case 3:
        DispatchReceivedFrame(st.link, 1, StructuredFrame(in), "");
        break;
      case 4:  // time passes
        for (int t = op >> 3; t >= 0; --t) LinkTimerTick(st.link);
        break;
      case 5: {  // a host sends data on a link
        const int l = in.byte() % 4;
        TAX25Port& r = LinkRecord(st.link, 1, l);
        if (r.State != kNoLink) {
          r.SendQueue.push_back(in.bytes(1 + in.byte() % 40));
          ContinueSending(st.link, 1, l, PathWithDigis(r, r.RemoteCall + "," + r.LocalCall), r.VS);
        }
        break;
      }
      case 6: {  // channel access takes a link's frames
        const int l = in.byte() % kLinksPerChannel;
        PrepareLinkFrames(st.link, 1, l);
        LinkRecord(st.link, 1, l).PendingFrames.clear();
        break;
      }
      case 7:  // host B goes away
        if (lost.empty()) {
          AgwClientLost(st.host, kHostB);
          lost.push_back(kHostB);
        }
        break;
    }
    CheckInvariants(st, lost);
  }
  return 0;
}
