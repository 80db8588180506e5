// The main window on the offscreen platform: built from a settings file, the
// waterfall drawn and tuned by mouse, the controls, the View menu, the
// monitor's line limit, the status refresh, the tray, and closing.
#include "ui/tw_main.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/settings.h"
#include "ui/logic/panel_layout.h"
#include "station/station.h"
#include "fake_sound.h"
#include "support.h"
#include "temp_files.h"
#include "ui/ax25_about.h"
#include "ui/link_table_view.h"
#include "ui/monitor_view.h"
#include "ui/waterfall_view.h"
#include "widget_app.h"
#include "text_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

using tw::test::ReadText;

// Runs the real main window and station against fake devices and checks what a user or the
// settings file would see. Each test prepares the fakes, then Open writes the settings file,
// builds the station and the window on it, and starts them. After that the test acts through mouse
// events, menu actions or direct calls to the periodic handlers, and reads back settings, pixels,
// widget geometry or the counters of the fakes. Window and station share one Settings object, so a
// change made through settings() is seen by both. Whatever start-up reads must be set before Open.
class MainWindowTest : public ::testing::Test {
 protected:
  MainWindowTest() : dir(test::MakeTempDir("tw-window")) {}
  ~MainWindowTest() override {
    // The window holds a reference to the station, so it goes first. Resetting both here, and not
    // leaving it to the members' own destruction, also ends them while `messages`, which the
    // window's sink writes to, still exists, and before the directory with their settings file is
    // removed.
    window.reset();
    station.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Makes the station and its window from `ini` and starts them.
  void Open(const std::string& ini) {
    // ASSERT_FALSE returns from the function it stands in, which is why Open has to return void.
    ASSERT_FALSE(dir.empty()) << "no temporary directory";
    // The temporary stream is closed at the end of this statement, so the whole text is on disk
    // before Start reads it.
    std::ofstream(dir / "tw.ini", std::ios::binary | std::ios::trunc) << ini;
    Platform p = fakes.Wire();
    // Wire() hands out a complete platform; only its sound card is replaced, by the one whose
    // device names a test can set.
    p.sound = &card;
    station = MakeStation(p);
    station->settingsPath = (dir / "tw.ini").string();
    window = std::make_unique<TwMainWindow>(*station);
    // Set before Start so that warnings raised during start-up land in `messages` and open no
    // message box.
    window->SetMessageSink([this](MessageKind, const std::string& text) { messages.push_back(text); });
    window->Start();
    window->show();
    // Delivers the show and resize events, so that panels have their final geometry when the test
    // reads it.
    QApplication::processEvents();
  }
  Settings& settings() { return station->settings; }
  // Draws the widget into an image, which works for a hidden panel too. RGB32 makes every pixel
  // opaque, so a value read with pixel() can be compared directly with qRgb(), whose alpha is 255.
  QImage GrabWaterfall(int channel) {
    return window->Waterfall(channel)->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }

  fs::path dir;
  test::FakePlatform fakes;
  test::FakeSoundCard card;
  // Declared after the fakes and the card it points to, so those outlive it.
  std::unique_ptr<Station> station;
  std::unique_ptr<TwMainWindow> window;
  std::vector<std::string> messages;
};

// Keeps the AGW server off and leaves every other setting at its default.
const char* const kPlainIni = "[AGWHost]\nServer=0\n";

TEST_F(MainWindowTest, BuiltFromTheSettingsFile) {
  Open("[AGWHost]\nServer=0\n[Modem]\nDCDThreshold=55\nRXFreq1=12000\nRXFreq2=8000\nHoldPnt=1\n"
       "[Window]\nLeft=10\nTop=40\nWidth=790\nHeight=500\nWaterfall1=0\nWaterfall2=1\nStatTable=1\n"
       "Monitor=0\n");
  EXPECT_EQ(window->windowTitle(), "ToneWright by Orvenk - VELTA 9600 - Ver 0.01b");
  EXPECT_EQ(window->pos(), QPoint(10, 40));
  EXPECT_EQ(window->size(), QSize(790, 500));
  EXPECT_EQ(window->DcdSlider()->value(), 55);
  EXPECT_EQ(window->FrequencyBox(1)->value(), 12000);
  EXPECT_EQ(window->FrequencyBox(2)->value(), 8000);
  EXPECT_TRUE(window->HoldPointersBox()->isChecked());
  EXPECT_FALSE(window->ViewAction(0)->isChecked());
  EXPECT_TRUE(window->ViewAction(1)->isChecked());
  EXPECT_TRUE(window->ViewAction(2)->isChecked());
  EXPECT_FALSE(window->ViewAction(3)->isChecked());
  EXPECT_FALSE(window->Waterfall(1)->isVisible());
  EXPECT_TRUE(window->Waterfall(2)->isVisible());
  EXPECT_FALSE(window->Monitor()->isVisible());
  EXPECT_EQ(window->LinkTable()->horizontalHeaderItem(0)->text(), "MyCall");
  EXPECT_EQ(window->LinkTable()->horizontalHeaderItem(10)->text(), "Direction");
  // Without any link the table still keeps one row.
  EXPECT_EQ(window->LinkTable()->rowCount(), 1);
  EXPECT_EQ(window->DcdLamp(1)->toolTip(), "DCD ch. A");
  EXPECT_EQ(window->DcdLamp(2)->toolTip(), "DCD ch. B");
  EXPECT_TRUE(messages.empty());
}

TEST_F(MainWindowTest, ControlsTakeNoPartInTabOrder) {
  Open(kPlainIni);
  // findChildren searches the whole tree, so the line edits inside the spin boxes are checked as
  // well as the controls themselves.
  for (QWidget* w : window->ControlsBar()->findChildren<QWidget*>())
    EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->metaObject()->className();
}

// One pixel is 48000 / 2048 = 23.4375 Hz. The centre 9600 Hz falls on 409.6, drawn at 410; the
// band edges 4800 and 14400 Hz fall on 204.8 and 614.4, drawn at 205 and 614.
TEST_F(MainWindowTest, WaterfallShowsMarksAndScale) {
  Open(kPlainIni);  // 48000 Hz, RXFreq 9600, width 9600: marks at 205, 614, centre 410
  const QImage img = GrabWaterfall(1);
  // The pixel positions below hold only when one image pixel is one widget pixel; a grab at
  // another pixel ratio would have a different width and stop here.
  ASSERT_EQ(img.width(), window->Waterfall(1)->width());
  ASSERT_GE(img.width(), 764);
  const QRgb red = qRgb(255, 0, 0), blue = qRgb(0, 0, 255), white = qRgb(255, 255, 255),
             black = qRgb(0, 0, 0);
  for (int x1 : {205, 614}) {
    if (x1 >= img.width()) continue;
    EXPECT_EQ(img.pixel(x1, 27), red) << x1;    // inside the upward triangle
    EXPECT_EQ(img.pixel(x1, 31), blue) << x1;   // inside the downward one
    EXPECT_EQ(img.pixel(x1, 22), white) << x1;  // its apex, outlined
    EXPECT_EQ(img.pixel(x1 - 6, 27), black) << x1;
  }
  EXPECT_EQ(img.pixel(300, 29), white);  // the line joining the marks
  EXPECT_EQ(img.pixel(300, 27), black);
  EXPECT_EQ(img.pixel(410, 25), white);  // centre mark
  EXPECT_EQ(img.pixel(410, 33), white);
  EXPECT_EQ(img.pixel(410, 34), black);
  // Scale: a long tick at 1000 Hz (x = 43), a short one at 100 Hz (x = 4).
  EXPECT_EQ(img.pixel(43, 13), white);
  EXPECT_EQ(img.pixel(43, 19), white);
  EXPECT_EQ(img.pixel(4, 16), white);
  EXPECT_EQ(img.pixel(4, 15), black);
  EXPECT_EQ(img.pixel(6, 18), black);
  // The label "1000" from x = 31 on, in the top rows.
  int labelPixels = 0;
  // The exact shape of the digits depends on the font, so bright pixels are only counted: each
  // comparison adds 0 or 1.
  for (int y = 1; y < 13; ++y)
    for (int x = 31; x < 60; ++x) labelPixels += qGray(img.pixel(x, y)) > 128;
  EXPECT_GT(labelPixels, 10);
}

TEST_F(MainWindowTest, WaterfallLinesScrollDownInGreyOrColour) {
  Open(kPlainIni);
  // A tone on bin 410 of channel 1's history.
  auto& history = station->rx.RxHistory[1];
  // 410 whole periods in 2048 samples put the sine exactly on one bin, so its energy does not
  // spread and bin 100 stays black.
  for (int i = 0; i < kRxHistoryLength; ++i)
    history[static_cast<std::size_t>(i)] =
        static_cast<std::int16_t>(std::lround(8000 * std::sin(2 * M_PI * 410 * i / 2048.0)));
  window->DrawWaterfallLine(1);
  QImage img = GrabWaterfall(1);
  EXPECT_EQ(img.pixel(410, 20), qRgb(255, 255, 255));  // full level, grey
  EXPECT_EQ(img.pixel(100, 20), qRgb(0, 0, 0));
  settings().DispMode = true;
  // The new line goes into row 20, just under the scale, and pushes the grey one to row 21.
  // Changing DispMode colours only lines drawn from then on, and row 22 is still black since just
  // two lines were drawn.
  window->DrawWaterfallLine(1);
  img = GrabWaterfall(1);
  EXPECT_EQ(img.pixel(410, 20), qRgb(255, 0, 0));      // palette's last entry
  EXPECT_EQ(img.pixel(410, 21), qRgb(255, 255, 255));  // the older line moved down
  EXPECT_EQ(img.pixel(410, 22), qRgb(0, 0, 0));
}

TEST_F(MainWindowTest, ClickAndDragTuneTheChannel) {
  // The centre must leave room for half the 9600 Hz width on both sides: below 24000 Hz that gives
  // 24000 - 4800 = 19200 as the upper limit.
  Open(kPlainIni);  // limits 4801 to 19200
  WaterfallView* wf = window->Waterfall(1);
  QTest::mouseClick(wf, Qt::LeftButton, {}, QPoint(500, 50));
  // 500 * 23.4375 = 11718.75 Hz, rounded to 11719. The transmit frequency follows the receive
  // frequency, and the filters are only marked for a redesign.
  EXPECT_EQ(settings().RXFreq[1], 11719);
  EXPECT_EQ(settings().TxFreq[1], 11719);
  EXPECT_EQ(window->FrequencyBox(1)->value(), 11719);
  EXPECT_TRUE(settings().FilterRedesignPending[1]);
  EXPECT_EQ(wf->Marks().xc, 500);
  QTest::mouseClick(wf, Qt::LeftButton, {}, QPoint(100, 50));
  // Pixel 100 is 2343.75 Hz, below the limit; a click is pulled to the nearest permitted
  // frequency, while the frequency box ignores such a value.
  EXPECT_EQ(settings().RXFreq[1], 4801);
  // A drag follows the pointer while the button is down, and not after.
  QTest::mousePress(wf, Qt::LeftButton, {}, QPoint(300, 50));
  QTest::mouseMove(wf, QPoint(600, 50));
  // 600 * 23.4375 = 14062.5 Hz; the half is not rounded up here.
  EXPECT_EQ(settings().RXFreq[1], 14062);
  QTest::mouseRelease(wf, Qt::LeftButton, {}, QPoint(600, 50));
  QTest::mouseMove(wf, QPoint(400, 50));
  EXPECT_EQ(settings().RXFreq[1], 14062);
  // The right button tunes nothing; channel 2 was never touched.
  QTest::mouseClick(wf, Qt::RightButton, {}, QPoint(300, 50));
  EXPECT_EQ(settings().RXFreq[1], 14062);
  EXPECT_EQ(settings().RXFreq[2], 9600);
}

TEST_F(MainWindowTest, BasebandChannelShowsItsBandWithTheBoxDisabled) {
  // Type 3 has a fixed band starting at 0 Hz, so the 12000 from the file gives way to a centre of
  // 4800 Hz. The mark x1 at 0 is the lower edge of that band, and a click must leave both where
  // they are.
  Open("[AGWHost]\nServer=0\n[Modem]\nModemType1=3\nRXFreq1=12000\n");
  EXPECT_FALSE(window->FrequencyBox(1)->isEnabled());
  EXPECT_EQ(window->FrequencyBox(1)->value(), 4800);
  EXPECT_TRUE(window->FrequencyBox(2)->isEnabled());
  WaterfallView* wf = window->Waterfall(1);
  EXPECT_EQ(wf->Marks().x1, 0);
  QTest::mouseClick(wf, Qt::LeftButton, {}, QPoint(500, 50));
  EXPECT_EQ(settings().RXFreq[1], 4800);
  EXPECT_EQ(window->FrequencyBox(1)->value(), 4800);
  EXPECT_EQ(wf->Marks().x1, 0);
}

TEST_F(MainWindowTest, HoldPointersBlocksTuning) {
  Open(kPlainIni);
  window->HoldPointersBox()->click();
  EXPECT_TRUE(settings().HoldPnt);
  QTest::mouseClick(window->Waterfall(1), Qt::LeftButton, {}, QPoint(500, 50));
  // A drag is tried as well as a click, because it reaches the tuning through press and move
  // events.
  QTest::mousePress(window->Waterfall(1), Qt::LeftButton, {}, QPoint(300, 50));
  QTest::mouseMove(window->Waterfall(1), QPoint(600, 50));
  QTest::mouseRelease(window->Waterfall(1), Qt::LeftButton, {}, QPoint(600, 50));
  EXPECT_EQ(settings().RXFreq[1], 9600);
  EXPECT_EQ(window->FrequencyBox(1)->value(), 9600);
}

TEST_F(MainWindowTest, FrequencyBoxOutsideTheLimitsChangesNothing) {
  Open(kPlainIni);
  // Cleared by hand, so that the check below shows what the refused value does and not what
  // start-up left behind.
  settings().FilterRedesignPending[1] = false;
  window->FrequencyBox(1)->setValue(3000);
  EXPECT_EQ(settings().RXFreq[1], 9600);
  EXPECT_FALSE(settings().FilterRedesignPending[1]);
  // The refused 3000 must not move the marks either: 410 is still 9600 Hz. The accepted 12000 then
  // gives 12000 / 23.4375 = 512.
  EXPECT_EQ(window->Waterfall(1)->Marks().xc, 410);
  window->FrequencyBox(1)->setValue(12000);
  EXPECT_EQ(settings().RXFreq[1], 12000);
  EXPECT_EQ(settings().TxFreq[1], 12000);
  EXPECT_TRUE(settings().FilterRedesignPending[1]);
  EXPECT_EQ(window->Waterfall(1)->Marks().xc, 512);
}

TEST_F(MainWindowTest, AnAfskWaterfallShowsItsWholeSpanInTheWidthShown) {
  // The AFSK picture is 1024 pixels for 4800 Hz, 4.6875 Hz each, and is squeezed into 780. A mark
  // keeps its picture pixel, 1200 / 4.6875 = 256, and is drawn at 256 * 780 / 1024 = 195.
  Open("[AGWHost]\nServer=0\n[Window]\nWidth=780\n[Modem]\nModemType1=1\n");
  WaterfallView* wf = window->Waterfall(1);
  ASSERT_EQ(wf->width(), 780);
  const QImage img = GrabWaterfall(1);
  const QRgb white = qRgb(255, 255, 255), red = qRgb(255, 0, 0);
  // 0 to 4800 Hz over 780 pixels: the long tick of 4500 Hz at x = 731, the
  // mark tone (1200 Hz) at 195 and the space tone (2200 Hz) at 357.
  EXPECT_EQ(img.pixel(731, 13), white);
  EXPECT_EQ(img.pixel(195, 27), red);
  EXPECT_EQ(img.pixel(357, 27), red);
  EXPECT_EQ(wf->Marks().x1, 256) << "the picture's own pixels stay as they were";
  // A click tunes to the frequency under the pointer: x = 400 is 2461 Hz.
  QTest::mouseClick(wf, Qt::LeftButton, {}, QPoint(400, 50));
  // The click is taken back to the picture first: 400 * 1024 / 780 is about pixel 525, and 525 *
  // 4.6875 = 2460.9, rounded to 2461. Using the widget's x unscaled would give 1875 Hz.
  EXPECT_EQ(settings().RXFreq[1], 2461);
  // Wider than the picture: drawn as it is.
  window->resize(1100, 800);
  QApplication::processEvents();
  // At 1100 pixels the view is wider than the 1024 of the picture. The scale stops at 1, so the
  // picture is never stretched.
  EXPECT_EQ(wf->HorizontalScale(), 1.0);
  EXPECT_EQ(GrabWaterfall(1).pixel(960, 13), white) << "4500 Hz at its own pixel";
  // Channel B's VELTA-9600 picture is cut at the edge, not fitted.
  window->resize(764, 656);
  QApplication::processEvents();
  EXPECT_EQ(window->Waterfall(2)->HorizontalScale(), 1.0);
}

TEST_F(MainWindowTest, AfskChannelShowsItsTonesOnANarrowSpanAndLimitsItsBox) {
  Open("[AGWHost]\nServer=0\n[Modem]\nModemType1=1\n");
  // No frequency is given in the file, so the channel takes 1700 Hz, the middle between its two
  // tones 1200 and 2200 Hz.
  EXPECT_EQ(window->FrequencyBox(1)->value(), 1700);
  EXPECT_EQ(window->FrequencyBox(1)->minimum(), 1101);
  EXPECT_EQ(window->FrequencyBox(1)->maximum(), 3000);
  // 0 to 4800 Hz over 1024 pixels: the tones at 1200 and 2200 Hz.
  EXPECT_EQ(window->Waterfall(1)->Marks().x1, 256);
  EXPECT_EQ(window->Waterfall(1)->Marks().x2, 469);
  // 1700 / 4.6875 = 362.7, drawn at 363; after the change to 1800 Hz it is exactly 384.
  EXPECT_EQ(window->Waterfall(1)->Marks().xc, 363);
  window->FrequencyBox(1)->setValue(1800);
  EXPECT_EQ(settings().RXFreq[1], 1800);
  EXPECT_EQ(window->Waterfall(1)->Marks().xc, 384);
  // Channel B stays VELTA-9600 on the whole band.
  EXPECT_EQ(window->Waterfall(2)->Marks().xc, 410);
  // The limits belong to each channel's own modem type, so channel B's box is not narrowed by the
  // AFSK on A.
  EXPECT_EQ(window->FrequencyBox(2)->maximum(), 24000);
}

TEST_F(MainWindowTest, SliderSetsTheThresholdAtOnce) {
  Open(kPlainIni);
  window->DcdSlider()->setValue(77);
  EXPECT_EQ(settings().DCDThreshold, 77);
  // A page step stands for a user's click beside the handle. The setting must hold the value after
  // the step, not the one before it.
  window->DcdSlider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
  EXPECT_EQ(settings().DCDThreshold, 77 + window->DcdSlider()->pageStep());
}

TEST_F(MainWindowTest, ViewMenuLaysOutThePanels) {
  Open(kPlainIni);  // first waterfall, status table and monitor
  EXPECT_TRUE(window->Waterfall(1)->isVisible());
  EXPECT_FALSE(window->Waterfall(2)->isVisible());
  window->ViewAction(1)->trigger();  // "Second waterfall"
  // The menu item switches two settings together, Waterfall2 and ViewWaterfall2.
  EXPECT_TRUE(settings().Waterfall2);
  EXPECT_TRUE(settings().ViewWaterfall2);
  EXPECT_TRUE(window->Waterfall(2)->isVisible());
  const QWidget* body = window->centralWidget();
  // The panels are stacked from the bottom up: second waterfall, first waterfall, link table, and
  // the monitor in what is left under the 41 pixel bar. QRect::bottom() is the last row inside the
  // rectangle, hence the - 1 here and the + 1 where two panels meet.
  EXPECT_EQ(window->Waterfall(2)->geometry().bottom(), body->height() - 1);
  EXPECT_EQ(window->Waterfall(1)->geometry().bottom() + 1, window->Waterfall(2)->geometry().top());
  EXPECT_EQ(window->LinkTable()->geometry().bottom() + 1, window->Waterfall(1)->geometry().top());
  EXPECT_EQ(window->LinkTable()->height(), 132);
  EXPECT_EQ(window->Monitor()->geometry().top(), 41);
  EXPECT_EQ(window->Monitor()->geometry().bottom() + 1, window->LinkTable()->geometry().top());
  // Every item hidden: only the controls bar is left.
  for (int i : {0, 1, 2, 3}) window->ViewAction(i)->trigger();
  EXPECT_TRUE(window->ControlsBar()->isVisible());
  EXPECT_EQ(window->ControlsBar()->geometry(), QRect(0, 0, body->width(), 41));
  EXPECT_FALSE(window->Monitor()->isVisible());
  EXPECT_FALSE(window->LinkTable()->isVisible());
  EXPECT_FALSE(window->Waterfall(1)->isVisible());
  EXPECT_FALSE(window->Waterfall(2)->isVisible());
  EXPECT_FALSE(settings().Waterfall1 || settings().Waterfall2 || settings().StatTable ||
               settings().Monitor);
}

TEST_F(MainWindowTest, MonitorKeepsItsLineLimit) {
  Open("[AGWHost]\nServer=0\n[Init]\nNRMonitorLines=10\n");
  for (int i = 0; i < 30; ++i)
    window->ShowMonitorEntry("1:Fm N0CALL To CQ <UI C> [12:00:00R]\r\nline " + std::to_string(i),
                             i % 2 ? MonitorColour::Maroon : MonitorColour::Black);
  MonitorView* m = window->Monitor();
  EXPECT_EQ(m->LineCount(), 10);
  const QStringList lines = m->toPlainText().split('\n');
  ASSERT_EQ(lines.size(), 10);
  EXPECT_EQ(lines.last(), "line 29");
  EXPECT_EQ(lines[8], "1:Fm N0CALL To CQ <UI C> [12:00:00R]");
  EXPECT_EQ(lines[1], "line 25");
  // The caret sits at the end.
  EXPECT_TRUE(m->textCursor().atEnd());
  // Colours: the last entry (odd) is maroon, the one before black.
  const QTextBlock last = m->document()->lastBlock();
  EXPECT_EQ(last.begin().fragment().charFormat().foreground().color(), QColor(128, 0, 0));
  EXPECT_EQ(last.previous().previous().begin().fragment().charFormat().foreground().color(),
            QColor(0, 0, 0));
}

TEST_F(MainWindowTest, ClearMonitorEmptiesViewAndBuffer) {
  Open(kPlainIni);
  window->ShowMonitorEntry("1:Fm A To B\r\nx", MonitorColour::Green);
  // The station's buffer is filled by hand, since clearing has to empty both it and the view.
  station->monitor.buffer.lines.push_back({"x", MonitorColour::Green});
  window->MenuAction("Clear monitor")->trigger();
  // A Qt text document keeps one empty block even when cleared; LineCount reports that state as 0.
  EXPECT_EQ(window->Monitor()->LineCount(), 0);
  EXPECT_TRUE(station->monitor.buffer.lines.empty());
}

TEST_F(MainWindowTest, CopyTextCopiesTheSelectionOnly) {
  Open(kPlainIni);
  window->ShowMonitorEntry("1:Fm N0CALL To CQ\r\nhello there", MonitorColour::Black);
  QApplication::clipboard()->setText("kept");
  // With no selection the clipboard must keep its content and not be overwritten with an empty
  // text.
  window->Monitor()->CopySelection();  // nothing selected
  EXPECT_EQ(QApplication::clipboard()->text(), "kept");
  QTextCursor c = window->Monitor()->textCursor();
  // Moves to the end, then extends the selection back to the start of that block, which picks the
  // last line without its header.
  c.movePosition(QTextCursor::End);
  c.movePosition(QTextCursor::StartOfBlock, QTextCursor::KeepAnchor);
  window->Monitor()->setTextCursor(c);
  window->Monitor()->CopySelection();
  EXPECT_EQ(QApplication::clipboard()->text(), "hello there");
}

TEST_F(MainWindowTest, StatusRefreshShowsLinksOnTheEleventhCall) {
  Open(kPlainIni);
  // Slot 3 of channel 1 is used on purpose: the link must still appear in row 0, so rows follow
  // the links in use and not their slot numbers.
  TAX25Port& link = station->l2.Links[1][3];
  link.State = kLink;
  link.LocalCall = "N0CALL";
  link.RemoteCall = "N1CALL-2";
  link.Direction = "Outgoing";
  // The table is filled on every eleventh call only. Ten calls leave it blank, and the next one
  // shows the link.
  for (int i = 0; i < 10; ++i) window->StatusRefresh();
  EXPECT_EQ(window->LinkTable()->CellText(0, 1), "");
  window->StatusRefresh();
  EXPECT_EQ(window->LinkTable()->CellText(0, 0), "N0CALL");
  EXPECT_EQ(window->LinkTable()->CellText(0, 1), "N1CALL-2");
  EXPECT_EQ(window->LinkTable()->CellText(0, 2), "Link");
  EXPECT_EQ(window->LinkTable()->CellText(0, 10), "Outgoing");
}

TEST_F(MainWindowTest, DisabledTimerUnitFreezesTableAndTray) {
  Open("[AGWHost]\nServer=0\n[Init]\nDisableUnit=1\n");
  station->l2.Links[1][0].State = kLink;
  window->SetTrayState(true, false);
  // Thirty calls would pass the eleventh call more than twice, so a table that is still blank is
  // frozen and not merely waiting. The tray stays on image 0 although receiving was reported.
  for (int i = 0; i < 30; ++i) window->StatusRefresh();
  EXPECT_EQ(window->LinkTable()->CellText(0, 2), "");
  EXPECT_EQ(window->TrayImageShown(), 0);
  EXPECT_EQ(fakes.system.timersStarted, 0);
}

TEST_F(MainWindowTest, TrayFollowsReceiveAndTransmit) {
  Open(kPlainIni);
  // The state is only stored here; the image changes at the next StatusRefresh. Image 0 is idle, 1
  // receiving, 2 transmitting.
  window->SetTrayState(true, false);
  window->StatusRefresh();
  EXPECT_EQ(window->TrayImageShown(), 1);
  // Receiving was reported once only. Within ten more refreshes the image falls back to idle
  // unless it is reported again.
  for (int i = 0; i < 10; ++i) window->StatusRefresh();
  EXPECT_EQ(window->TrayImageShown(), 0);
  window->SetTrayState(false, true);
  window->StatusRefresh();
  EXPECT_EQ(window->TrayImageShown(), 2);
  window->SetTrayState(false, false);
  window->StatusRefresh();
  EXPECT_EQ(window->TrayImageShown(), 0);
}

TEST_F(MainWindowTest, DcdLampsColouredByChannelAccess) {
  Open(kPlainIni);
  window->SetDcdLamp(1, true);
  EXPECT_TRUE(window->DcdLamp(1)->styleSheet().contains("#ff0000"));
  // Each lamp is coloured for its own channel: lighting A must leave B dark. #ff0000 is lit,
  // #700000 dark.
  EXPECT_TRUE(window->DcdLamp(2)->styleSheet().contains("#700000"));
  window->SetDcdLamp(1, false);
  EXPECT_TRUE(window->DcdLamp(1)->styleSheet().contains("#700000"));
}

TEST_F(MainWindowTest, MinimiseStopsWaterfallsOnlyWithStopWF) {
  Open("[AGWHost]\nServer=0\n[Init]\nStopWF=1\n");
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_TRUE(window->WaterfallsStopped());
  // The offscreen desktop has no tray: the window stays where it can be brought back.
  if (!QSystemTrayIcon::isSystemTrayAvailable()) {
    EXPECT_TRUE(window->isVisible());
  }
  settings().StopWF = false;
  // The window is still minimised, so whether the waterfalls stand still now depends on StopWF
  // alone. ApplyWaterfallSettings makes a changed setting count without waiting for the next
  // change of the window's state.
  window->ApplyWaterfallSettings();
  EXPECT_FALSE(window->WaterfallsStopped());
  settings().StopWF = true;
  window->ApplyWaterfallSettings();
  EXPECT_TRUE(window->WaterfallsStopped());
  window->showNormal();
  QApplication::processEvents();
  EXPECT_FALSE(window->WaterfallsStopped());
}

TEST_F(MainWindowTest, VolumeItemsStartTheMixerForTheDevice) {
  // The names come before Open, so that output 2 and input 1 exist when start-up looks for the
  // chosen devices; the empty message list confirms it.
  card.inputNames = {"in 0", "in 1"};
  card.outputNames = {"out 0", "out 1", "out 2"};
  Open("[AGWHost]\nServer=0\n[Init]\nSndTXDevice=2\nSndRXDevice=1\n");
  ASSERT_TRUE(messages.empty());
  std::vector<MixerCommand> started;
  // Finder and starter are both replaced, so the result does not depend on the programs installed
  // here and no mixer is really started.
  window->SetProgramFinder([](const std::string& n) { return n == "alsamixer" || n == "xterm"; });
  window->SetProgramStarter([&](const MixerCommand& c) {
    started.push_back(c);
    return true;
  });
  window->MenuAction("Output volume")->trigger();
  window->MenuAction("Input Volume")->trigger();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0].program, "xterm");
  // The device number from the settings becomes the card number after -c, and the menu item
  // decides between playback and capture.
  EXPECT_EQ(started[0].arguments,
            (std::vector<std::string>{"-e", "alsamixer", "-c", "2", "-V", "playback"}));
  EXPECT_EQ(started[1].arguments,
            (std::vector<std::string>{"-e", "alsamixer", "-c", "1", "-V", "capture"}));
  EXPECT_TRUE(messages.empty());
  window->SetProgramFinder([](const std::string&) { return false; });
  window->MenuAction("Output volume")->trigger();
  // Without a mixer program the user gets one message, and the whole list is compared so that a
  // second one would fail too.
  EXPECT_EQ(messages, std::vector<std::string>{NoMixerMessage()});
}

TEST_F(MainWindowTest, DialogItemsRaiseTheirSignals) {
  Open(kPlainIni);
  // The window only emits a signal for these items, once per trigger; opening the dialog is left
  // to whoever is connected.
  QSignalSpy devices(window.get(), &TwMainWindow::devicesRequested);
  QSignalSpy modems(window.get(), &TwMainWindow::modemsRequested);
  window->MenuAction("Devices")->trigger();
  window->MenuAction("Modems")->trigger();
  window->MenuAction("Modems")->trigger();
  EXPECT_EQ(devices.count(), 1);
  EXPECT_EQ(modems.count(), 2);
}

TEST_F(MainWindowTest, DrawScaleFollowsTheSampleRate) {
  Open(kPlainIni);
  // Half the rate halves the width of a pixel to 24000 / 2048 = 11.71875 Hz, so everything moves
  // to about twice its x: 1000 Hz from 43 to 85, and 9600 Hz from 410 to 819.
  settings().EffectiveRxRate = 24000;  // 100 Hz is now at x = 9, 1000 Hz at x = 85
  window->DrawScale();
  const QImage img = GrabWaterfall(1);
  EXPECT_EQ(img.pixel(85, 13), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(9, 16), qRgb(255, 255, 255));
  EXPECT_EQ(img.pixel(4, 16), qRgb(0, 0, 0));
  // The marks moved with it: 9600 Hz at x = 819.
  EXPECT_EQ(window->Waterfall(1)->Marks().xc, 819);
}

TEST_F(MainWindowTest, ClosingSavesGeometryAndViewLast) {
  Open(kPlainIni);
  window->move(120, 80);
  window->resize(800, 600);
  window->ViewAction(1)->trigger();
  // Lets the move, the resize and the new layout take effect before closing, since close() writes
  // the geometry the window has at that moment.
  QApplication::processEvents();
  window->close();
  const std::string saved = ReadText(dir / "tw.ini");
  EXPECT_NE(saved.find("Left=120"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Top=80"), std::string::npos);
  EXPECT_NE(saved.find("Width=800"), std::string::npos);
  EXPECT_NE(saved.find("Height=600"), std::string::npos);
  EXPECT_NE(saved.find("Waterfall2=1"), std::string::npos);
  // Closing also shuts the station down: it is no longer started, and its timer has been stopped
  // exactly once.
  EXPECT_FALSE(station->startup.Started);
  EXPECT_EQ(fakes.system.timersStopped, 1);
}

TEST_F(MainWindowTest, OffScreenPositionIsMovedOntoThePrimaryScreen) {
  Open("[AGWHost]\nServer=0\n[Window]\nLeft=20000\nTop=15000\n");
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(window->pos(), screen.topLeft());
  // The setting is corrected along with the window, so the unreachable position is not kept for
  // the next start.
  EXPECT_EQ(settings().Left, screen.left());
}

TEST_F(MainWindowTest, ASavedWindowTallerThanTheScreenOpensFittedToIt) {
  // As a window saved at 764 x 656 opens on a screen scaled to 800 x 500.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  // Taken from the actual screen, so the saved height is too large on any test display.
  const int height = screen.height() + 56;
  Open("[AGWHost]\nServer=0\n[Window]\nLeft=0\nTop=0\nWidth=764\nHeight=" +
       std::to_string(height) + "\nWaterfall1=1\nWaterfall2=1\n");
  QApplication::processEvents();
  EXPECT_EQ(window->height(), screen.height() - kTitleBarAllowance);
  // y = height() is one row below the widget's last row, so it may equal screen.bottom() + 1, the
  // first row outside the screen.
  const QPoint waterfallBottom =
      window->Waterfall(2)->mapToGlobal(QPoint(0, window->Waterfall(2)->height()));
  EXPECT_LE(waterfallBottom.y(), screen.bottom() + 1) << "the second waterfall lies below the screen";
  EXPECT_TRUE(window->Waterfall(2)->isVisible());
}

TEST_F(MainWindowTest, BusyPortWarnsThroughTheWindow) {
  // Start-up opens the server port, so the failure has to be arranged before Open. The complete
  // list is compared: one warning and nothing else.
  fakes.agwServer.listenResult = false;
  Open("[AGWHost]\nServer=1\n");
  EXPECT_EQ(messages, std::vector<std::string>{"AGW host port is busy!"});
}

TEST_F(MainWindowTest, MessagesShowWithoutStoppingTheCaller) {
  Open(kPlainIni);
  // Without a sink the window shows real message boxes, which are its children and can be found
  // there.
  window->SetMessageSink(nullptr);
  // Each call returns at once (no nested loop); a message still shown is not repeated.
  window->ShowMessage(MessageKind::Error, "Error opening wave output device (device busy)");
  window->ShowMessage(MessageKind::Error, "Error opening wave output device (device busy)");
  window->ShowMessage(MessageKind::Warning, "KISS port is busy!");
  QList<QMessageBox*> boxes = window->findChildren<QMessageBox*>();
  // Three calls give two boxes, because the second call repeats a text that is still on screen.
  // The kind of message chooses the icon.
  ASSERT_EQ(boxes.size(), 2);
  EXPECT_EQ(boxes[0]->text(), "Error opening wave output device (device busy)");
  EXPECT_EQ(boxes[0]->icon(), QMessageBox::Critical);
  EXPECT_EQ(boxes[1]->icon(), QMessageBox::Warning);
  EXPECT_TRUE(boxes[0]->isVisible());
  EXPECT_EQ(boxes[0]->windowModality(), Qt::ApplicationModal);
  for (QMessageBox* b : boxes) b->button(QMessageBox::Ok)->click();
  // A box closed with Ok is deleted through a posted DeferredDelete event. Sending those events
  // here carries the deletion out at once; the pointers in `boxes` must not be used afterwards.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(window->findChildren<QMessageBox*>().isEmpty());
}

// Every control of the bar at least as wide as it needs, inside the bar, and
// none overlapping the next.
void ExpectControlsWhole(QWidget* bar) {
  std::vector<QWidget*> controls;
  for (QWidget* w : bar->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
    if (w->isVisible()) controls.push_back(w);
  // 2 labels + 2 boxes + 2 lamps + 1 label + 1 slider + 1 check box = 9. Only direct children
  // count, so the inner editor of a spin box is not taken for a control.
  ASSERT_EQ(controls.size(), 9u);  // two labels, boxes and lamps; a label, the slider, the check box
  // Children come in the order they were created. Sorting by x makes neighbours in the list
  // neighbours on the bar, as the overlap check needs.
  std::sort(controls.begin(), controls.end(),
            [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  for (std::size_t i = 0; i < controls.size(); ++i) {
    QWidget* w = controls[i];
    const std::string name = w->metaObject()->className();
    EXPECT_TRUE(bar->rect().contains(w->geometry())) << name;
    // A control with equal minimum and maximum has a fixed size, which alone counts. For the
    // others the style's hint and the set minimum are combined, the larger in each direction.
    const QSize need = w->minimumSize() == w->maximumSize()
                           ? w->minimumSize()
                           : w->minimumSizeHint().expandedTo(w->minimumSize());
    EXPECT_GE(w->width(), need.width()) << name;
    EXPECT_GE(w->height(), need.height()) << name;
    if (i + 1 < controls.size()) {
      EXPECT_LE(w->geometry().right(), controls[i + 1]->x()) << name;
    }
  }
}

// The link table's columns share its width exactly, each header whole, with
// no horizontal scroll bar.
void ExpectColumnsFit(LinkTableView* table) {
  QHeaderView* header = table->horizontalHeader();
  int total = 0;
  for (int c = 0; c < table->columnCount(); ++c) {
    EXPECT_GE(header->sectionSize(c), header->sectionSizeHint(c)) << c;
    total += header->sectionSize(c);
  }
  // The viewport is the width inside the frame. An equal sum means the columns leave neither a gap
  // at the right nor a part to scroll to.
  EXPECT_EQ(total, table->viewport()->width());
  EXPECT_EQ(table->horizontalScrollBar()->maximum(), 0);
  EXPECT_FALSE(table->horizontalScrollBar()->isVisible());
}

TEST_F(MainWindowTest, MinimumSizeKeepsTheBarWholeAndTheMonitorSomeLines) {
  Open("[AGWHost]\nServer=0\n[Window]\nWaterfall2=1\n");
  window->resize(450, 380);  // what squeezed it before
  QApplication::processEvents();
  const QSize least = window->minimumSize();
  // expandedTo takes the larger value in each direction separately, so the window may keep 450 or
  // 380 in one direction and be held at its minimum in the other.
  EXPECT_EQ(window->size(), least.expandedTo(QSize(450, 380)));
  // An impossible size is raised to the minimum, which is a simple way to reach the tightest
  // layout.
  window->resize(1, 1);
  QApplication::processEvents();
  EXPECT_EQ(window->size(), least);
  ExpectControlsWhole(window->ControlsBar());
  EXPECT_EQ(window->ControlsBar()->height(), 41);
  MonitorView* monitor = window->Monitor();
  // The monitor keeps six lines; the empty link table gave up its room for them.
  EXPECT_GE(monitor->height(), monitor->HeightForLines(6));
  EXPECT_GE(monitor->viewport()->height(), 6 * monitor->fontMetrics().lineSpacing());
  // When height runs short the link table is the panel that gives way, down to its own minimum,
  // while each waterfall keeps its 88 rows.
  EXPECT_EQ(window->LinkTable()->height(), kStatusTableMinHeight);
  EXPECT_EQ(window->Waterfall(1)->height(), 88);
  EXPECT_EQ(window->Waterfall(2)->height(), 88);
  ExpectColumnsFit(window->LinkTable());
  // Wider, the columns grow to fill the table; taller, it has its height back.
  window->resize(1000, 600);
  QApplication::processEvents();
  ExpectColumnsFit(window->LinkTable());
  EXPECT_EQ(window->LinkTable()->height(), 132);
  ExpectControlsWhole(window->ControlsBar());
}

TEST_F(MainWindowTest, HiddenPanelsNeedNoRoom) {
  Open(kPlainIni);
  const int before = window->minimumHeight();
  window->ViewAction(0)->trigger();  // first waterfall off
  QApplication::processEvents();
  // The minimum height is the sum over visible panels, so hiding one lowers it by that panel's
  // least height: 88 for a waterfall, kStatusTableMinHeight for the table even if it is shown
  // taller.
  EXPECT_EQ(window->minimumHeight(), before - 88);
  window->ViewAction(2)->trigger();  // status table off
  QApplication::processEvents();
  EXPECT_EQ(window->minimumHeight(), before - 88 - kStatusTableMinHeight);
  window->ViewAction(3)->trigger();  // monitor off: the bar alone
  QApplication::processEvents();
  window->resize(1, 1);
  QApplication::processEvents();
  // The central widget is measured and not the window, because the menu bar adds its own height to
  // the window.
  EXPECT_EQ(window->centralWidget()->height(), 41);
  ExpectControlsWhole(window->ControlsBar());
}

TEST_F(MainWindowTest, TrayAppearingAfterStartGetsTheIcon) {
  Open(kPlainIni);
  bool available = false;
  // The probe replaces the question to the desktop, so the test decides when a tray exists.
  // WatchTray is called directly and does not wait for its timer.
  window->SetTrayProbe([&] { return available; });
  window->WatchTray();
  EXPECT_FALSE(window->Tray()->isVisible());
  available = true;
  window->WatchTray();
  EXPECT_TRUE(window->Tray()->isVisible());
  EXPECT_EQ(window->Tray()->toolTip(), "AX.25 tonewright");
  // Minimised, the window hides to the tray ...
  window->showMinimized();
  QApplication::processEvents();
  EXPECT_FALSE(window->isVisible());
  // ... and comes back when the tray goes away, since nothing else could bring it back.
  available = false;
  window->WatchTray();
  EXPECT_FALSE(window->Tray()->isVisible());
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->isMinimized());
  // A tray that returns gets the icon again.
  available = true;
  window->WatchTray();
  EXPECT_TRUE(window->Tray()->isVisible());
}

TEST_F(MainWindowTest, HiddenToTheTrayTheWaterfallsStayStoppedUntilRestored) {
  Open("[AGWHost]\nServer=0\n[Init]\nStopWF=1\n");
  // With a tray present, minimising hides the window completely, which is the state this test
  // needs.
  window->SetTrayProbe([] { return true; });
  window->WatchTray();
  window->showMinimized();
  QApplication::processEvents();
  ASSERT_FALSE(window->isVisible());
  EXPECT_TRUE(window->WaterfallsStopped());
  // A window system reports a withdrawn window as no longer minimised.
  window->setWindowState(Qt::WindowNoState);
  QApplication::processEvents();
  // The changed state alone must neither show the window nor restart the drawing: being hidden in
  // the tray counts as stopped too. Only RestoreFromTray ends it.
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(window->WaterfallsStopped());
  window->RestoreFromTray();
  QApplication::processEvents();
  EXPECT_TRUE(window->isVisible());
  EXPECT_FALSE(window->WaterfallsStopped());
}

TEST_F(MainWindowTest, NoInputForASecondShowsTrayAndLampsIdle) {
  Open(kPlainIni);
  // The window reads this variable as its clock, so the one second limit can be tested to the
  // millisecond without waiting.
  std::int64_t now = 5000;
  window->SetMilliseconds([&] { return now; });
  auto lampLit = [&](int ch) { return window->DcdLamp(ch)->styleSheet().contains("#ff0000"); };
  window->SetDcdLamp(1, true);
  window->SetDcdLamp(2, true);
  window->SetTrayState(true, false);
  window->StatusRefresh();
  ASSERT_EQ(window->TrayImageShown(), 1);
  // 5999 - 5000 = 999 ms since the last sign of input, one short of the limit, so nothing changes.
  // At 6000 the difference is 1000 and everything goes idle at once, without a StatusRefresh.
  now = 5999;
  window->CheckInputIdle();
  EXPECT_TRUE(lampLit(1));
  EXPECT_TRUE(lampLit(2));
  EXPECT_EQ(window->TrayImageShown(), 1);
  now = 6000;
  window->CheckInputIdle();
  EXPECT_FALSE(lampLit(1));
  EXPECT_FALSE(lampLit(2));
  EXPECT_TRUE(window->DcdLamp(1)->styleSheet().contains("#700000"));
  EXPECT_EQ(window->TrayImageShown(), 0);
  // Input again: the lamp follows channel access as before, and so does the tray.
  window->SetDcdLamp(1, true);
  EXPECT_TRUE(lampLit(1));
  window->SetTrayState(true, false);
  window->StatusRefresh();
  EXPECT_EQ(window->TrayImageShown(), 1);
  // A keyed transmitter stays shown without input: PTT is still on.
  window->SetTrayState(false, true);
  window->StatusRefresh();
  ASSERT_EQ(window->TrayImageShown(), 2);
  now += 1000;
  window->CheckInputIdle();
  // The lamp goes dark after the further second, but the transmit image stays: only receiving is
  // cleared by missing input.
  EXPECT_EQ(window->TrayImageShown(), 2);
  EXPECT_FALSE(lampLit(1));
}

// Calls no handler itself, so it fails if the window's own timers are not running. The 2300 ms
// wait covers one tray check at two seconds and is well beyond the one second after which the lamp
// goes dark.
TEST_F(MainWindowTest, TheWatchesRunByThemselves) {
  Open(kPlainIni);
  bool available = false;
  window->SetTrayProbe([&] { return available; });
  window->SetDcdLamp(1, true);
  available = true;
  // The tray is looked for every two seconds, the input four times a second.
  QTest::qWait(2300);
  EXPECT_TRUE(window->Tray()->isVisible());
  EXPECT_TRUE(window->DcdLamp(1)->styleSheet().contains("#700000"));
}

TEST(AboutDialog, TitleVersionAndSize) {
  AboutDialog about;
  EXPECT_EQ(about.windowTitle(), "About");
  EXPECT_EQ(about.VersionText(), "Version 0.01b");
  EXPECT_FALSE(about.TitleText().isEmpty());
  EXPECT_EQ(about.size(), QSize(376, 170));
  // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
  EXPECT_EQ(about.minimumSize(), about.maximumSize());
}

}  // namespace
}  // namespace tw
