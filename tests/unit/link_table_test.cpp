// The link status table: refresh period, row order, cell texts and throughput.
#include "ui/logic/link_table.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tw {
namespace {

// The tests write link records directly and then refresh the table, with no frames or timers
// involved. The table state lives as long as the fixture, because the refresh and throughput
// counters have to carry over from one call to the next.
class LinkTableTest : public ::testing::Test {
 protected:
  TAX25Port& Link(int channel, int index) {
    return l2->Links[static_cast<std::size_t>(channel)][static_cast<std::size_t>(index)];
  }
  // Touches only the state and the texts; byte and packet counts keep their values, so a test sets
  // those separately.
  void Open(int channel, int index, const std::string& remote, std::uint8_t state = kLink) {
    TAX25Port& p = Link(channel, index);
    p.State = state;
    p.LocalCall = "N0CALL";
    p.RemoteCall = remote;
    p.Direction = "Outgoing";
  }
  // Runs refreshes up to and including the next rebuild.
  void Rebuild() {
    // Eleven tries suffice from any point in the period, since every eleventh refresh rebuilds.
    // FAIL only leaves this helper, so the calling test would go on with an old table.
    for (int i = 0; i < 11; ++i)
      if (RefreshStatusTable(table, *l2)) return;
    FAIL() << "no rebuild in eleven refreshes";
  }
  // Gives one text for each row, in row order, so a comparison checks the number of rows as well.
  // The index follows the header: 1 is DestCall, 2 Status, 8 and 9 the CPS pair, 11 Version.
  std::vector<std::string> Column(int column) const {
    std::vector<std::string> texts;
    for (const LinkTableRow& r : table.rows) texts.push_back(r.cells[static_cast<std::size_t>(column)]);
    return texts;
  }

  std::unique_ptr<LinkLayer> l2 = std::make_unique<LinkLayer>();
  StatusTableState table;
};

TEST_F(LinkTableTest, HeaderTexts) {
  const std::array<std::string, kStatusColumns> expected = {
      "MyCall",     "DestCall", "Status", "Sent pkts", "Sent bytes", "Rcvd pkts",
      "Rcvd bytes", "Rcvd FC",  "CPS TX", "CPS RX",    "Direction", "Version"};
  EXPECT_EQ(StatusHeaderTexts(), expected);
}

TEST_F(LinkTableTest, RebuiltOnEveryEleventhRefresh) {
  Open(1, 0, "N1CALL");
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(RefreshStatusTable(table, *l2)) << i;
  // The link is already open, but until the first rebuild the table shows a single empty row.
  ASSERT_EQ(Column(1), std::vector<std::string>{""});
  EXPECT_TRUE(RefreshStatusTable(table, *l2));
  EXPECT_EQ(Column(1), std::vector<std::string>{"N1CALL"});
  // The count starts afresh after a rebuild, so the second period is as long as the first.
  for (int i = 0; i < 10; ++i) EXPECT_FALSE(RefreshStatusTable(table, *l2)) << i;
  EXPECT_TRUE(RefreshStatusTable(table, *l2));
}

TEST_F(LinkTableTest, NoLinkLeavesOneEmptyRow) {
  Rebuild();
  ASSERT_EQ(table.rows.size(), 1u);
  EXPECT_EQ(table.rows[0].cells, std::vector<std::string>(kStatusColumns));
}

TEST_F(LinkTableTest, RowsInRecordOrderOfBothChannels) {
  // Opened out of order on purpose: rows come by channel first and record index second, whatever
  // the order of opening or the state of the link.
  Open(2, 5, "N2CALL");
  Open(1, 7, "N17CAL", kWaitAck);
  Open(1, 2, "N12CAL", kTryLink);
  Rebuild();
  EXPECT_EQ(Column(1), (std::vector<std::string>{"N12CAL", "N17CAL", "N2CALL"}));
  EXPECT_EQ(Column(2), (std::vector<std::string>{"Try link", "Wait ack", "Link"}));
}

TEST_F(LinkTableTest, CellsOfALink) {
  Open(1, 0, "N1CALL-3", kChkLink);
  TAX25Port& p = Link(1, 0);
  p.SentPackets = 12;
  p.SentBytes = 3456;
  p.RcvdPackets = 7;
  p.RcvdBytes = 890;
  p.RcvdCollected = 2;
  p.Direction = "Incoming";
  Rebuild();
  // Both CPS cells are blank because no throughput has been computed yet, and "Rcvd FC" comes from
  // RcvdCollected.
  const std::vector<std::string> expected = {"N0CALL", "N1CALL-3", "Chk link", "12",  "3456", "7",
                                             "890",    "2",        "",         "",    "Incoming",
                                             "2.0"};
  EXPECT_EQ(table.rows[0].cells, expected);
  // The version text follows the modulus of the link: 128 gives "2.2", the value a record starts
  // with gives "2.0".
  p.Modulo = 128;
  Rebuild();
  EXPECT_EQ(table.rows[0].cells[11], "2.2");
}

TEST_F(LinkTableTest, StateTexts) {
  // Plain numbers instead of the named constants, so each text is tied to the stored value itself.
  EXPECT_EQ(LinkStateText(1), "Link");
  EXPECT_EQ(LinkStateText(2), "Chk link");
  EXPECT_EQ(LinkStateText(3), "Wait ack");
  EXPECT_EQ(LinkStateText(4), "Try link");
  EXPECT_EQ(LinkStateText(5), "Try unlink");
}

TEST_F(LinkTableTest, ThroughputOnTheThirtiethRowVisit) {
  Open(1, 0, "N1CALL");
  TAX25Port& p = Link(1, 0);
  p.SentBytes = 3000;
  p.RcvdBytes = 1515;
  // Thirty row visits count up, the next one computes.
  for (int visit = 0; visit < 30; ++visit) {
    // With a single link each rebuild visits one row, so one pass of this loop adds one to the
    // counter.
    Rebuild();
    ASSERT_EQ(table.rows[0].cells[8], "") << visit;
  }
  EXPECT_EQ(table.throughputCounter, 30);
  Rebuild();
  // The bytes since the last mark, divided by 30: 3000 / 30 is 100, and 1515 / 30 is 50.5.
  EXPECT_EQ(table.rows[0].cells[8], "100");
  EXPECT_EQ(table.rows[0].cells[9], "50");  // 50.5 rounds to even
  // The marks take over the current counts, so the next figure covers only the bytes that come
  // after this point.
  EXPECT_EQ(p.SentBytesMark, 3000);
  EXPECT_EQ(p.RcvdBytesMark, 1515);
  EXPECT_EQ(table.throughputCounter, 0);
  // The next visits keep the figures until the counter comes round again.
  p.SentBytes = 6000;
  Rebuild();
  EXPECT_EQ(table.rows[0].cells[8], "100");
}

TEST_F(LinkTableTest, ThroughputIsTheAbsoluteDifference) {
  // A snapshot above the count (a reused record) still gives a positive rate.
  Open(1, 0, "N1CALL");
  Link(1, 0).SentBytes = 100;
  Link(1, 0).SentBytesMark = 3100;
  // Puts the counter where thirty visits would have left it, so the very next rebuild computes:
  // 100 - 3100 is -3000, which shows as 100.
  table.throughputCounter = 30;
  Rebuild();
  EXPECT_EQ(table.rows[0].cells[8], "100");
}

TEST_F(LinkTableTest, RowsShrinkWhenLinksClose) {
  Open(1, 1, "N1CALL");
  Open(1, 2, "N2CALL");
  Open(2, 3, "N3CALL");
  Rebuild();
  ASSERT_EQ(table.rows.size(), 3u);
  Link(1, 1).State = kNoLink;
  Link(2, 3).State = kNoLink;
  Rebuild();
  EXPECT_EQ(Column(1), std::vector<std::string>{"N2CALL"});
  Link(1, 2).State = kNoLink;
  Rebuild();
  ASSERT_EQ(table.rows.size(), 1u);
  // The row count is 1 both before and after the last link closes, so only the cells prove that
  // the text of N2CALL was cleared.
  EXPECT_EQ(table.rows[0].cells, std::vector<std::string>(kStatusColumns));
}

}  // namespace
}  // namespace tw
