// Scenes for screenshots under a real X server (scripts/screenshots): the
// main window of a station linked with another over a simulated radio
// channel, the About dialog, the window with every View item hidden, the
// window squeezed to its minimum size, and both dialogs with the order in
// which the Tab key visits their controls (tab_order.txt). Run it with
// QT_SCALE_FACTOR=2 for the pictures at twice the pixel density.
// Skipped unless TW_SCREENSHOT_DIR names where the pictures go.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QAbstractButton>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "host/ax25_agw.h"
#include "radio_channel.h"
#include "tab_order.h"
#include "temp_files.h"
#include "ui/AX25_modem_set.h"
#include "ui/AX25_set.h"
#include "ui/dialogs_menu.h"
#include "ui/ax25_about.h"
#include "ui/link_table_view.h"
#include "ui/tw_main.h"
#include "widget_app.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

constexpr int kHost = 7;

std::vector<std::uint8_t> AgwRequest(char kind, const std::string& from, const std::string& to,
                                     const std::string& data = "") {
  std::vector<std::uint8_t> m(36, 0);
  m[4] = static_cast<std::uint8_t>(kind);
  m[6] = 0xF0;
  for (std::size_t i = 0; i < from.size() && i < 10; ++i) m[8 + i] = static_cast<std::uint8_t>(from[i]);
  for (std::size_t i = 0; i < to.size() && i < 10; ++i) m[18 + i] = static_cast<std::uint8_t>(to[i]);
  m[28] = static_cast<std::uint8_t>(data.size() & 0xFF);
  m[29] = static_cast<std::uint8_t>(data.size() >> 8);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

void HostSends(Station& st, const std::vector<std::uint8_t>& m) {
  AgwClientRead(st.host, kHost, m.data(), m.size());
}

void Settle(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
}

class Screenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* out = std::getenv("TW_SCREENSHOT_DIR");
    if (!out || !*out) GTEST_SKIP() << "TW_SCREENSHOT_DIR not set";
    outDir = out;
    work = test::MakeTempDir("tw-screenshots");
    ASSERT_FALSE(work.empty());
    const std::string ini =
        "[Init]\nPTT=COM1\nDispMode=1\n[AGWHost]\nServer=1\nPort=8000\n[KISS]\nServer=0\n"
        "[Window]\nLeft=0\nTop=0\nWidth=1040\nHeight=700\nWaterfall1=1\nWaterfall2=0\n";
    a = std::make_unique<test::SimStation>((work / "a.ini").string(), ini);
    b = std::make_unique<test::SimStation>((work / "b.ini").string(), ini);
    air = std::make_unique<test::RadioChannel>(*a, *b, 20261225, 250.0);
    // Station A runs with the window; it started with the fakes, so the window
    // takes over and shows what start-up loaded.
    window = std::make_unique<TwMainWindow>(*a->st);
    window->SettingsLoaded();
    window->ShowRxFreqs();
  }
  void TearDown() override {
    window.reset();
    air.reset();
    a.reset();
    b.reset();
    fs::remove_all(work);
  }
  // Only the widget's window, frame included, in the screen's pixels.
  void ShootWindow(QWidget& w, const std::string& name) {
    Settle(600);
    const qreal ratio = w.devicePixelRatioF();
    const QRect frame = w.frameGeometry();
    const QRect px(QPoint(qRound(frame.x() * ratio), qRound(frame.y() * ratio)),
                   QSize(qRound(frame.width() * ratio), qRound(frame.height() * ratio)));
    const QString crop =
        QString("%1x%2+%3+%4").arg(px.width()).arg(px.height()).arg(px.x()).arg(px.y());
    const int rc = QProcess::execute(
        "import", {"-window", "root", "-crop", crop,
                   QString::fromStdString((fs::path(outDir) / name).string())});
    EXPECT_EQ(rc, 0) << "import failed for " << name;
  }
  void Shoot(const std::string& name) {
    Settle(600);
    const int rc = QProcess::execute("import", {"-window", "root", QString::fromStdString((fs::path(outDir) / name).string())});
    EXPECT_EQ(rc, 0) << "import failed for " << name;
  }
  // Links A's host with B's and sends some data; a UI frame from B on the way.
  void LinkStations() {
    AgwClientConnect(a->st->host, kHost);
    AgwClientConnect(b->st->host, kHost);
    HostSends(*a->st, AgwRequest('X', "N0CALL", ""));
    HostSends(*b->st, AgwRequest('X', "N1CALL-5", ""));
    HostSends(*b->st, AgwRequest('M', "N1CALL-5", "APTW01", "Station N1CALL-5 on the air"));
    for (int i = 0; i < 150; ++i) air->Step();
    HostSends(*a->st, AgwRequest('C', "N0CALL", "N1CALL-5"));
    for (int i = 0; i < 400; ++i) air->Step();
    // B answers A's lines, so the waterfall of A shows B's signal up to the shot.
    for (int k = 0; k < 8; ++k) {
      HostSends(*a->st, AgwRequest('D', "N0CALL", "N1CALL-5",
                                   "Line " + std::to_string(k) + " of a connected transfer\r"));
      HostSends(*b->st, AgwRequest('D', "N1CALL-5", "N0CALL",
                                   "Reply " + std::to_string(k) + ": " + std::string(120, 'x') + "\r"));
      for (int i = 0; i < 150; ++i) {
        air->Step();
        if (i % 50 == 0) QApplication::processEvents();
      }
    }
  }

  std::string outDir;
  fs::path work;
  std::unique_ptr<test::SimStation> a, b;
  std::unique_ptr<test::RadioChannel> air;
  std::unique_ptr<TwMainWindow> window;
};

TEST_F(Screenshots, MainWindowAboutAndHiddenPanels) {
  window->show();
  LinkStations();
  EXPECT_FALSE(window->LinkTable()->CellText(0, 0).isEmpty());
  Shoot("main_window.png");

  AboutDialog about(window.get());
  about.show();
  Shoot("about.png");
  about.hide();

  for (int i : {0, 2, 3})
    if (window->ViewAction(i)->isChecked()) window->ViewAction(i)->trigger();
  if (window->ViewAction(1)->isChecked()) window->ViewAction(1)->trigger();
  window->resize(764, 300);
  Shoot("all_hidden.png");
}

// What a person reads beside a control: its own text, or the label left of
// it in its grid.
std::string Caption(QWidget* w) {
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return button->text().toStdString();
  auto* grid = w->parentWidget() ? qobject_cast<QGridLayout*>(w->parentWidget()->layout()) : nullptr;
  if (!grid) return {};
  const int index = grid->indexOf(w);
  if (index < 0) return {};
  int row = 0, column = 0, rows = 0, columns = 0;
  grid->getItemPosition(index, &row, &column, &rows, &columns);
  if (column == 0) return {};
  QLayoutItem* left = grid->itemAtPosition(row, column - 1);
  auto* label = left ? qobject_cast<QLabel*>(left->widget()) : nullptr;
  return label ? label->text().toStdString() : std::string();
}

void WriteTabOrder(std::ostream& out, const char* title, QWidget& dialog) {
  dialog.show();
  Settle(200);
  out << title << ":\n";
  int n = 0;
  for (const std::string& name : test::FocusChainOrder(dialog)) {
    QWidget* w = dialog.findChild<QWidget*>(QString::fromStdString(name));
    auto* group = w ? qobject_cast<QGroupBox*>(w->parentWidget()) : nullptr;
    out << "  " << ++n << ". " << name << " \"" << (w ? Caption(w) : "") << "\""
        << (group ? " in \"" + group->title().toStdString() + "\"" : "") << "\n";
  }
}

TEST_F(Screenshots, MinimumSizeAndDialogs) {
  window->show();
  if (!window->ViewAction(1)->isChecked()) window->ViewAction(1)->trigger();  // both waterfalls
  LinkStations();
  QApplication::processEvents();
  window->resize(1, 1);
  ShootWindow(*window, "window_minimum.png");
  std::ofstream(fs::path(outDir) / "window_minimum.txt")
      << "minimum " << window->minimumWidth() << " x " << window->minimumHeight()
      << ", shown " << window->width() << " x " << window->height() << " at pixel ratio "
      << window->devicePixelRatioF() << "\n";
  window->resize(1040, 700);
  ShootWindow(*window, "window.png");

  auto* menu = new DialogsMenu(*window);
  std::ofstream order(fs::path(outDir) / "tab_order.txt");
  TForm3& settings = menu->SettingsDialog();
  settings.Fill();
  settings.move(window->pos() + QPoint(40, 40));
  WriteTabOrder(order, "Settings", settings);
  ShootWindow(settings, "settings.png");
  settings.hide();
  TForm5& modems = menu->ModemDialog();
  // Own filter values on both channels, so every control is enabled.
  a->st->settings.Default[1] = a->st->settings.Default[2] = false;
  modems.Fill();
  modems.move(window->pos() + QPoint(40, 40));
  WriteTabOrder(order, "Modem settings", modems);
  ShootWindow(modems, "modem_settings.png");
  modems.hide();
}

}  // namespace
}  // namespace tw
