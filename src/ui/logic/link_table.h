// The link status table: one row per link that is not idle, channel 1's
// records before channel 2's, rebuilt on every eleventh refresh, with the
// throughput of a row worked out on every thirtieth row visit.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25_l2.h"
#include "base/platform.h"

namespace tw {

inline constexpr int kStatusColumns = 12;

// Header texts of columns 0 to 10.
const std::array<std::string, kStatusColumns>& StatusHeaderTexts();
// "Link", "Chk link", "Wait ack", "Try link", "Try unlink"; empty for idle.
std::string LinkStateText(std::uint8_t state);

struct StatusTableState {
  std::uint16_t refreshCounter = 0;
  std::uint16_t throughputCounter = 0;
  // Data rows (the grid's rows 1..); always at least one, an empty one when no link is open.
  std::vector<LinkTableRow> rows = std::vector<LinkTableRow>(1, LinkTableRow{std::vector<std::string>(kStatusColumns)});
};

// One refresh: true when the rows were rebuilt (every eleventh call). Takes
// the throughput snapshots of the links whose rows it computed them for.
bool RefreshStatusTable(StatusTableState& t, LinkLayer& links);

}  // namespace tw
