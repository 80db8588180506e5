// The Settings dialog filled from a settings file, edited with key clicks,
// confirmed or cancelled, and the saved file read back.
#include "ui/AX25_set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "dialog_station.h"
#include "tab_order.h"
#include "widget_app.h"

namespace tw {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using test::DialogStation;

// Drives the settings dialog with key presses and clicks against faked sound and serial devices,
// then compares the widgets, the settings in memory, the saved text and the messages. The fixture
// fills in the device names first, then builds, fills and shows the dialog. Its two window hooks
// write to the same log as the station, so a test can tell whether confirming had an effect
// outside the dialog. One test builds its own station without output devices.
const char* const kIni = "[Init]\nPTT=COM1\nSndTXDevice=1\n[AGWHost]\nPort=8000\n";

// The hooks capture this fixture and write to d_.log, and the dialog is built on both d_ and
// hooks_, so dialog_ is declared last and destroyed first.
class SettingsDialog : public ::testing::Test {
 protected:
  SettingsDialog() : d_(kIni) {
    // The names have to be in place before Fill, which puts them into the lists that the tests
    // read.
    d_.sound.outputNames = {"Out one", "Out two"};
    d_.sound.inputNames = {"In one", "In two"};
    d_.serial.devicePaths = {"/dev/ttyUSB0"};
    hooks_.drawScale = [this] { d_.log.push_back("draw scale"); };
    hooks_.waterfallFlagsChanged = [this] { d_.log.push_back("waterfall flags"); };
    dialog_ = std::make_unique<TForm3>(*d_.st, hooks_);
    dialog_->Fill();
    dialog_->show();
  }
  template <typename W>
  W* Find(const char* name) {
    // Finds by type and object name. A failure names the widget in the log, as the pointer alone
    // would not tell which lookup went wrong.
    W* w = dialog_->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  void Retype(const char* edit, const QString& text) {
    QLineEdit* e = Find<QLineEdit>(edit);
    // Selects the old text so that typing replaces it.
    e->selectAll();
    QTest::keyClicks(e, text);
  }
  void Click(const char* button) { QTest::mouseClick(Find<QPushButton>(button), Qt::LeftButton); }
  void Toggle(const char* box) { QTest::keyClick(Find<QCheckBox>(box), Qt::Key_Space); }

  DialogStation d_;
  SettingsWindowHooks hooks_;
  std::unique_ptr<TForm3> dialog_;
};

TEST_F(SettingsDialog, ShowsTheSettings) {
  EXPECT_EQ(dialog_->windowTitle(), "Settings");
  auto* out = Find<QComboBox>("ComboBox1");
  EXPECT_EQ(out->count(), 2);
  // SndTXDevice=1 counts from zero, so it picks the second output. kIni names no input device, and
  // the first one is shown.
  EXPECT_EQ(out->currentText(), "Out two");
  EXPECT_EQ(Find<QComboBox>("ComboBox2")->currentText(), "In one");
  auto* ptt = Find<QComboBox>("ComboBox3");
  EXPECT_TRUE(ptt->isEditable());
  // The one faked serial path comes last, at index 19, after 19 other entries.
  EXPECT_EQ(ptt->count(), 20);
  EXPECT_EQ(ptt->itemText(19), "/dev/ttyUSB0");
  EXPECT_EQ(ptt->currentText(), "COM1");
  EXPECT_EQ(Find<QComboBox>("ComboBox4")->currentText(), "Highest");
  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "48000");
  EXPECT_EQ(Find<QLineEdit>("Edit5")->text(), "8000");
  EXPECT_TRUE(Find<QCheckBox>("CheckBox8")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>("CheckBox9")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>("CheckBox4")->isChecked());
  EXPECT_EQ(Find<QCheckBox>("CheckBox6")->text(), "Stop waterfall on minimize");
}

TEST_F(SettingsDialog, EditedConfirmedAndSaved) {
  // The spaces are trimmed on confirming: both the edit and the file end up with 44100.
  Retype("Edit1", " 44100 ");
  Retype("Edit6", "8101");
  Toggle("CheckBox9");
  Toggle("CheckBox5");
  QTest::keyClick(Find<QComboBox>("ComboBox4"), Qt::Key_Up);  // "Above Normal"
  QComboBox* ptt = Find<QComboBox>("ComboBox3");
  // This box is editable, so the path is typed into its inner line edit rather than picked from
  // the list.
  ptt->lineEdit()->selectAll();
  QTest::keyClicks(ptt->lineEdit(), "/dev/ttyUSB0");
  Click("Button1");
  EXPECT_EQ(dialog_->result(), QDialog::Accepted);
  EXPECT_FALSE(dialog_->isVisible());
  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "44100");
  EXPECT_EQ(d_.SavedValue("Init", "TXSampleRate"), "44100");
  EXPECT_EQ(d_.SavedValue("Init", "DispMode"), "1");
  EXPECT_EQ(d_.SavedValue("Init", "Priority"), "1");
  EXPECT_EQ(d_.SavedValue("Init", "PTT"), "/dev/ttyUSB0");
  EXPECT_EQ(d_.SavedValue("KISS", "Port"), "8101");
  EXPECT_EQ(d_.SavedValue("KISS", "Server"), "1");
  // The new port goes to the file only. The running settings keep 8100, which is why the restart
  // message is expected below.
  EXPECT_EQ(d_.settings().KissPort, 8100);
  EXPECT_THAT(d_.MessageTexts(),
              ElementsAre("You must restart the program for the changes to take effect!"));
  EXPECT_EQ(d_.sound.lastInputRate, 48000u);  // the input rate did not change
  // Counts one entry instead of comparing the whole log: CheckBox5 changes the display mode, and
  // the scale must be redrawn once for it.
  EXPECT_EQ(std::count(d_.log.begin(), d_.log.end(), "draw scale"), 1);
}

TEST_F(SettingsDialog, AFailedCheckKeepsTheDialogOpenWithTheText) {
  Retype("Edit5", " 80x0 ");
  // A valid change made beside the bad port. DispMode must stay false, which shows that nothing is
  // applied until every check passes.
  Toggle("CheckBox5");
  Click("Button1");
  EXPECT_TRUE(dialog_->isVisible());
  EXPECT_THAT(d_.MessageTexts(), ElementsAre("AGWPE Server Port value must be integer number!"));
  // The rejected text stays for the user to correct, with its spaces trimmed.
  EXPECT_EQ(Find<QLineEdit>("Edit5")->text(), "80x0");
  EXPECT_FALSE(d_.settings().DispMode);
  EXPECT_EQ(d_.SavedText(), kIni);
}

TEST_F(SettingsDialog, CancelAppliesNothing) {
  Toggle("CheckBox1");
  Toggle("CheckBox5");
  Retype("Edit2", "44100");
  Click("Button2");
  EXPECT_EQ(dialog_->result(), QDialog::Rejected);
  EXPECT_FALSE(d_.settings().DualChan);
  EXPECT_FALSE(d_.settings().DispMode);
  // An empty log means that neither hook ran and no device was touched.
  EXPECT_THAT(d_.log, IsEmpty());
  EXPECT_EQ(d_.SavedText(), kIni);
  EXPECT_THAT(d_.MessageTexts(), IsEmpty());
}

TEST_F(SettingsDialog, RefilledAtEveryOpening) {
  // The text 12 is still in the edit after cancelling, as the dialog object lives on; Fill has to
  // replace it with the stored rate.
  Retype("Edit1", "12");
  Click("Button2");
  dialog_->Fill();
  EXPECT_EQ(Find<QLineEdit>("Edit1")->text(), "48000");
}

TEST(SettingsDialogNoDevices, OpensWithEmptyListsAndStillSaves) {
  DialogStation d("[Init]\nSndTXDevice=1\n");
  // Cleared before Fill, so the output list stays empty while the file still asks for device 1.
  d.sound.outputNames.clear();
  TForm3 dialog(*d.st, {});
  dialog.Fill();
  dialog.show();
  EXPECT_THAT(d.MessageTexts(), ElementsAre("Sound devices for output not found!"));
  EXPECT_EQ(dialog.findChild<QComboBox*>("ComboBox1")->count(), 0);
  // The missing devices do not stop Fill: the rest of the form gets its values.
  EXPECT_EQ(dialog.findChild<QLineEdit*>("Edit1")->text(), "48000");
  QTest::keyClick(dialog.findChild<QCheckBox*>("CheckBox6"), Qt::Key_Space);
  QTest::mouseClick(dialog.findChild<QPushButton*>("Button1"), Qt::LeftButton);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(d.SavedValue("Init", "StopWF"), "1");
  // With an empty list there is no selection to store. The old device number must survive the
  // save, so it still applies once the device is back.
  EXPECT_EQ(d.SavedValue("Init", "SndTXDevice"), "1");
}

TEST_F(SettingsDialog, TabFollowsTheControlsInReadingOrder) {
  // The walk starts at the first control and ends at the two buttons; a control added to the
  // dialog needs its place in this list.
  EXPECT_THAT(test::TabOrder(*dialog_, Find<QWidget>("ComboBox1")),
              ElementsAre(
                  // "Sound Card"
                  "ComboBox1", "ComboBox2", "Edit1", "Edit2", "Edit3", "Edit4", "ComboBox4",
                  "CheckBox1", "CheckBox2", "CheckBox3", "CheckBox5", "CheckBox6",
                  // "Server setup"
                  "Edit5", "CheckBox8", "Edit6", "CheckBox9",
                  // "PTT Port"
                  "ComboBox3", "CheckBox4", "CheckBox7",  //
                  "Button1", "Button2"));
}

}  // namespace
}  // namespace tw
