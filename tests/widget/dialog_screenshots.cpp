// Screenshots of the dialogs for people to look at, run by
// scripts/screenshots-dialogs on a real X display (Xvfb). Without
// TW_SCREENSHOT_DIR it does nothing.
#include <QProcess>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "dialog_station.h"
#include "ui/AX25_modem_set.h"
#include "ui/AX25_set.h"
#include "ui/aprs_set.h"
#include "ui/dialogs_menu.h"
#include "ui/tw_main.h"
#include "widget_app.h"

namespace tw {
namespace {

// Builds dialogs on made-up stations, shows each at the screen's top left and saves a picture by
// cropping the X root window with the external "import" program. The environment variable names
// the output folder; when it is unset this returns null and the fixture skips the test before a
// window is made. Messages are swallowed, so no message box can block a run or cover a dialog. The
// tests check only that the grab succeeded; how the dialogs look is left to the viewer.
const char* ScreenshotDir() { return std::getenv("TW_SCREENSHOT_DIR"); }

// Shows `w` at the screen's top left and grabs that part of the root window.
void Capture(QWidget& w, const std::string& name) {
  w.move(0, 0);
  w.show();
  w.raise();
  // The grab reads the real screen, so the window must be mapped and painted first. Twenty rounds
  // of 20 ms give it at least 400 ms.
  for (int i = 0; i < 20; ++i) {
    QApplication::processEvents();
    QTest::qWait(20);
  }
  // In the screen's pixels, which QT_SCALE_FACTOR may make more than the window's.
  const qreal ratio = w.devicePixelRatioF();
  // The frame geometry includes the window manager's title bar and borders, which the window's own
  // geometry leaves out.
  const QRect frame = w.frameGeometry();
  const std::string path = std::string(ScreenshotDir()) + "/" + name + ".png";
  // Width x height + x + y, as "import" expects. With a ratio of 2, a 300 by 200 frame at the
  // origin gives 600x400+0+0.
  const QString crop = QString("%1x%2+%3+%4")
                           .arg(qRound(frame.width() * ratio))
                           .arg(qRound(frame.height() * ratio))
                           .arg(qRound(frame.x() * ratio))
                           .arg(qRound(frame.y() * ratio));
  // Waits for the program to end. The arguments go as a list without a shell, so spaces in the
  // path do no harm. A program that cannot be started gives a negative code, which fails the check
  // too.
  const int rc = QProcess::execute("import", {"-window", "root", "-crop", crop,
                                              QString::fromStdString(path)});
  EXPECT_EQ(rc, 0) << path;
  // Hidden again so that it does not cover the next window captured.
  w.hide();
}

// The dialogs as the window's menu opens them (with the window's font).
struct WindowDialogs {
  explicit WindowDialogs(Station& st) : window(st) {
    // With a sink set, messages go to it instead of a message box; this one drops them.
    window.SetMessageSink([](MessageKind, const std::string&) {});
    st.platform.ui = &window;
    menu = new DialogsMenu(window);
  }
  TwMainWindow window;
  DialogsMenu* menu;
};

class DialogScreenshots : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the bodies can use the folder name
    // without checking it.
    if (!ScreenshotDir()) GTEST_SKIP() << "TW_SCREENSHOT_DIR is not set";
    std::filesystem::create_directories(ScreenshotDir());
  }
};

TEST_F(DialogScreenshots, Settings) {
  test::DialogStation d("[Init]\nPTT=/dev/ttyUSB0\nSndRXDevice=1\nSndTXDevice=1\nDualChan=1\n");
  // Long and short names together, to show how the lists cope with the width.
  d.sound.outputNames = {"default (ALSA)", "HDA Intel PCH: ALC892 Analog (hw:0,0) (ALSA)",
                         "USB Audio CODEC: - (hw:1,0) (ALSA)", "pulse (ALSA)"};
  d.sound.inputNames = {"default (ALSA)", "USB Audio CODEC: - (hw:1,0) (ALSA)"};
  d.serial.devicePaths = {"/dev/ttyS0", "/dev/ttyUSB0",
                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"};
  WindowDialogs w(*d.st);
  TForm3& dialog = w.menu->SettingsDialog();
  dialog.Fill();
  Capture(dialog, "settings");
}

TEST_F(DialogScreenshots, SettingsWithoutSoundDevices) {
  test::DialogStation d;
  d.sound.outputNames.clear();
  // Both lists are emptied here, so the picture shows the dialog with no device to choose.
  d.sound.inputNames.clear();
  WindowDialogs w(*d.st);
  TForm3& dialog = w.menu->SettingsDialog();
  dialog.Fill();
  Capture(dialog, "settings-no-devices");
}

TEST_F(DialogScreenshots, ModemSettingsAndFilterResponses) {
  // Channel B has its own filter values while channel A is left on the preset, so one picture
  // shows both enabled and greyed edits.
  test::DialogStation d(
      "[Init]\nDualChan=1\n[Modem]\nDefault2=0\nBPF2=12000\nTXBPF2=13000\nLPF2=5000\n"
      "BPFTap2=256\nLPFTap2=96\nNRRcvrPairs2=2\nRcvrShift2=50\nPreEmphasisAll2=1\n"
      "[AX25_B]\nNonAX25Frm=0\n");
  WindowDialogs w(*d.st);
  TForm5& dialog = w.menu->ModemDialog();
  dialog.Fill();
  Capture(dialog, "modem-settings");
  const struct {
    ModemFilter filter;
    const char* name;
  } filters[] = {{ModemFilter::RxBandPass, "filter-a-rx-band-pass"},
                 {ModemFilter::TxBandPass, "filter-a-tx-band-pass"},
                 {ModemFilter::RxLowPass, "filter-a-rx-low-pass"}};
  for (const auto& f : filters) {
    // Takes the three filters of channel 1 as designed and plots them straight into the view, so
    // no button is clicked and no modal loop has to be ended.
    const FilterToShow shown = DesignedFilter(*d.st, 1, f.filter);
    dialog.FilterView().Plot(shown.coefs, shown.taps, shown.sampleRate);
    Capture(dialog.FilterView(), f.name);
  }
}

TEST_F(DialogScreenshots, Aprs) {
  test::DialogStation d(
      "[Init]\nDualChan=1\n[Digipeater]\nEnabled=1\nCallsign=N0CALL-1\nRule1=A A WIDE1-1\n"
      "Rule2=A A WIDE2 2\nRule3=A B WIDE2 1\n[Beacon]\nEnabled=1\n"
      "Beacon1=every=30 delay=1 via=WIDE2-1 lat=49.0583 lon=-72.0292 symbol=S# phg=2130 "
      "comment=Fill-in digipeater\n[IGate]\nServer=rotate.example\nCallsign=N0CALL-10\n"
      "Passcode=12345\nFilter=m/50\n");
  WindowDialogs w(*d.st);
  AprsDialog& dialog = w.menu->AprsSettingsDialog();
  // This dialog is given a form made from the settings, where the other two read them through
  // Fill.
  dialog.ShowForm(FillAprsForm(d.settings()));
  Capture(dialog, "aprs");
}

}  // namespace
}  // namespace tw
