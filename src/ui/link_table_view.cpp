/*
 * Shows the link status rows in a read-only table whose columns always fill the width. ShowRows
 * and WriteHeader change the texts, and FitColumns then shares out the viewport's width by what
 * ColumnNeed reports; a resize does the same.
 */
#include "ui/link_table_view.h"

#include <QHeaderView>
#include <QScrollBar>
#include <QStyle>

#include <algorithm>
#include <array>

#include "ui/logic/link_table.h"

namespace tw {

LinkTableView::LinkTableView(QWidget* parent) : QTableWidget(1, kStatusColumns, parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Always present, so the width left for the columns does not jump when rows come and go.
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setHighlightSections(false);
  horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  WriteHeader();
}

namespace {

// The widest text a column shows in practice: a call with SSID, the longest
// state, a direction; the counters fit under their headers.
constexpr std::array<const char*, kStatusColumns> kWidestCell{
    "MM0MMM-15", "MM0MMM-15", "Try unlink", "", "", "", "", "", "", "", "Outgoing", ""};

}  // namespace

int LinkTableView::ColumnNeed(int column, bool withRows) const {
  int need = horizontalHeader()->sectionSizeHint(column);
  if (column < static_cast<int>(kWidestCell.size())) {
    // Room for the cell's padding on both sides plus one pixel: a style margin of 2 gives 2 * (2 +
    // 1) + 1 = 7.
    const int margin = 2 * (style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1) + 1;
    need = std::max(need, fontMetrics().horizontalAdvance(kWidestCell[static_cast<std::size_t>(column)]) + margin);
  }
  if (withRows) need = std::max(need, sizeHintForColumn(column));
  return need;
}

// Leaves the current rows out, so the result does not change with the traffic shown.
int LinkTableView::MinimumWidth() const {
  int columns = 0;
  for (int c = 0; c < columnCount(); ++c) columns += ColumnNeed(c, false);
  return columns + verticalScrollBar()->sizeHint().width() + 2 * frameWidth();
}

void LinkTableView::FitColumns() {
  const int n = columnCount();
  if (n == 0) return;
  std::vector<int> need(static_cast<std::size_t>(n));
  int total = 0;
  for (int c = 0; c < n; ++c) total += need[static_cast<std::size_t>(c)] = ColumnNeed(c, true);
  const int room = viewport()->width();
  int used = 0;
  // Needs of 50, 60 and 70 in a room of 200 leave 20, or 6 each after integer division: the widths
  // are 56 and 66, and the last column takes the remaining 78, so rounding leaves no gap.
  for (int c = 0; c < n; ++c) {
    const int want = need[static_cast<std::size_t>(c)];
    // Narrower than the columns need (only below the window's minimum): shrink them alike.
    int w = room >= total ? want + (room - total) / n : want * room / std::max(total, 1);
    if (c == n - 1) w = std::max(0, room - used);
    horizontalHeader()->resizeSection(c, w);
    used += w;
  }
}

void LinkTableView::resizeEvent(QResizeEvent* event) {
  QTableWidget::resizeEvent(event);
  FitColumns();
}

void LinkTableView::WriteHeader() {
  QStringList labels;
  for (const std::string& text : StatusHeaderTexts()) labels << QString::fromStdString(text);
  setHorizontalHeaderLabels(labels);
  FitColumns();
}

// Columns are measured again only if a text or the row count changed, which keeps repeated updates
// with the same data cheap.
void LinkTableView::ShowRows(const std::vector<LinkTableRow>& rows) {
  bool changed = rowCount() != static_cast<int>(rows.size());
  setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const auto& cells = rows[static_cast<std::size_t>(r)].cells;
    for (int c = 0; c < columnCount() && c < static_cast<int>(cells.size()); ++c) {
      const QString text = QString::fromStdString(cells[static_cast<std::size_t>(c)]);
      QTableWidgetItem* it = item(r, c);
      // A cell has no item until it is first written, as in a row just added; the table owns the
      // item it is given.
      if (!it) {
        setItem(r, c, new QTableWidgetItem(text));
        changed = true;
      } else if (it->text() != text) {
        it->setText(text);
        changed = true;
      }
    }
  }
  if (changed) FitColumns();
}

// A cell that was never written, or lies outside the table, gives an empty string.
QString LinkTableView::CellText(int row, int column) const {
  const QTableWidgetItem* it = item(row, column);
  return it ? it->text() : QString();
}

}  // namespace tw
