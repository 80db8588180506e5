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

// The list of cases at the end fills this by position, so the order of the fields matters. A case
// with five values leaves v22 false and runs with version 2.0.
struct TransferCase {
  int lossPercent;
  std::uint64_t seed;
  int maxframe;
  int mode;        // TXFrmMode
  bool bothWays;   // B's host sends as much back on the same link
  bool v22 = false;  // both sides version 2.2: modulo 128, maxframe is Maxframe128
};

// googletest finds this by argument-dependent lookup and uses it to show the parameter, so it has
// to stay in the namespace of TransferCase.
void PrintTo(const TransferCase& c, std::ostream* os) {
  *os << c.lossPercent << "% loss, Maxframe " << c.maxframe << ", mode " << c.mode
      << (c.bothWays ? ", both ways" : "") << (c.v22 ? ", version 2.2" : "") << ", seed "
      << c.seed;
}

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

// One direction of the transfer: what a host sends and how far it got.
struct Flow {
  // Not owned: points to h.a or h.b, so the harness must outlive the flow.
  test::LinkSide* side;
  int link;
  std::vector<std::uint8_t> data;
  // Bytes handed to SendData so far, which says nothing about their arrival.
  std::size_t sent = 0;
};

TEST_P(TransferTest, HostGetsExactlyTheBytesSentAndBothEndFree) {
  const TransferCase& c = GetParam();
  LinkHarness h(c.seed, c.lossPercent);
  for (test::LinkSide* side : {&h.a, &h.b}) {
    side->st().settings.MaxVersion[1] = c.v22 ? "2.2" : "2.0";
    // Version 2.2 cases go up to 127, too much for modulo 8, where at most 7 frames can be
    // outstanding. They therefore put a fixed 3 here and their own value in Maxframe128.
    side->st().settings.Maxframe[1] = static_cast<std::uint8_t>(c.v22 ? 3 : c.maxframe);
    side->st().settings.Maxframe128[1] = static_cast<std::uint8_t>(c.maxframe);
    side->st().settings.TXFrmMode[1] = static_cast<std::uint8_t>(c.mode);
  }

  // Payloads and piece lengths both draw from this one generator, so an added or reordered draw
  // changes the later ones for the same seed.
  std::mt19937 gen(static_cast<std::uint32_t>(c.seed));
  const auto randomData = [&] {
    std::vector<std::uint8_t> data(20000);
    for (auto& b : data) b = static_cast<std::uint8_t>(gen());
    return data;
  };

  const int l = h.Connect(h.a, h.b);
  ASSERT_EQ(l, 0);
  ASSERT_TRUE(h.RunUntil([&] { return h.a.CountNotices('C') > 0; }, 20000)) << "no connection";
  ASSERT_EQ(h.a.link(l).State, kLink);
  EXPECT_EQ(h.a.link(l).Modulo, c.v22 ? 128 : 8);
  // B's link number need not equal A's, so it is looked up by the pair of callsigns, with B's own
  // first.
  const int lb = FindLinkByCalls(h.b.st().link, 1, h.b.callsign, h.a.callsign);
  ASSERT_GE(lb, 0);

  std::vector<Flow> flows;
  flows.push_back(Flow{&h.a, l, randomData()});
  if (c.bothWays) flows.push_back(Flow{&h.b, lb, randomData()});

  // Each host sends pieces of 1 to 256 bytes, keeping at most eight outstanding.
  bool disconnected = false;
  auto step = [&] {
    bool idle = true;
    for (Flow& f : flows) {
      TAX25Port& r = f.side->link(f.link);
      while (r.State != kNoLink && f.sent < f.data.size() &&
             r.SendQueue.size() + r.Window.size() < 8) {
        // The draw is capped by what is left: a draw of 200 with 100 bytes remaining gives n =
        // 100, so the last piece ends exactly at the end of the data.
        const std::size_t n = std::min<std::size_t>(1 + gen() % 256, f.data.size() - f.sent);
        h.SendData(*f.side, f.link,
                   std::vector<std::uint8_t>(f.data.begin() + f.sent, f.data.begin() + f.sent + n));
        f.sent += n;
      }
      // Everything must be handed over and both SendQueue and Window empty in each flow.
      // Disconnecting earlier could cut off data that is still under way.
      idle = idle && f.sent == f.data.size() && r.SendQueue.empty() && r.Window.empty() &&
             r.State == kLink;
    }
    // The flag keeps later passes from asking for a second disconnect.
    if (!disconnected && idle) {
      h.Disconnect(h.a, l);
      disconnected = true;
    }
  };
  // This predicate also drives the transfer: each evaluation first runs step(), which tops up the
  // queues. Without that call no data would be sent.
  auto finished = [&] {
    step();
    bool free = h.a.link(l).State == kNoLink;
    // Looks at all of B's links, not just lb, so a stray second link would keep the test from
    // finishing.
    for (int i = 0; i < kLinksPerChannel; ++i) free = free && h.b.link(i).State == kNoLink;
    return disconnected && free && h.b.CountNotices('d') > 0;
  };
  const bool done = h.RunUntil(finished, 2000000);
  const std::vector<std::uint8_t> gotB = h.b.HostData();
  const std::vector<std::uint8_t> gotA = h.a.HostData();
  // Printed before the assertion on done, so a run that hits the limit still reports how far it
  // got.
  std::cout << "loss " << c.lossPercent << " %, Maxframe " << c.maxframe << ", TXFrmMode "
            << c.mode << (c.bothWays ? ", both ways" : "") << (c.v22 ? ", version 2.2" : "")
            << ": " << gotB.size() << " + "
            << gotA.size() << " bytes delivered, " << h.framesSent << " frames sent ("
            << h.framesLost << " lost), " << h.ticks << " ticks\n";
  ASSERT_TRUE(done) << "sent " << flows[0].sent << " state A " << int(h.a.link(l).State)
                    << " state B " << int(h.b.link(lb).State);
  EXPECT_EQ(gotB.size(), flows[0].data.size());
  // Comparing inside EXPECT_TRUE keeps the byte values out of the failure message; the size check
  // above shows missing or extra bytes.
  EXPECT_TRUE(gotB == flows[0].data) << "data A to B differ";
  if (c.bothWays) {
    EXPECT_EQ(gotA.size(), flows[1].data.size());
    EXPECT_TRUE(gotA == flows[1].data) << "data B to A differ";
  } else {
    EXPECT_TRUE(gotA.empty());
  }

  // Exactly one connect and one disconnect notice on each side.
  EXPECT_EQ(h.a.CountNotices('C'), 1);
  EXPECT_EQ(h.b.CountNotices('C'), 1);
  EXPECT_EQ(h.a.CountNotices('d'), 1);
  EXPECT_EQ(h.b.CountNotices('d'), 1);
  for (const auto& m : h.a.HostMessages()) {
    // The wording depends on the role: A, which made the call, reads "With", while B, which was
    // called, reads "To".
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
    ::testing::Values(TransferCase{0, 1, 3, 1, false}, TransferCase{10, 2, 3, 1, false},
                      TransferCase{30, 3, 3, 1, false}, TransferCase{30, 4, 7, 1, false},
                      TransferCase{30, 5, 4, 0, false}, TransferCase{10, 6, 7, 0, false},
                      TransferCase{0, 7, 3, 1, true}, TransferCase{10, 8, 4, 1, true},
                      TransferCase{30, 9, 7, 1, true}, TransferCase{30, 10, 4, 0, true},
                      TransferCase{0, 11, 32, 1, true, true}, TransferCase{10, 12, 32, 1, true, true},
                      TransferCase{30, 13, 127, 1, true, true}, TransferCase{30, 14, 7, 0, false, true}),
    [](const auto& info) {
      // Test names must be unique, and the seed is not part of them, so two cases differing only
      // in seed would clash. {10, 8, 4, 1, true} becomes Loss10Maxframe4Mode1BothWays.
      return "Loss" + std::to_string(info.param.lossPercent) + "Maxframe" +
             std::to_string(info.param.maxframe) + "Mode" + std::to_string(info.param.mode) +
             (info.param.bothWays ? "BothWays" : "") + (info.param.v22 ? "Version22" : "");
    });

}  // namespace
}  // namespace tw
