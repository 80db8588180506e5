// Two stations on one simulated radio channel, the sender with a transmit time
// limit shorter than what its link has to send: each transmission ends between
// frames before the limit, the rest goes in the next, and every byte arrives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agw_wire.h"
#include "station/station.h"
#include "host/ax25_agw.h"
#include "link_harness.h"
#include "radio_channel.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kHost = 7;
constexpr double kBlockSeconds = 512.0 / 48000.0;

void HostSends(Station& st, char kind, const std::string& from, const std::string& to,
               const test::Bytes& data = {}) {
  const test::Bytes m = test::AgwRequest(0, kind, 0xF0, from, to, data);
  AgwClientRead(st.host, kHost, m.data(), m.size());
}

TEST(TransmitTimeLimit, ALinkTransferLongerThanTheLimitGoesOutInTransmissionsEndingBetweenFrames) {
  const fs::path dir = fs::path(::testing::TempDir()) / "tw-time-limit";
  fs::create_directories(dir);
  {
    // Seven frames of 250 bytes take about 1.5 s on the air; the limit is 1 s.
    test::SimStation a((dir / "a.ini").string(),
                       "[Init]\nPTT=COM1\nTXTimeLimit=1\n[AX25_A]\nMaxframe=7\nFrackTime=3\n"
                       "[AGWHost]\nServer=1\n[KISS]\nServer=0\n");
    test::SimStation b((dir / "b.ini").string(),
                       "[Init]\nPTT=COM1\n[AGWHost]\nServer=1\n[KISS]\nServer=0\n");
    test::RadioChannel air(a, b, 20261225, 1000.0);
    AgwClientConnect(a.st->host, kHost);
    AgwClientConnect(b.st->host, kHost);
    HostSends(*a.st, 'X', "AAA1", "");
    HostSends(*b.st, 'X', "BBB1", "");
    HostSends(*a.st, 'C', "AAA1", "BBB1");

    test::Bytes payload(3500);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    bool sent = false;
    std::vector<std::uint8_t> received;
    const std::int64_t limit = static_cast<std::int64_t>(300 / kBlockSeconds);
    std::int64_t keyed = 0, longest = 0;
    while (air.blocks < limit && received.size() < payload.size()) {
      air.Step();
      ASSERT_EQ(a.serial.line.rts, a.st->sound.TxState[1] == 2) << "block " << air.blocks;
      keyed = a.serial.line.rts ? keyed + 1 : 0;
      longest = std::max(longest, keyed);
      if (!sent && a.st->l2.Links[1][0].State == kLink) {
        sent = true;
        for (std::size_t at = 0; at < payload.size(); at += 250)
          HostSends(*a.st, 'D', "AAA1", "BBB1",
                    test::Bytes(payload.begin() + static_cast<long>(at),
                                payload.begin() + static_cast<long>(std::min(payload.size(), at + 250))));
      }
      for (const test::AgwMessage& m : test::ParseAgwMessages(b.fakes.agwServer.Take(kHost)))
        if (m.kind == 'D') received.insert(received.end(), m.data.begin(), m.data.end());
    }
    ASSERT_TRUE(sent);
    EXPECT_TRUE(received == payload) << received.size() << " of " << payload.size() << " bytes";
    // No transmission ran into the limit: each ended between frames.
    EXPECT_TRUE(a.fakes.ui.notices.empty()) << a.fakes.ui.notices.front();
    EXPECT_TRUE(b.fakes.ui.notices.empty());
    EXPECT_LE(longest, static_cast<std::int64_t>(1.0 / kBlockSeconds));
    std::printf("time limit: %zu bytes in %.1f s, the longest transmission %.2f s\n",
                payload.size(), static_cast<double>(air.blocks) * kBlockSeconds,
                static_cast<double>(longest) * kBlockSeconds);
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
