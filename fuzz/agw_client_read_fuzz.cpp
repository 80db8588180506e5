// Arbitrary byte streams from AGWPE hosts, cut into reads by the input
// itself, with hosts coming and going; then every frame the hosts queued, and
// the input itself taken as a frame, goes through the monitor and raw copies
// in both directions. Every byte the station sends back must form whole,
// well-framed messages, and no request may touch channels that do not exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "station/station.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"

namespace {

class RecordingSocket : public tw::ServerSocket {
 public:
  std::map<int, std::vector<std::uint8_t>> sent;
  bool Listen(std::uint16_t, const std::string&) override { return true; }
  void Close() override {}
  bool IsListening() const override { return true; }
  void Send(int handle, const std::uint8_t* data, std::size_t size) override {
    auto& v = sent[handle];
    v.insert(v.end(), data, data + size);
  }
  void Disconnect(int) override {}
};

// Whole messages only: every header's length is followed by exactly that
// much data, and the reserved bytes are zero.
void CheckWellFramed(const std::vector<std::uint8_t>& s) {
  std::size_t at = 0;
  while (at < s.size()) {
    if (s.size() - at < 36) std::abort();
    for (int i : {1, 2, 3, 5, 7, 30, 31, 32, 33, 34, 35}) {
      if (s[at + i] != 0) std::abort();
    }
    const std::size_t n = 36 + s[at + 28] + 256u * s[at + 29];
    if (s.size() - at < n) std::abort();
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A station is large to make; one is kept and its host and link state
  // put back to the start of every run.
  static RecordingSocket socket;
  static std::unique_ptr<tw::Station> st = [] {
    tw::Platform p;
    p.agwServer = &socket;
    return tw::MakeStation(p);
  }();
  socket = RecordingSocket{};
  st->settings = tw::Settings{};
  tw::KissInit(st->host);
  tw::AgwInit(st->host);
  tw::LinkLayerInit(st->link);
  st->settings.DualChan = size > 0 && (data[0] & 1);
  st->settings.KISSOptimization[1] = size > 0 && (data[0] & 2);
  tw::AgwClientConnect(st->host, 1);
  tw::AgwClientConnect(st->host, 2);
  int nextHandle = 3;

  std::size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t chunk = std::min<std::size_t>(size - at, (op & 0x3F) * 4 + 1);
    const int handle = (op & 0x40) ? 2 : 1;
    if ((op & 0xC0) == 0xC0 && chunk == 1) {
      // A host leaves and a new one comes.
      tw::AgwClientLost(st->host, handle);
      tw::AgwClientConnect(st->host, nextHandle++);
    }
    tw::AgwClientRead(st->host, handle, data + at, chunk);
    at += chunk;
  }
  for (int ch = 3; ch <= 4; ++ch) {
    if (!st->l2.TxQueue[ch].empty()) std::abort();
  }
  if (!st->settings.DualChan && !st->l2.TxQueue[2].empty()) std::abort();

  // Copies for hosts that asked for everything, of frames as odd as the
  // input: what hosts queued ("K" frames are arbitrary) and the input itself.
  for (tw::AgwClient& c : st->agw.AgwClients) c.monitor = c.raw = true;
  const tw::Frame asFrame(data, data + size);
  for (int direction = 0; direction <= 1; ++direction) {
    tw::AgwSendRaw(st->host, 1, asFrame);
    tw::AgwSendMonitor(st->host, 1, direction, asFrame);
    for (int ch = 1; ch <= 2; ++ch) {
      for (const tw::Frame& f : st->l2.TxQueue[ch]) tw::AgwSendMonitor(st->host, ch, direction, f);
    }
  }
  for (const auto& [handle, bytes] : socket.sent) CheckWellFramed(bytes);
  return 0;
}
