/*
 * Shows link rows in a read-only table that is updated in place. The constructor sets the fixed
 * look and writes the header; ShowRows then adjusts the row count and rewrites the cells that
 * differ, which spares repaints when it is called often.
 */
#include "ui/link_table_view.h"

#include <QHeaderView>

#include "ui/logic/link_table.h"

namespace tw {

LinkTableView::LinkTableView(QWidget* parent) : QTableWidget(1, kStatusColumns, parent) {
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::NoFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  verticalHeader()->setVisible(false);
  verticalHeader()->setDefaultSectionSize(18);
  horizontalHeader()->setDefaultSectionSize(66);
  horizontalHeader()->setHighlightSections(false);
  WriteHeader();
}

void LinkTableView::WriteHeader() {
  QStringList labels;
  for (const std::string& text : StatusHeaderTexts()) labels << QString::fromStdString(text);
  setHorizontalHeaderLabels(labels);
}

void LinkTableView::ShowRows(const std::vector<LinkTableRow>& rows) {
  // Shrinking deletes the items of the dropped rows; growing adds rows whose items are still null,
  // which is why the loop below creates them on demand.
  setRowCount(static_cast<int>(rows.size()));
  for (int r = 0; r < static_cast<int>(rows.size()); ++r) {
    const auto& cells = rows[static_cast<std::size_t>(r)].cells;
    for (int c = 0; c < columnCount() && c < static_cast<int>(cells.size()); ++c) {
      const QString text = QString::fromStdString(cells[static_cast<std::size_t>(c)]);
      QTableWidgetItem* it = item(r, c);
      if (!it) {
        // The table takes ownership of the new item.
        setItem(r, c, new QTableWidgetItem(text));
      } else if (it->text() != text) {
        it->setText(text);
      }
    }
  }
}

QString LinkTableView::CellText(int row, int column) const {
  const QTableWidgetItem* it = item(row, column);
  // A cell that was never filled, or a position outside the table, has no item and reads as an
  // empty string.
  return it ? it->text() : QString();
}

}  // namespace tw
