// The AGWPE server under load and bad input, over real TCP: 200 hosts with
// monitor and raw copies on, each receiving every frame the station decodes
// from a recording; hosts that never read, send garbage, promise data that
// never comes or leave mid-request do not disturb the others.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "host_tcp_harness.h"
#include "modem/ax25_mod.h"

namespace tw {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

using test::AgwRequest;
using test::Bytes;
using test::Client;
using test::HostStation;
using test::PumpUntil;

// Current and peak resident size of this process, in KiB.
long ResidentKib(const char* field) {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return -1;
}

// Counts the whole AGWPE messages in a client's stream by kind, and checks
// the stream is well framed; consumes what it counted.
struct MessageCounter {
  std::size_t raw = 0;
  std::size_t monitor = 0;
  std::size_t other = 0;
  std::vector<Bytes> rawFrames;  // the frames of the "K" copies, in order
  void Take(Client& c) {
    std::size_t at = 0;
    const Bytes& b = c.received;
    while (b.size() - at >= 36) {
      const std::size_t n = 36 + b[at + 28] + 256u * b[at + 29];
      if (b.size() - at < n) break;
      const char kind = static_cast<char>(b[at + 4]);
      if (kind == 'K') {
        ++raw;
        rawFrames.emplace_back(b.begin() + at + 37, b.begin() + at + n);
      } else if (kind == 'U') {
        ++monitor;
      } else {
        ++other;
      }
      at += n;
    }
    c.received.erase(c.received.begin(), c.received.begin() + at);
  }
};

TEST(HostLoad, TwoHundredMonitoringHostsGetEveryDecodedFrame) {
  constexpr int kClients = 200;
  constexpr int kTransmissions = 25;
  constexpr int kFramesEach = 4;

  // The recording: frames as a second station sends them, one channel.
  test::FakePlatform senderFakes;
  auto sender = test::MakeModemStation(senderFakes);
  std::vector<Frame> sent;
  std::vector<std::vector<std::int16_t>> recording;
  for (int t = 0; t < kTransmissions; ++t) {
    std::vector<Frame> frames;
    for (int i = 0; i < kFramesEach; ++i) {
      const int n = t * kFramesEach + i;
      frames.push_back(test::UiFrame("APRS-0,W1AW-9,WIDE1-1",
                                     "!4903.50N/07201.75W-frame " + std::to_string(n)));
    }
    sent.insert(sent.end(), frames.begin(), frames.end());
    recording.push_back(ModulateTransmission(*sender, 1, frames));
  }

  HostStation h(true);
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(h.ConnectAgw());
    ASSERT_TRUE(clients.back()->Write(
        test::Concat(AgwRequest(0, 'm', 0, "", "", {}), AgwRequest(0, 'k', 0, "", "", {}))));
  }
  ASSERT_TRUE(PumpUntil([&] {
    for (const AgwClient& c : h.st().agw.AgwClients) {
      if (!c.monitor || !c.raw) return false;
    }
    return h.st().agw.AgwClients.size() == kClients;
  }));

  std::vector<MessageCounter> counts(kClients);
  const auto drainAll = [&] {
    for (int i = 0; i < kClients; ++i) {
      clients[i]->Drain();
      counts[i].Take(*clients[i]);
    }
  };
  for (const auto& transmission : recording) {
    test::ReceiveSamples(h.st(), 1, transmission, 8);
    QCoreApplication::processEvents();
    drainAll();
  }
  const std::size_t expected = sent.size();
  ASSERT_TRUE(PumpUntil([&] {
    drainAll();
    for (const MessageCounter& c : counts) {
      if (c.raw < expected || c.monitor < expected) return false;
    }
    return true;
  })) << "client 0 has " << counts[0].raw << " raw and " << counts[0].monitor << " monitor";

  std::vector<Bytes> sentWithoutFcs;
  for (const Frame& f : sent) sentWithoutFcs.emplace_back(f.begin(), f.end() - 2);
  for (int i = 0; i < kClients; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(counts[i].raw, expected);
    EXPECT_EQ(counts[i].monitor, expected);
    EXPECT_EQ(counts[i].other, 0u);
    EXPECT_EQ(counts[i].rawFrames, sentWithoutFcs);
  }
  std::printf("[ load ] %d clients, %zu frames decoded, %zu messages delivered, peak RSS %ld KiB\n",
              kClients, expected, 2 * expected * kClients, ResidentKib("VmHWM:"));
}

TEST(HostLoad, BadHostsDoNotDisturbTheOthers) {
  HostStation h;
  auto good = h.ConnectAgw();
  auto silent = h.ConnectAgw(4096);  // never reads, tiny receive window
  auto garbage = h.ConnectAgw();
  auto promiser = h.ConnectAgw();
  auto leaver = h.ConnectAgw();
  for (Client* c : {good.get(), silent.get()}) {
    ASSERT_TRUE(c->Write(AgwRequest(0, 'm', 0, "", "", {})));
  }
  ASSERT_TRUE(PumpUntil([&] {
    return h.st().agw.AgwClients[0].monitor && h.st().agw.AgwClients[1].monitor;
  }));
  const int silentHandle = h.st().agw.AgwClients[1].handle;

  // Garbage: seeded random bytes, whatever requests they happen to form.
  std::mt19937 rng(12345);
  Bytes noise(1 << 20);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  ASSERT_TRUE(garbage->Write(noise));
  // A header that promises 65535 data bytes, then nothing.
  Bytes header = AgwRequest(0, 'M', 0, "N0CALL", "CQ", {});
  header[28] = 0xFF;
  header[29] = 0xFF;
  ASSERT_TRUE(promiser->Write(header));
  // Half a request, then gone.
  const Bytes half = AgwRequest(0, 'X', 0, "N0CALL", "", {});
  ASSERT_TRUE(leaver->Write(Bytes(half.begin(), half.begin() + 20)));
  ASSERT_TRUE(PumpUntil([&] {
    for (const AgwClient& c : h.st().agw.AgwClients) {
      if (c.handle == h.st().agw.AgwClients[4].handle && c.buffer.size() == 20) return true;
    }
    return false;
  }));
  leaver->Close();

  // Flood: 3000 received frames with 1500 bytes of text each, about 4.6 MB
  // of monitor copies for every monitoring host.
  const long rssBefore = ResidentKib("VmRSS:");
  const Frame big = test::UiFrame("APRS-0,W1AW-9", std::string(1500, 'x'));
  constexpr std::size_t kFrames = 3000;
  std::size_t goodMessages = 0;
  long rssPeak = rssBefore;
  for (std::size_t i = 0; i < kFrames; ++i) {
    DispatchReceivedFrame(h.st().link, 1, big, "");
    if (i % 20 == 0) {
      QCoreApplication::processEvents();
      good->Drain();
      while (test::AgwMessageLength(good->received) > 0) {
        good->Take(test::AgwMessageLength(good->received));
        ++goodMessages;
      }
      rssPeak = std::max(rssPeak, ResidentKib("VmRSS:"));
    }
  }
  ASSERT_TRUE(PumpUntil([&] {
    good->Drain();
    while (test::AgwMessageLength(good->received) > 0) {
      good->Take(test::AgwMessageLength(good->received));
      ++goodMessages;
    }
    return goodMessages >= kFrames;
  }));
  EXPECT_EQ(goodMessages, kFrames);

  // The host that never read is gone; the garbage sender, the one that
  // promised data and the reader are still served.
  ASSERT_TRUE(PumpUntil([&] {
    for (const AgwClient& c : h.st().agw.AgwClients) {
      if (c.handle == silentHandle) return false;
    }
    return true;
  }));
  EXPECT_EQ(h.st().agw.AgwClients.size(), 3u);
  for (const AgwClient& c : h.st().agw.AgwClients) EXPECT_LE(c.buffer.size(), 36u + 65535u);
  // The reader still gets answers. (The garbage sender stays connected, but
  // its stream has no request boundaries left to find.)
  good->received.clear();
  ASSERT_TRUE(good->Write(AgwRequest(0, 'R', 0, "", "", {})));
  ASSERT_TRUE(PumpUntil([&] {
    good->Drain();
    return good->received.size() >= 44;
  }));
  EXPECT_FALSE(garbage->closed);
  EXPECT_EQ(Bytes(good->received.end() - 8, good->received.end()),
            (Bytes{0xD5, 0x07, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00}));
  std::printf("[ load ] flood of %zu frames: RSS before %ld KiB, peak during %ld KiB, growth %ld KiB\n",
              kFrames, rssBefore, rssPeak, rssPeak - rssBefore);
  // Bounded: the silent host's backlog is capped at 1 MiB, not 4.6 MB. The
  // address sanitizer keeps freed memory in quarantine, so its resident size
  // says nothing about what the station holds.
  if (!kSanitized) {
    EXPECT_LT(rssPeak - rssBefore, 32 * 1024);
  }
}

}  // namespace
}  // namespace tw
