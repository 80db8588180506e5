// The link status table: 11 columns, header row, one row per open link.
#pragma once

#include <QTableWidget>

#include <vector>

#include "base/platform.h"

namespace tw {

class LinkTableView : public QTableWidget {
  Q_OBJECT

 public:
  explicit LinkTableView(QWidget* parent = nullptr);
  // Writes the header texts.
  void WriteHeader();
  // Shows the data rows; cells whose text is unchanged are not touched.
  void ShowRows(const std::vector<LinkTableRow>& rows);
  QString CellText(int row, int column) const;
  // The narrowest width at which every header text is whole, and calls,
  // states and directions too.
  int MinimumWidth() const;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  // The columns share the width (each what it needs and an equal part of
  // what is left), so no horizontal scroll bar is needed.
  void FitColumns();
  // A column's width for its header and widest expected text, and with
  // `withRows` for the texts it holds now.
  int ColumnNeed(int column, bool withRows) const;
};

}  // namespace tw
