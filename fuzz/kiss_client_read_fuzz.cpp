// Arbitrary byte streams from KISS hosts, cut into reads by the input itself.
// Receive buffers stay within their limit, queued frames carry their FCS, and
// nothing is queued for a channel that does not exist.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "station/station.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"

namespace {

class ClosingSocket : public tw::ServerSocket {
 public:
  std::vector<int> closed;
  bool Listen(std::uint16_t, const std::string&) override { return true; }
  void Close() override {}
  bool IsListening() const override { return true; }
  void Send(int, const std::uint8_t*, std::size_t) override {}
  void Disconnect(int handle) override { closed.push_back(handle); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A station is large to make; one is kept and its host and link state
  // put back to the start of every run.
  static ClosingSocket socket;
  static std::unique_ptr<tw::Station> st = [] {
    tw::Platform p;
    p.kissServer = &socket;
    return tw::MakeStation(p);
  }();
  socket = ClosingSocket{};
  st->settings = tw::Settings{};
  tw::KissInit(st->host);
  tw::AgwInit(st->host);
  tw::LinkLayerInit(st->link);
  st->settings.KissServer = true;
  st->settings.DualChan = size > 0 && (data[0] & 1);
  st->settings.KISSOptimization[1] = size > 0 && (data[0] & 2);
  tw::KissClientConnect(st->host, 1);
  tw::KissClientConnect(st->host, 2);

  std::size_t at = size > 0 ? 1 : 0;
  while (at < size) {
    const std::uint8_t op = data[at++];
    const std::size_t chunk = std::min<std::size_t>(size - at, (op & 0x7F) * 8 + 1);
    const int handle = (op & 0x80) ? 2 : 1;
    tw::KissClientRead(st->host, handle, data + at, chunk);
    at += chunk;
    for (const tw::KissClient& c : st->kiss.KissClients) {
      if (c.buffer.size() > tw::kKissBufferLimit) std::abort();
    }
  }
  for (int ch = 1; ch <= 4; ++ch) {
    for (const tw::Frame& f : st->kiss.KissTxQueue[ch]) {
      if (f.size() < 2) std::abort();
      const std::uint16_t fcs = tw::ComputeFcs(tw::ByteView(f), f.size() - 2);
      if (f[f.size() - 2] != (fcs & 0xFF) || f[f.size() - 1] != (fcs >> 8)) std::abort();
    }
    if (ch >= 3 && !st->kiss.KissTxQueue[ch].empty()) std::abort();
  }
  if (!st->settings.DualChan && !st->kiss.KissTxQueue[2].empty()) std::abort();
  for (int ch = 1; ch <= 2; ++ch) tw::KissHandOverAtGrant(st->host, ch);
  return 0;
}
