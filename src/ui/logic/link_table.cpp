/*
 * Turns the link layer's port records into rows of text for the status grid, at a slower pace than
 * it is called. RefreshStatusTable counts its calls and, when a rebuild is due, sizes the rows and
 * fills them channel by channel. The caller must keep the table state between calls, as it holds
 * the counters and the cells that a rebuild leaves standing. The port records are written too:
 * their byte marks move here.
 */
#include "ui/logic/link_table.h"

#include <cmath>
#include <cstdlib>

namespace tw {

namespace {

constexpr std::uint16_t kRefreshPeriod = 10;
constexpr std::uint16_t kThroughputPeriod = 30;

std::string BytesPerSecond(std::int32_t now, std::int32_t mark) {
  // Widened to double before subtracting, so two far-apart 32-bit counts cannot overflow; 4500
  // against a mark of 1500 gives 3000 / 30, shown as 100.
  const double diff = std::fabs(static_cast<double>(now) - static_cast<double>(mark));
  return std::to_string(static_cast<long long>(std::nearbyint(diff / kThroughputPeriod)));
}

// Leaves columns 8 and 9 alone; they belong to UpdateThroughput.
void WriteLinkCells(std::vector<std::string>& cells, const TAX25Port& link) {
  cells[0] = link.LocalCall;
  cells[1] = link.RemoteCall;
  cells[2] = LinkStateText(link.State);
  cells[3] = std::to_string(link.SentPackets);
  cells[4] = std::to_string(link.SentBytes);
  cells[5] = std::to_string(link.RcvdPackets);
  cells[6] = std::to_string(link.RcvdBytes);
  cells[7] = std::to_string(link.RcvdCollected);
  cells[10] = link.Direction;
  cells[11] = LinkVersionText(link);
}

void UpdateThroughput(StatusTableState& t, std::vector<std::string>& cells, TAX25Port& link) {
  if (t.throughputCounter != kThroughputPeriod) {
    ++t.throughputCounter;
    return;
  }
  t.throughputCounter = 0;
  cells[8] = BytesPerSecond(link.SentBytes, link.SentBytesMark);
  cells[9] = BytesPerSecond(link.RcvdBytes, link.RcvdBytesMark);
  // The marks move only after both differences are taken; moved earlier, they would make the rates
  // zero.
  link.SentBytesMark = link.SentBytes;
  link.RcvdBytesMark = link.RcvdBytes;
}

}  // namespace

const std::array<std::string, kStatusColumns>& StatusHeaderTexts() {
  static const std::array<std::string, kStatusColumns> kHeaders = {
      "MyCall",    "DestCall", "Status", "Sent pkts", "Sent bytes", "Rcvd pkts",
      "Rcvd bytes", "Rcvd FC", "CPS TX", "CPS RX",    "Direction", "Version"};
  return kHeaders;
}

std::string LinkStateText(std::uint8_t state) {
  switch (state) {
    case 1: return "Link";
    case 2: return "Chk link";
    case 3: return "Wait ack";
    case 4: return "Try link";
    case 5: return "Try unlink";
    default: return "";
  }
}

bool RefreshStatusTable(StatusTableState& t, LinkLayer& l2) {
  if (t.refreshCounter < kRefreshPeriod) {
    ++t.refreshCounter;
    return false;
  }
  t.refreshCounter = 0;
  std::size_t active = 0;
  for (int ch = 1; ch <= kRadioChannels; ++ch)
    for (const TAX25Port& link : l2.Links[static_cast<std::size_t>(ch)])
      if (link.State != kNoLink) ++active;
  t.rows.resize(std::max<std::size_t>(active, 1), LinkTableRow{std::vector<std::string>(kStatusColumns)});
  // The row kept for an empty table may still hold a closed link's texts.
  if (active == 0) t.rows[0].cells.assign(kStatusColumns, std::string());
  std::size_t row = 0;
  for (int ch = 1; ch <= kRadioChannels; ++ch) {
    for (TAX25Port& link : l2.Links[static_cast<std::size_t>(ch)]) {
      // The same test as in the count above, so the row index stays below the number of rows.
      if (link.State == kNoLink) continue;
      auto& cells = t.rows[row++].cells;
      WriteLinkCells(cells, link);
      UpdateThroughput(t, cells, link);
    }
  }
  return true;
}

}  // namespace tw
