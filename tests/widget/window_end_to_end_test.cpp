// The station with its window fed a recording made by `tonewright gen`: the
// decoded frames appear in the monitor and the signal on waterfall 1.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "station/rx_cycle.h"
#include "station/station.h"
#include "station/tx_cycle.h"
#include "platform/stream_sound_card.h"
#include "platform/system_clock.h"
#include "support.h"
#include "temp_files.h"
#include "ui/monitor_view.h"
#include "ui/tw_main.h"
#include "ui/waterfall_view.h"
#include "widget_app.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

class WindowEndToEnd : public ::testing::Test {
 protected:
  WindowEndToEnd() : dir(test::MakeTempDir("tw-window-e2e")) {
    if (!dir.empty()) std::ofstream(dir / "tw.ini") << "[AGWHost]\nServer=0\n[Window]\nWidth=1100\n";
  }
  ~WindowEndToEnd() override {
    window.reset();
    card.reset();
    station.reset();
    if (!dir.empty()) fs::remove_all(dir);
  }

  // Two short frames, then long ones that keep the carrier up for several
  // waterfall lines.
  bool MakeRecording() {
    if (dir.empty()) return false;
    QStringList args{"gen", "--config", QString::fromStdString((dir / "gen.ini").string()),
                     "--gap", "20", "-o", QString::fromStdString((dir / "rec.wav").string()),
                     "N0CALL>CQ:first frame through the window",
                     "N1CALL-7>APTW01,WIDE1-1:second frame with a path"};
    for (int i = 0; i < 12; ++i) args << "N0CALL>CQ:" + QString(250, QChar('A' + i));
    QProcess gen;
    gen.start(TW_PROGRAM, args);
    gen.waitForFinished(-1);
    return gen.exitCode() == 0 && fs::exists(dir / "rec.wav");
  }

  // The station wired as the program wires it with its window.
  void OpenStation(bool paced) {
    Platform p;
    p.clock = &clock;
    p.random = &random;
    p.system = &streamClock;
    station = MakeStation(p);
    station->settingsPath = (dir / "tw.ini").string();
    window = std::make_unique<TwMainWindow>(*station);
    window->SetMessageSink([this](MessageKind, const std::string& text) { messages.push_back(text); });
    card = std::make_unique<StreamSoundCard>((dir / "rec.wav").string(), "", window.get(), &streamClock);
    card->SetRealTimePacing(paced);
    station->platform.sound = card.get();
    SoundEvents events;
    Station& st = *station;
    events.inputFilled = [&st](int number, int frames) { HandleInputBuffer(st, number, frames); };
    events.outputPlayed = [&st](int handle) { HandleOutputDone(st, handle); };
    events.inputEnded = [this] { ended = true; };
    card->SetEvents(events);
    window->Start();
    window->show();
    // Wider than the offscreen screen, which a saved size is fitted to: the
    // whole 1024-pixel picture shows.
    window->resize(1100, window->height());
  }

  // Runs the event loop until the input ends or `ms` pass.
  void RunFor(int ms, bool untilEnd = true) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms && !(untilEnd && ended))
      QApplication::processEvents(QEventLoop::AllEvents, 20);
  }

  fs::path dir;
  SystemClock clock;
  StdRandomSource random;
  StreamClock streamClock;
  std::unique_ptr<Station> station;
  std::unique_ptr<TwMainWindow> window;
  std::unique_ptr<StreamSoundCard> card;
  std::vector<std::string> messages;
  bool ended = false;
};

double MeanGrey(const QImage& img, int x0, int x1, int y0, int y1) {
  double sum = 0;
  int n = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x, ++n) sum += qGray(img.pixel(x, y));
  return n ? sum / n : 0;
}

TEST_F(WindowEndToEnd, RecordingShowsInMonitorAndWaterfall) {
  ASSERT_TRUE(MakeRecording());
  OpenStation(false);
  RunFor(60000);
  ASSERT_TRUE(ended);
  EXPECT_TRUE(messages.empty()) << messages.front();
  const QString text = window->Monitor()->toPlainText();
  EXPECT_TRUE(text.contains("1:Fm N0CALL To CQ <UI C Pid=F0 Len=30>")) << text.toStdString();
  EXPECT_TRUE(text.contains("\nfirst frame through the window\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("1:Fm N1CALL-7 To APTW01 Via WIDE1-1 <UI C Pid=F0 Len=24>"));
  EXPECT_TRUE(text.contains("\nsecond frame with a path\n"));
  EXPECT_TRUE(text.endsWith("\n" + QString(250, QChar('L'))));
  // The grab of the window: waterfall 1 lit inside the band (4800 to 14400 Hz),
  // dark far above it, in the rows the recording filled.
  const QImage shot = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QRect area = window->Waterfall(1)->geometry().translated(window->centralWidget()->pos());
  const QImage wf = shot.copy(area);
  ASSERT_EQ(wf.height(), 88);
  // Rows below the pointer marks (y 37 on), as far as lines were drawn.
  ASSERT_GE(wf.width(), 1024);
  const int lines = static_cast<int>(card->InputBlocks() / kWaterfallPeriod);
  ASSERT_GE(lines, 24);
  const int bottom = std::min(88, kScaleHeight + lines - 2);
  const double inBand = MeanGrey(wf, 250, 570, 37, bottom);
  const double above = MeanGrey(wf, 900, 1000, 37, bottom);
  EXPECT_GT(inBand, 100) << "in band " << inBand << ", above " << above;
  EXPECT_GT(inBand, above + 80) << "in band " << inBand << ", above " << above;
  // Waterfall 2 is off by default and drew nothing.
  EXPECT_FALSE(window->Waterfall(2)->isVisible());
  EXPECT_EQ(MeanGrey(window->Waterfall(2)->Image(), 0, 1024, 0, 68), 0);
}

TEST_F(WindowEndToEnd, PacedRecordingGoesByAtItsRate) {
  ASSERT_TRUE(MakeRecording());
  QElapsedTimer t;
  t.start();
  OpenStation(true);
  RunFor(300, false);
  const double elapsed = static_cast<double>(t.elapsed());
  // Never ahead of the clock: at most the blocks 48000 Hz fills in that time, and one more.
  EXPECT_LE(static_cast<double>(card->InputBlocks()), elapsed * 48.0 / 512.0 + 1.0);
  EXPECT_GT(card->InputBlocks(), 0u);
  EXPECT_FALSE(ended);
}

}  // namespace
}  // namespace tw
