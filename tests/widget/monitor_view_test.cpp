// The monitor as traffic comes in: at the bottom it follows every new entry
// (caret at the end, selection cleared, newest line in view); scrolled up it
// keeps the reader's lines in view, also while old lines drop off the top;
// back at the bottom it follows again. And its line limit over a long session.
#include "ui/monitor_view.h"

#include <QApplication>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <gtest/gtest.h>

#include <string>

#include "widget_app.h"

namespace tw {
namespace {

class MonitorFollowing : public ::testing::Test {
 protected:
  MonitorFollowing() {
    monitor.resize(420, 160);
    monitor.SetLineLimit(200);
    monitor.show();
    QApplication::processEvents();
  }
  // One two-line entry, numbered.
  void Entry(int n) {
    monitor.AppendEntry("1:Fm N0CALL To CQ <UI C Pid=F0 Len=6> [12:00:00R]\r\nline " +
                            std::to_string(n),
                        MonitorColour::Black);
  }
  QScrollBar* Bar() { return monitor.verticalScrollBar(); }
  // The text of the first line in view.
  std::string TopLine() {
    return monitor.cursorForPosition(QPoint(4, 4)).block().text().toStdString();
  }
  // True when the last line of the text lies inside the view.
  bool NewestInView() {
    QTextCursor end(monitor.document());
    end.movePosition(QTextCursor::End);
    return monitor.viewport()->rect().contains(monitor.cursorRect(end).center());
  }
  void SelectFirstLine() {
    QTextCursor c(monitor.document());
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    monitor.setTextCursor(c);
  }

  MonitorView monitor;
};

TEST_F(MonitorFollowing, AtTheBottomEachEntryClearsTheSelectionAndShowsTheNewest) {
  for (int i = 0; i < 40; ++i) Entry(i);
  ASSERT_GT(Bar()->maximum(), 0) << "the text must be taller than the view";
  ASSERT_TRUE(monitor.Following());
  SelectFirstLine();
  monitor.setFocus();
  Bar()->setValue(Bar()->maximum());  // selecting did not scroll away from the bottom
  Entry(40);
  EXPECT_FALSE(monitor.textCursor().hasSelection());
  EXPECT_TRUE(monitor.textCursor().atEnd());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  EXPECT_TRUE(NewestInView());
  EXPECT_EQ(monitor.document()->lastBlock().text(), "line 40");
  EXPECT_FALSE(monitor.hasFocus());  // the focus is taken away, as before every entry
}

TEST_F(MonitorFollowing, ScrolledUpTheReaderKeepsThePlaceUntilBackAtTheBottom) {
  for (int i = 0; i < 40; ++i) Entry(i);
  Bar()->setValue(10);
  SelectFirstLine();
  Bar()->setValue(10);
  const std::string top = TopLine();
  const int value = Bar()->value();
  for (int i = 40; i < 45; ++i) Entry(i);
  EXPECT_EQ(Bar()->value(), value);
  EXPECT_EQ(TopLine(), top);
  EXPECT_TRUE(monitor.textCursor().hasSelection());
  EXPECT_FALSE(NewestInView());
  // Back at the bottom, the next entry is followed again.
  Bar()->setValue(Bar()->maximum());
  Entry(45);
  EXPECT_FALSE(monitor.textCursor().hasSelection());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  EXPECT_TRUE(NewestInView());
}

TEST_F(MonitorFollowing, ScrolledUpTheSameLinesStayInViewWhileOldOnesDropOff) {
  for (int i = 0; i < 100; ++i) Entry(i);  // 200 lines: the limit
  ASSERT_EQ(monitor.LineCount(), 200);
  Bar()->setValue(61);
  const std::string top = TopLine();
  ASSERT_EQ(top, "line 30");
  for (int i = 100; i < 110; ++i) Entry(i);  // 20 lines dropped off the top
  EXPECT_EQ(monitor.LineCount(), 200);
  EXPECT_EQ(TopLine(), top);
  EXPECT_EQ(Bar()->value(), 41);
}

TEST_F(MonitorFollowing, WrappedLinesDroppingOffTheTopKeepThePlaceToo) {
  monitor.resize(160, 160);  // each header wraps onto several lines
  QApplication::processEvents();
  for (int i = 0; i < 100; ++i) Entry(i);
  const int headerLines = monitor.document()->findBlockByNumber(0).lineCount();
  ASSERT_GT(headerLines, 1);
  Bar()->setValue(Bar()->maximum() / 2);
  const std::string top = TopLine();
  const int value = Bar()->value();
  for (int i = 100; i < 103; ++i) Entry(i);  // 6 blocks dropped
  EXPECT_EQ(TopLine(), top);
  EXPECT_EQ(Bar()->value(), value - 3 * (headerLines + 1));
}

TEST_F(MonitorFollowing, ShortTextFollowsWithoutAScrollRange) {
  Entry(0);
  EXPECT_EQ(Bar()->maximum(), 0);
  SelectFirstLine();
  Entry(1);
  EXPECT_FALSE(monitor.textCursor().hasSelection());
  EXPECT_TRUE(monitor.textCursor().atEnd());
}

TEST_F(MonitorFollowing, AtTheBottomItStillFollowsAfterTheWindowIsMadeNarrower) {
  // Entries that wrap once the view is narrower: the text grows taller under
  // a scroll bar nobody touched.
  monitor.resize(1000, 300);
  QApplication::processEvents();
  const std::string wide(100, 'w');
  for (int i = 0; i < 40; ++i) monitor.AppendEntry("1:" + wide + " " + std::to_string(i), MonitorColour::Black);
  ASSERT_TRUE(monitor.Following());
  monitor.resize(500, 260);
  QApplication::processEvents();
  EXPECT_TRUE(monitor.Following());
  EXPECT_TRUE(NewestInView());
  Entry(99);
  QApplication::processEvents();
  EXPECT_TRUE(NewestInView());
  EXPECT_EQ(Bar()->value(), Bar()->maximum());
  // Wider again, and scrolled up by the reader: it keeps the place.
  monitor.resize(1000, 300);
  QApplication::processEvents();
  Bar()->setValue(Bar()->maximum() / 2);
  monitor.resize(900, 300);
  QApplication::processEvents();
  Entry(100);
  EXPECT_FALSE(monitor.Following());
  EXPECT_FALSE(NewestInView());
}

TEST(MonitorLineLimit, ALongSessionKeepsTheNewestLinesOnly) {
  MonitorView monitor;
  monitor.resize(420, 160);
  monitor.SetLineLimit(500);
  monitor.show();
  // About a day of a busy channel's entries at three lines each.
  for (int i = 0; i < 20000; ++i)
    monitor.AppendEntry("1:Fm N0CALL To N1CALL <I C P R0 S1 Pid=F0 Len=10> [12:00:00R]\r\nentry " +
                            std::to_string(i) + "\r\nsecond line",
                        i % 3 ? MonitorColour::Black : MonitorColour::Maroon);
  EXPECT_EQ(monitor.LineCount(), 500);
  const QTextBlock last = monitor.document()->lastBlock();
  EXPECT_EQ(last.text(), "second line");
  EXPECT_EQ(last.previous().text(), "entry 19999");
  // 500 = 166 whole entries and the last two lines of the one before them.
  EXPECT_EQ(monitor.document()->firstBlock().text(), "entry 19833");
  EXPECT_EQ(monitor.document()->firstBlock().next().text(), "second line");
  // Colours stay with their lines after the trimming.
  EXPECT_EQ(last.previous().previous().begin().fragment().charFormat().foreground().color(),
            QColor(0, 0, 0));  // entry 19999: 19999 % 3 != 0, black
  const QTextBlock header19998 = last.previous().previous().previous().previous().previous();
  EXPECT_EQ(header19998.text().left(7), "1:Fm N0");
  EXPECT_EQ(header19998.begin().fragment().charFormat().foreground().color(),
            QColor(128, 0, 0));  // 19998 % 3 == 0, maroon
  EXPECT_TRUE(monitor.textCursor().atEnd());
}

}  // namespace
}  // namespace tw
