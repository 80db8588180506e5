// Two link layers talking over a lossy channel: what one host sends, the other
// host receives exactly once and in order.
#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "link_harness.h"

namespace tw {
namespace {

using test::LinkHarness;
using test::NoticeText;

struct TransferCase {
  int lossPercent;
  std::uint64_t seed;
  int maxframe;
  int mode;  // TXFrmMode
};

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

TEST_P(TransferTest, HostGetsExactlyTheBytesSentAndBothEndFree) {
  const TransferCase& c = GetParam();
  LinkHarness h(c.seed, c.lossPercent);
  for (test::LinkSide* side : {&h.a, &h.b}) {
    side->st().settings.Maxframe[1] = static_cast<std::uint8_t>(c.maxframe);
    side->st().settings.TXFrmMode[1] = static_cast<std::uint8_t>(c.mode);
  }

  std::mt19937 gen(static_cast<std::uint32_t>(c.seed));
  std::vector<std::uint8_t> data(20000);
  for (auto& b : data) b = static_cast<std::uint8_t>(gen());

  const int l = h.Connect(h.a, h.b);
  ASSERT_EQ(l, 0);
  ASSERT_TRUE(h.RunUntil([&] { return h.a.CountNotices('C') > 0; }, 20000)) << "no connection";
  ASSERT_EQ(h.a.link(l).State, kLink);

  // The host sends pieces of 1 to 256 bytes, keeping at most eight outstanding.
  std::size_t sent = 0;
  bool disconnected = false;
  auto step = [&] {
    TAX25Port& r = h.a.link(l);
    while (sent < data.size() && r.SendQueue.size() + r.Window.size() < 8) {
      const std::size_t n = std::min<std::size_t>(1 + gen() % 256, data.size() - sent);
      h.SendData(h.a, l, std::vector<std::uint8_t>(data.begin() + sent, data.begin() + sent + n));
      sent += n;
    }
    if (!disconnected && sent == data.size() && r.SendQueue.empty() && r.Window.empty() &&
        r.State == kLink) {
      h.Disconnect(h.a, l);
      disconnected = true;
    }
  };
  auto finished = [&] {
    step();
    bool free = h.a.link(l).State == kNoLink;
    for (int i = 0; i < kLinksPerChannel; ++i) free = free && h.b.link(i).State == kNoLink;
    return disconnected && free && h.b.CountNotices('d') > 0;
  };
  const bool done = h.RunUntil(finished, 2000000);
  const std::vector<std::uint8_t> got = h.b.HostData();
  std::cout << "loss " << c.lossPercent << " %, Maxframe " << c.maxframe << ", TXFrmMode "
            << c.mode << ": " << got.size() << " bytes delivered, " << h.framesSent
            << " frames sent (" << h.framesLost << " lost), " << h.ticks << " ticks\n";
  ASSERT_TRUE(done) << "sent " << sent << " state A " << int(h.a.link(l).State) << " state B "
                    << int(h.b.link(0).State);
  EXPECT_EQ(got.size(), data.size());
  EXPECT_TRUE(got == data) << "data differ";

  // Exactly one connect and one disconnect notice on each side.
  EXPECT_EQ(h.a.CountNotices('C'), 1);
  EXPECT_EQ(h.b.CountNotices('C'), 1);
  EXPECT_EQ(h.a.CountNotices('d'), 1);
  EXPECT_EQ(h.b.CountNotices('d'), 1);
  for (const auto& m : h.a.HostMessages()) {
    if (m.kind == 'C') { EXPECT_EQ(NoticeText(m), "*** CONNECTED With Station B2BBB"); }
    if (m.kind == 'd') { EXPECT_EQ(NoticeText(m), "*** DISCONNECTED From Station B2BBB"); }
  }
  for (const auto& m : h.b.HostMessages()) {
    if (m.kind == 'C') { EXPECT_EQ(NoticeText(m), "*** CONNECTED To Station A1AAA-1"); }
    if (m.kind == 'd') { EXPECT_EQ(NoticeText(m), "*** DISCONNECTED From Station A1AAA-1"); }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Link, TransferTest,
    ::testing::Values(TransferCase{0, 1, 3, 1}, TransferCase{10, 2, 3, 1},
                      TransferCase{30, 3, 3, 1}, TransferCase{30, 4, 7, 1},
                      TransferCase{30, 5, 4, 0}, TransferCase{10, 6, 7, 0}),
    [](const auto& info) {
      return "Loss" + std::to_string(info.param.lossPercent) + "Maxframe" +
             std::to_string(info.param.maxframe) + "Mode" + std::to_string(info.param.mode);
    });

}  // namespace
}  // namespace tw
