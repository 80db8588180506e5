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
};

}  // namespace tw
