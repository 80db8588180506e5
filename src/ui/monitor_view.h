// The monitor: a read-only view of received and sent frames in their colours,
// kept to a line limit, with the caret at the end and "Copy text" as its only
// context menu item.
#pragma once

#include <QPlainTextEdit>

#include <string>

#include "base/platform.h"

namespace tw {

class MonitorView : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit MonitorView(QWidget* parent = nullptr);

  // Lines kept; older ones drop off the top as new ones come.
  void SetLineLimit(int lines);
  // Appends an entry (lines separated by CR LF) in one colour. With the scroll
  // bar at the bottom the view follows: caret to the end, selection cleared,
  // newest line in view. Scrolled up, the lines in view stay in view.
  void AppendEntry(const std::string& text, MonitorColour colour);
  void Clear();
  // Copies the selection to the clipboard; nothing selected copies nothing.
  void CopySelection();
  int LineCount() const;
  // The view's height that shows `lines` whole lines.
  int HeightForLines(int lines) const;
  // True while the view follows new entries: from the start, and whenever the
  // scroll bar was last left at the bottom. Text that grows taller under it
  // (wrapped anew in a narrower window) does not stop it.
  bool Following() const;

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void ScrollToEnd();

  bool follow_ = true;
  bool scrolling_ = false;  // the view moves its own scroll bar
};

QColor MonitorTextColour(MonitorColour colour);

}  // namespace tw
