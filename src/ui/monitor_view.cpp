#include "ui/monitor_view.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>

#include <algorithm>
#include <cmath>
#include <string_view>

namespace tw {

QColor MonitorTextColour(MonitorColour colour) {
  switch (colour) {
    case MonitorColour::Maroon: return QColor(128, 0, 0);
    case MonitorColour::Green: return QColor(0, 128, 0);
    default: return QColor(0, 0, 0);
  }
}

MonitorView::MonitorView(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setUndoRedoEnabled(false);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  QFont mono("Monospace");
  mono.setStyleHint(QFont::TypeWriter);
  setFont(mono);
  // Where the reader leaves the scroll bar says whether the view follows; a
  // range that changes under a following view (new text, a new width) is
  // followed to its end.
  QScrollBar* bar = verticalScrollBar();
  connect(bar, &QScrollBar::valueChanged, this, [this, bar](int value) {
    if (!scrolling_) follow_ = value >= bar->maximum();
  });
  connect(bar, &QScrollBar::rangeChanged, this, [this] {
    if (follow_) ScrollToEnd();
  });
}

void MonitorView::ScrollToEnd() {
  scrolling_ = true;
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  scrolling_ = false;
}

void MonitorView::SetLineLimit(int lines) { setMaximumBlockCount(lines); }

int MonitorView::HeightForLines(int lines) const {
  const int margin = static_cast<int>(std::ceil(document()->documentMargin()));
  return lines * fontMetrics().lineSpacing() + 2 * (frameWidth() + margin);
}

bool MonitorView::Following() const { return follow_; }

void MonitorView::AppendEntry(const std::string& text, MonitorColour colour) {
  // Read before the text changes: at the bottom the view follows new traffic;
  // scrolled up, the user is reading and keeps the place.
  const bool following = Following();
  if (following && hasFocus()) clearFocus();
  // The reader's place: the first block in view (a cursor on it moves with
  // the text as lines drop off the top) and how many of its lines are above.
  const QTextBlock topBlock = firstVisibleBlock();
  const QTextCursor top(topBlock);
  const int linesAbove = verticalScrollBar()->value() - topBlock.firstLineNumber();
  QTextCharFormat format;
  format.setForeground(MonitorTextColour(colour));
  QTextCursor cursor(document());
  cursor.movePosition(QTextCursor::End);
  cursor.beginEditBlock();
  std::string_view rest(text);
  // The document starts with one empty block; the first line goes into it.
  bool first = document()->isEmpty();
  while (true) {
    const std::size_t cut = rest.find("\r\n");
    const std::string_view line = rest.substr(0, cut);
    if (!first) cursor.insertBlock();
    first = false;
    cursor.insertText(QString::fromLatin1(line.data(), static_cast<qsizetype>(line.size())), format);
    if (cut == std::string_view::npos) break;
    rest.remove_prefix(cut + 2);
  }
  cursor.endEditBlock();
  if (following) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ScrollToEnd();
    return;
  }
  // Lines dropped off the top moved the text up under the reader: scroll back
  // to the same lines.
  const QTextBlock nowTop = document()->findBlock(top.position());
  const int offset = nowTop == topBlock ? linesAbove : 0;
  verticalScrollBar()->setValue(nowTop.firstLineNumber() + offset);
}

void MonitorView::Clear() {
  clear();
  follow_ = true;
}

void MonitorView::CopySelection() {
  const QTextCursor c = textCursor();
  if (!c.hasSelection()) return;
  QApplication::clipboard()->setText(c.selection().toPlainText());
}

// An empty document still counts one block, hence the separate answer of 0.
int MonitorView::LineCount() const { return document()->isEmpty() ? 0 : blockCount(); }

void MonitorView::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  menu.addAction("Copy text", this, &MonitorView::CopySelection);
  menu.exec(event->globalPos());
}

}  // namespace tw
