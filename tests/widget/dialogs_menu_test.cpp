// Each dialog opened from the main window's "Settings" menu, edited with key
// clicks while it runs modally, confirmed, and the saved file read back.
#include "ui/dialogs_menu.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"
#include "ui/AX25_modem_set.h"
#include "ui/AX25_set.h"
#include "ui/aprs_set.h"
#include "ui/tw_main.h"
#include "modal_dialogs.h"
#include "widget_app.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Opens each dialog through the main window's menu, acts on it while it runs modally, and checks
// the settings, the saved file, the device log and the messages. Triggering a menu item blocks
// until the dialog closes, so the actions are registered beforehand as callbacks that run inside
// the modal loop. By default the window's messages are collected in a list; tests that need real
// message boxes remove the sink and wait for the box with a polling timer. Each callback has to
// close what it was given, or the test would not get past the trigger.
const char* const kIni = "[Init]\nPTT=COM1\n[Modem]\nRXFreq1=4801\n";

// window_ and menu_ are built on the station in d_, so d_ is declared first and outlives them.
class DialogsFromTheMenu : public ::testing::Test {
 protected:
  DialogsFromTheMenu() : d_(kIni, false) {
    window_ = std::make_unique<TwMainWindow>(*d_.st);
    // Makes the real window the station's user interface, so that changes such as a corrected
    // frequency reach its widgets.
    d_.st->platform.ui = window_.get();
    window_->SetMessageSink(
        [this](MessageKind, const std::string& text) { messages_.push_back(text); });
    menu_ = new DialogsMenu(*window_);
    window_->Start();
    window_->show();
    // Drops the entries made while starting, so a test sees in the log only what its dialog
    // caused.
    d_.log.clear();
  }
  ~DialogsFromTheMenu() override {
    // Closes the window and then shuts the station down while both objects still exist; the
    // members are destroyed only after this body.
    window_->close();
    ShutDown(*d_.st);
  }
  // Triggers the menu item; `act` runs on the dialog while it is shown modally.
  void Open(const QString& item, std::function<void(QWidget*)> act) {
    // Guards against a menu item that opens nothing: without the flag the callback would not run
    // and its checks would pass unnoticed.
    bool acted = false;
    test::WhenModalShown([&](QWidget* modal) {
      acted = true;
      act(modal);
    });
    QAction* action = window_->MenuAction(item);
    ASSERT_NE(action, nullptr) << item.toStdString();
    // Returns once the dialog has closed, so the callback's references to locals stay valid for as
    // long as it can run.
    action->trigger();
    EXPECT_TRUE(acted) << item.toStdString();
  }
  static void Retype(QWidget* dialog, const char* edit, const QString& text) {
    auto* e = dialog->findChild<QLineEdit*>(edit);
    // An ASSERT leaves only this helper, not the test that called it, but it does keep the null
    // pointer from being used.
    ASSERT_NE(e, nullptr) << edit;
    e->selectAll();
    QTest::keyClicks(e, text);
  }
  static void Click(QWidget* dialog, const char* button) {
    auto* b = dialog->findChild<QPushButton*>(button);
    ASSERT_NE(b, nullptr) << button;
    QTest::mouseClick(b, Qt::LeftButton);
  }

  test::DialogStation d_;
  std::unique_ptr<TwMainWindow> window_;
  DialogsMenu* menu_ = nullptr;
  std::vector<std::string> messages_;
};

TEST_F(DialogsFromTheMenu, DevicesOpensTheSettingsDialog) {
  Open("Devices", [](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Settings");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("Edit2")->text(), "48000");
    Retype(dialog, "Edit2", "44100");
    Retype(dialog, "Edit5", "8002");
    QTest::keyClick(dialog->findChild<QCheckBox*>("CheckBox5"), Qt::Key_Space);
    Click(dialog, "Button1");
  });
  // The menu keeps the dialog object after it closes, so its result can be read here.
  EXPECT_EQ(menu_->SettingsDialog().result(), QDialog::Accepted);
  EXPECT_EQ(d_.SavedValue("Init", "RXSampleRate"), "44100");
  EXPECT_EQ(d_.SavedValue("Init", "DispMode"), "1");
  EXPECT_EQ(d_.SavedValue("AGWHost", "Port"), "8002");
  // Unlike the port, the new input rate takes effect at once, without a restart.
  EXPECT_DOUBLE_EQ(d_.settings().EffectiveRxRate, 44100);
  // The order counts: the input is closed before it is opened again, and the RTS and DTR lines are
  // dropped in between.
  EXPECT_THAT(d_.log, ElementsAre("close input", "RTS off", "DTR off", "open input"));
  EXPECT_EQ(d_.sound.lastInputRate, 44100u);
  // The warning went through the window's message place.
  EXPECT_THAT(messages_,
              ElementsAre("You must restart the program for the changes to take effect!"));
}

TEST_F(DialogsFromTheMenu, DevicesCancelledChangesNothing) {
  Open("Devices", [](QWidget* dialog) {
    // A changed rate that was not confirmed must not reopen the sound input either, hence the
    // empty log below.
    Retype(dialog, "Edit1", "44100");
    Click(dialog, "Button2");
  });
  EXPECT_EQ(menu_->SettingsDialog().result(), QDialog::Rejected);
  EXPECT_EQ(d_.settings().TXSampleRate, 48000);
  EXPECT_EQ(d_.SavedText(), kIni);
  EXPECT_THAT(d_.log, IsEmpty());
}

TEST_F(DialogsFromTheMenu, ModemsOpensTheModemDialogAndMovesTheFrequencyBox) {
  EXPECT_EQ(window_->FrequencyBox(1)->value(), 4801);
  Open("Modems", [](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "Modem settings");
    // Two additional pairs, which raise channel A from 4801 to 4861 Hz, the same rise as in the
    // modem dialog's own test.
    Retype(dialog, "Edit15", "2");
    Retype(dialog, "Edit12", "70");
    QTest::keyClick(dialog->findChild<QCheckBox*>("CheckBox8"), Qt::Key_Space);
    Click(dialog, "Button7");
  });
  EXPECT_EQ(menu_->ModemDialog().result(), QDialog::Accepted);
  EXPECT_EQ(d_.settings().RXFreq[1], 4861);
  // The box in the main window must follow the corrected frequency without being touched by the
  // user.
  EXPECT_EQ(window_->FrequencyBox(1)->value(), 4861);
  EXPECT_EQ(d_.SavedValue("Modem", "RXFreq1"), "4861");
  EXPECT_EQ(d_.SavedValue("Modem", "NRRcvrPairs1"), "2");
  EXPECT_EQ(d_.SavedValue("Modem", "TxTail1"), "70");
  EXPECT_EQ(d_.SavedValue("AX25_B", "NonAX25Frm"), "0");
  EXPECT_THAT(d_.log, IsEmpty());
  EXPECT_THAT(messages_, IsEmpty());
}

TEST_F(DialogsFromTheMenu, AWarningKeepsTheModemDialogOpenUntilCancelled) {
  Open("Modems", [this](QWidget* dialog) {
    // kIni has no Default1, so channel A opens on the preset and this text goes to a greyed edit.
    // The next key press switches to the stored filters and refreshes the edits, which is why the
    // text is typed again after it.
    Retype(dialog, "Edit4", "many");
    QTest::keyClick(dialog->findChild<QCheckBox*>("CheckBox1"), Qt::Key_Space);  // own filters
    Retype(dialog, "Edit4", "many");
    Click(dialog, "Button7");
    EXPECT_TRUE(dialog->isVisible());
    // Checked while the dialog is still running, since the message has to come before the dialog
    // closes, not after.
    EXPECT_THAT(messages_, ElementsAre("Check BPF Taps value, must be integer number!"));
    Click(dialog, "Button8");
  });
  EXPECT_EQ(menu_->ModemDialog().result(), QDialog::Rejected);
  EXPECT_EQ(d_.SavedText(), kIni);
}

TEST_F(DialogsFromTheMenu, AprsShowsTheSettingsAndABadRuleKeepsItOpenWithTheText) {
  // Changed in memory only and not saved, so the file must still equal kIni at the end.
  Settings& s = d_.settings();
  s.DigiEnabled = true;
  s.DigiCallsign = "N0CALL-1";
  s.DigiRules[0] = "A A WIDE1-1";
  s.IgateServer = "rotate.example";
  s.IgatePasscode = "12345";
  Open("APRS", [](QWidget* dialog) {
    EXPECT_EQ(dialog->windowTitle(), "APRS");
    EXPECT_TRUE(dialog->findChild<QCheckBox*>("DigiEnabled")->isChecked());
    EXPECT_EQ(dialog->findChild<QLineEdit*>("DigiCallsign")->text(), "N0CALL-1");
    EXPECT_EQ(dialog->findChild<QLineEdit*>("IgateServer")->text(), "rotate.example");
    auto* passcode = dialog->findChild<QLineEdit*>("IgatePasscode");
    EXPECT_EQ(passcode->echoMode(), QLineEdit::Password);
    EXPECT_EQ(passcode->text(), "12345");
    // The edit holds the real text, but what it displays must be masked.
    EXPECT_FALSE(passcode->displayText().contains("12345"));
    auto* rules = dialog->findChild<QPlainTextEdit*>("DigiRules");
    EXPECT_EQ(rules->toPlainText(), "A A WIDE1-1");
    // The cursor may stand at the start of the text; moving it to the end makes the new rule a
    // second line instead of splitting the first.
    rules->moveCursor(QTextCursor::End);
    QTest::keyClick(rules, Qt::Key_Return);
    // C is not a channel, so this rule is refused when OK is clicked.
    QTest::keyClicks(rules, "A C WIDE2");
    Click(dialog, "OkButton");
    EXPECT_TRUE(dialog->isVisible());
    Click(dialog, "CancelButton");
  });
  EXPECT_EQ(menu_->AprsSettingsDialog().result(), QDialog::Rejected);
  EXPECT_THAT(messages_,
              ElementsAre("Digipeater: Rule2 \"A C WIDE2\" is ignored: the channels are A or B."));
  // The second line is Rule2 in the message but index 1 in the settings, where rules count from
  // zero. It must still be empty after the refusal.
  EXPECT_EQ(d_.settings().DigiRules[1], "");
  EXPECT_EQ(d_.SavedText(), kIni);
}

TEST_F(DialogsFromTheMenu, AprsStoresAndSavesTheRulesOneALine) {
  Open("APRS", [](QWidget* dialog) {
    QTest::keyClick(dialog->findChild<QCheckBox*>("DigiEnabled"), Qt::Key_Space);
    Retype(dialog, "DigiCallsign", "N0CALL-1");
    auto* rules = dialog->findChild<QPlainTextEdit*>("DigiRules");
    QTest::keyClicks(rules, "A A WIDE1-1");
    // Return starts a new line, and each line becomes a numbered key: the first is saved as Rule1,
    // the second as Rule2.
    QTest::keyClick(rules, Qt::Key_Return);
    QTest::keyClicks(rules, "A A WIDE2 2");
    // A negative number has to pass the check and be saved as typed.
    Retype(dialog, "IgatePasscode", "-1");
    Click(dialog, "OkButton");
  });
  EXPECT_EQ(menu_->AprsSettingsDialog().result(), QDialog::Accepted);
  EXPECT_EQ(d_.SavedValue("Digipeater", "Enabled"), "1");
  EXPECT_EQ(d_.SavedValue("Digipeater", "Rule1"), "A A WIDE1-1");
  EXPECT_EQ(d_.SavedValue("Digipeater", "Rule2"), "A A WIDE2 2");
  EXPECT_EQ(d_.SavedValue("IGate", "Passcode"), "-1");
  EXPECT_THAT(messages_,
              ElementsAre("You must restart the program for the changes to take effect!"));
}

// Runs `act` on the next message box once it is shown modally.
void WhenBoxShown(std::function<void(QMessageBox*)> act) {
  // The code that opens the box blocks in a modal loop, so a timer has to find the box from inside
  // that loop. It is on the heap because it outlives this function.
  auto* poll = new QTimer;
  // Shared, so that the count lives on with the copied callback between ticks.
  auto waited = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, act, waited] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    *waited += 10;
    // Looks again every 10 ms and gives up after about 5 seconds, or 500 ticks.
    if (!box && *waited < 5000) return;
    // Stopped before the callback runs, so that it is called for one box only. Deletion is
    // deferred because this code runs inside the timer's own signal.
    poll->stop();
    poll->deleteLater();
    if (box) {
      act(box);
      return;
    }
    // No box came: fail, and close what waits instead, so the test ends.
    ADD_FAILURE() << "no message box was shown modally";
    // Rejecting the waiting dialog ends its modal loop, which would otherwise hold the test for
    // good.
    if (auto* waiting = qobject_cast<QDialog*>(QApplication::activeModalWidget())) waiting->reject();
  });
  poll->start(10);
}

std::vector<QMessageBox*> VisibleBoxes() {
  std::vector<QMessageBox*> boxes;
  // A message box with a parent is still a window of its own, so it is found among the top-level
  // widgets.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  return boxes;
}

// The parameter tells which list is empty: true for outputs, false for inputs.
class MissingDevices : public DialogsFromTheMenu,
                       public ::testing::WithParamInterface<bool> {};

TEST_P(MissingDevices, BoxComesFirstThenTheDialog) {
  const bool outputMissing = GetParam();
  if (outputMissing)
    d_.sound.outputNames.clear();
  else
    d_.sound.inputNames.clear();
  // Without a sink the window shows real message boxes, which is what this test is about.
  window_->SetMessageSink(nullptr);
  std::vector<std::string> seen;
  WhenBoxShown([&](QMessageBox* box) {
    seen.push_back(box->text().toStdString());
    EXPECT_FALSE(menu_->SettingsDialog().isVisible());
    EXPECT_EQ(box->icon(), QMessageBox::Information);
    // Dismissed, it makes way for the dialog.
    test::WhenModalShown([&](QWidget* next) {
      seen.push_back(next->windowTitle().toStdString());
      EXPECT_EQ(next, &menu_->SettingsDialog());
      EXPECT_TRUE(VisibleBoxes().empty());
      static_cast<QDialog*>(next)->reject();
    });
    box->button(QMessageBox::Ok)->click();
  });
  // Triggered directly instead of through Open, whose callback would take the first modal window,
  // here the box, for the dialog.
  window_->MenuAction("Devices")->trigger();
  // The order of the two entries proves that the box came before the dialog.
  EXPECT_THAT(seen, ElementsAre(outputMissing ? "Sound devices for output not found!"
                                              : "Sound devices for input not found!",
                                "Settings"));
  EXPECT_TRUE(VisibleBoxes().empty());
  EXPECT_THAT(messages_, IsEmpty());
}

// Runs the test for false and true. The names replace the default numbers in the test's name and
// must be unique.
INSTANTIATE_TEST_SUITE_P(OutputOrInput, MissingDevices, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Output" : "Input");
                         });

// A warning raised by a dialog's button is shown over that dialog, centred on
// it, while the dialog waits; dismissed, it leaves the dialog open.
struct WarningCase {
  // The menu item that opens the dialog; it also names the test, so it may hold only letters and
  // digits and must differ between cases.
  const char* item;
  // The edit that is given a bad number.
  const char* edit;
  const char* button;
  const char* cancel;
  const char* warning;
};

// gtest finds this by argument type and uses it in failure messages; otherwise it would print the
// struct as raw bytes.
void PrintTo(const WarningCase& c, std::ostream* os) { *os << c.item << " " << c.edit; }

class DialogWarnings : public DialogsFromTheMenu,
                       public ::testing::WithParamInterface<WarningCase> {};

TEST_P(DialogWarnings, BoxIsCentredOnTheDialogAndInFrontOfIt) {
  const WarningCase& c = GetParam();
  window_->SetMessageSink(nullptr);
  window_->move(0, 0);
  std::vector<std::string> seen;
  Open(c.item, [&](QWidget* dialog) {
    dialog->move(dialog->x() + 60, dialog->y() + 40);  // away from the window's centre
    // "x1" is no integer, so the dialog's button raises the warning instead of closing it.
    Retype(dialog, c.edit, "x1");
    WhenBoxShown([&](QMessageBox* box) {
      seen.push_back(box->text().toStdString());
      // The parent must be the dialog, not the main window, so that the box stays in front of the
      // dialog that raised it.
      EXPECT_EQ(box->parentWidget(), dialog);
      EXPECT_EQ(box->icon(), QMessageBox::Warning);
      const QPoint offset = box->geometry().center() - dialog->geometry().center();
      // The length is the sum of the horizontal and vertical distance. Two pixels of slack allow
      // for centres rounded to whole pixels, as with an odd and an even width.
      EXPECT_LE(offset.manhattanLength(), 2) << offset.x() << "," << offset.y();
      EXPECT_EQ(QApplication::activeModalWidget(), box);
      box->button(QMessageBox::Ok)->click();
    });
    Click(dialog, c.button);  // returns once the box was dismissed
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_TRUE(VisibleBoxes().empty());
    // The dialog is still open after the warning and has to be cancelled, or Open would not
    // return.
    Click(dialog, c.cancel);
  });
  EXPECT_THAT(seen, ElementsAre(c.warning));
  EXPECT_EQ(d_.SavedText(), kIni);
}

// One case per dialog: each names the edit to spoil, the confirm and cancel buttons, and the exact
// warning expected.
INSTANTIATE_TEST_SUITE_P(
    BothDialogs, DialogWarnings,
    ::testing::Values(
        WarningCase{"Devices", "Edit1", "Button1", "Button2",
                    "Check TXSampleRate value must be integer number!"},
        WarningCase{"Modems", "Edit11", "Button7", "Button8",
                    "Check TXDelay value, must be integer number!"}),
    [](const ::testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.item); });

TEST_F(DialogsFromTheMenu, RestartNoticeShowsOverTheSettingsDialogBeforeItCloses) {
  window_->SetMessageSink(nullptr);
  // Recorded inside the box's callback and checked after the dialog has closed, when its
  // visibility at that moment could no longer be read.
  bool dialogShown = false;
  Open("Devices", [&](QWidget* dialog) {
    // A new port is saved but needs a restart, so confirming it raises the notice.
    Retype(dialog, "Edit5", "8011");
    WhenBoxShown([&](QMessageBox* box) {
      EXPECT_EQ(box->text().toStdString(),
                "You must restart the program for the changes to take effect!");
      EXPECT_EQ(box->parentWidget(), dialog);
      dialogShown = dialog->isVisible();
      box->button(QMessageBox::Ok)->click();
    });
    Click(dialog, "Button1");
  });
  EXPECT_TRUE(dialogShown);
  // Unlike a warning, the notice does not hold the dialog open: once it is dismissed the dialog
  // closes as accepted and the port is in the file.
  EXPECT_EQ(menu_->SettingsDialog().result(), QDialog::Accepted);
  EXPECT_FALSE(menu_->SettingsDialog().isVisible());
  EXPECT_TRUE(VisibleBoxes().empty());
  EXPECT_EQ(d_.SavedValue("AGWHost", "Port"), "8011");
}

}  // namespace
}  // namespace tw
