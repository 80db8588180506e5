/*
 * Builds the dialog for sound card, server and PTT settings and moves values between its widgets
 * and a SettingsForm. Open fills a form from the station, shows it in the widgets and runs the
 * dialog modally. "OK" reads the widgets back, passes the form with the window's hooks to
 * ApplySettingsForm and closes only on success, while "Cancel" leaves without applying anything.
 * ShowForm must run before ReadForm, because the form last shown is kept in shown_ and supplies
 * whatever no widget holds.
 */
#include "ui/AX25_set.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "station/station.h"
#include "ui/dialog_messages.h"
#include "ui/dialog_widgets.h"
#include "ui/fixed_dialog.h"

namespace tw {
namespace {

QCheckBox* Check(const char* name, const char* caption) {
  return Named(new QCheckBox(caption), name);
}

QLineEdit* Edit(const char* name) {
  auto* e = Named(new QLineEdit, name);
  e->setFixedWidth(70);
  return e;
}

// Clears first, because the lists are filled again at each opening and would otherwise repeat
// their entries. Adding to the empty box selects entry 0, so callers set the wanted index
// afterwards.
void SetItems(QComboBox* box, const std::vector<std::string>& items) {
  box->clear();
  for (const auto& item : items) box->addItem(Q(item));
}

}  // namespace

TForm3::TForm3(Station& st, SettingsWindowHooks hooks, QWidget* parent)
    : QDialog(parent), st_(st), hooks_(std::move(hooks)) {
  setObjectName("Form3");
  setWindowFlags(kFixedDialogFlags);
  setWindowTitle(kSettingsCaption);

  comboBox1_ = Named(new QComboBox, "ComboBox1");
  comboBox2_ = Named(new QComboBox, "ComboBox2");
  for (QComboBox* box : {comboBox1_, comboBox2_}) {
    box->setMinimumWidth(300);
    // Keeps a long device name from widening the box, and with it the whole dialog, whose size
    // follows its layout.
    box->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  }
  checkBox1_ = Check("CheckBox1", "Dual channel");
  checkBox2_ = Check("CheckBox2", "TX rotation");
  checkBox3_ = Check("CheckBox3", "Single channel output");
  checkBox5_ = Check("CheckBox5", "Color waterfall");
  checkBox6_ = Check("CheckBox6", "Stop waterfall on minimize");
  edit1_ = Edit("Edit1");
  edit2_ = Edit("Edit2");
  edit3_ = Edit("Edit3");
  edit4_ = Edit("Edit4");
  comboBox4_ = Named(new QComboBox, "ComboBox4");
  // These names are fixed and go in once, unlike the device and port lists, which ShowForm
  // refills.
  for (const char* name : kPriorityNames) comboBox4_->addItem(name);

  auto* sound = Named(new QGroupBox("Sound Card"), "GroupBox1");
  auto* soundGrid = new QGridLayout(sound);
  // The grid has four columns, for two pairs of label and edit. Device lists span the last three,
  // and check boxes span two, or all four in the last row.
  soundGrid->addWidget(new QLabel("Output device"), 0, 0);
  soundGrid->addWidget(comboBox1_, 0, 1, 1, 3);
  soundGrid->addWidget(new QLabel("Input device"), 1, 0);
  soundGrid->addWidget(comboBox2_, 1, 1, 1, 3);
  soundGrid->addWidget(new QLabel("TX SampleRate"), 2, 0);
  soundGrid->addWidget(edit1_, 2, 1);
  soundGrid->addWidget(new QLabel("RX SampleRate"), 2, 2);
  soundGrid->addWidget(edit2_, 2, 3);
  soundGrid->addWidget(new QLabel("TX corr. PPM"), 3, 0);
  soundGrid->addWidget(edit3_, 3, 1);
  soundGrid->addWidget(new QLabel("RX corr. PPM"), 3, 2);
  soundGrid->addWidget(edit4_, 3, 3);
  soundGrid->addWidget(new QLabel("Priority"), 4, 0);
  soundGrid->addWidget(comboBox4_, 4, 1);
  soundGrid->addWidget(checkBox1_, 5, 0, 1, 2);
  soundGrid->addWidget(checkBox2_, 5, 2, 1, 2);
  soundGrid->addWidget(checkBox3_, 6, 0, 1, 2);
  soundGrid->addWidget(checkBox5_, 6, 2, 1, 2);
  soundGrid->addWidget(checkBox6_, 7, 0, 1, 4);

  edit5_ = Edit("Edit5");
  checkBox8_ = Check("CheckBox8", "Enabled");
  edit6_ = Edit("Edit6");
  checkBox9_ = Check("CheckBox9", "Enabled");
  auto* servers = Named(new QGroupBox("Server setup"), "GroupBox2");
  auto* serverGrid = new QGridLayout(servers);
  serverGrid->addWidget(new QLabel("AGWPE Server Port"), 0, 0);
  serverGrid->addWidget(edit5_, 0, 1);
  serverGrid->addWidget(checkBox8_, 0, 2);
  serverGrid->addWidget(new QLabel("KISS Server Port"), 1, 0);
  serverGrid->addWidget(edit6_, 1, 1);
  serverGrid->addWidget(checkBox9_, 1, 2);

  comboBox3_ = Named(new QComboBox, "ComboBox3");
  comboBox3_->setEditable(true);
  // A port missing from the list can be typed in; NoInsert keeps Enter from adding that text to
  // the list.
  comboBox3_->setInsertPolicy(QComboBox::NoInsert);
  comboBox3_->setMinimumWidth(300);
  checkBox4_ = Check("CheckBox4", "Dual PTT");
  checkBox7_ = Check("CheckBox7", "Swap COM pins for PTT");
  auto* ptt = Named(new QGroupBox("PTT Port"), "GroupBox3");
  auto* pttGrid = new QGridLayout(ptt);
  pttGrid->addWidget(new QLabel("Select PTT port"), 0, 0);
  pttGrid->addWidget(comboBox3_, 0, 1, 1, 2);
  pttGrid->addWidget(checkBox4_, 1, 0);
  pttGrid->addWidget(checkBox7_, 1, 1);

  button1_ = Named(new QPushButton("OK"), "Button1");
  button2_ = Named(new QPushButton("Cancel"), "Button2");
  // Enter in an edit presses "OK".
  button1_->setDefault(true);
  connect(button1_, &QPushButton::clicked, this, &TForm3::Button1Click);
  connect(button2_, &QPushButton::clicked, this, &TForm3::Button2Click);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(button1_);
  buttons->addWidget(button2_);

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(sound);
  layout->addWidget(servers);
  layout->addWidget(ptt);
  layout->addLayout(buttons);
  // Holds the dialog at the size its layout asks for.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

void TForm3::Fill() { ShowForm(FillSettingsForm(st_)); }

int TForm3::Open() {
  {
    // The inner block ends the life of this collector before exec starts, so it does not overlap
    // the one Button1Click creates while the dialog runs.
    DialogMessages messages(this);
    Fill();
    // A missing device list is reported before the dialog shows, over the
    // window that opens it.
    messages.ShowOver(parentWidget());
  }
  return exec();
}

void TForm3::ShowForm(const SettingsForm& f) {
  // The whole form is kept, since the device and port lists in it are not read back from the
  // widgets.
  shown_ = f;
  SetItems(comboBox1_, f.outputDevices);
  SetItems(comboBox2_, f.inputDevices);
  // The index is a position in the list just loaded, so it can only be set after SetItems.
  comboBox1_->setCurrentIndex(f.outputDevice);
  comboBox2_->setCurrentIndex(f.inputDevice);
  SetItems(comboBox3_, f.pttPorts);
  // For a port that is not listed, findText gives -1, which clears both selection and text;
  // setEditText then puts the name back. With "COM1" listed and "COM7" stored, nothing is
  // selected, the field reads "COM7", and ReadForm returns "COM7". The order matters, because
  // selecting an entry overwrites the edit text.
  comboBox3_->setCurrentIndex(comboBox3_->findText(Q(f.pttPort)));
  comboBox3_->setEditText(Q(f.pttPort));
  checkBox1_->setChecked(f.dualChannel);
  checkBox2_->setChecked(f.txRotation);
  checkBox3_->setChecked(f.singleChannelOutput);
  checkBox5_->setChecked(f.colorWaterfall);
  checkBox6_->setChecked(f.stopWaterfall);
  edit1_->setText(Q(f.txSampleRate));
  edit2_->setText(Q(f.rxSampleRate));
  edit3_->setText(Q(f.txCorrPpm));
  edit4_->setText(Q(f.rxCorrPpm));
  comboBox4_->setCurrentIndex(f.priority);
  edit5_->setText(Q(f.agwPort));
  checkBox8_->setChecked(f.agwEnabled);
  edit6_->setText(Q(f.kissPort));
  checkBox9_->setChecked(f.kissEnabled);
  checkBox4_->setChecked(f.dualPtt);
  checkBox7_->setChecked(f.swapPttPins);
}

SettingsForm TForm3::ReadForm() const {
  // Starting from the shown form carries over the lists that the device indexes refer to; the
  // lines below replace only what the user can change.
  SettingsForm f = shown_;
  f.outputDevice = comboBox1_->currentIndex();
  f.inputDevice = comboBox2_->currentIndex();
  f.dualChannel = checkBox1_->isChecked();
  f.txRotation = checkBox2_->isChecked();
  f.singleChannelOutput = checkBox3_->isChecked();
  f.colorWaterfall = checkBox5_->isChecked();
  f.stopWaterfall = checkBox6_->isChecked();
  // Numbers travel as plain text; this method neither converts nor checks them.
  f.txSampleRate = edit1_->text().toStdString();
  f.rxSampleRate = edit2_->text().toStdString();
  f.txCorrPpm = edit3_->text().toStdString();
  f.rxCorrPpm = edit4_->text().toStdString();
  f.priority = comboBox4_->currentIndex();
  f.agwPort = edit5_->text().toStdString();
  f.agwEnabled = checkBox8_->isChecked();
  f.kissPort = edit6_->text().toStdString();
  f.kissEnabled = checkBox9_->isChecked();
  // For an editable box this is the text in the field, whether picked or typed, so no index is
  // needed.
  f.pttPort = comboBox3_->currentText().toStdString();
  f.dualPtt = checkBox4_->isChecked();
  f.swapPttPins = checkBox7_->isChecked();
  return f;
}

void TForm3::Button1Click() {
  SettingsForm f = ReadForm();
  // Has to exist before the form is applied, since it shows the messages afterwards, once the
  // edits hold their final texts.
  DialogMessages messages(this);
  const bool applied = ApplySettingsForm(st_, f, hooks_);
  // The trimmed texts go back into the edits, also when a check failed.
  edit1_->setText(Q(f.txSampleRate));
  edit2_->setText(Q(f.rxSampleRate));
  edit3_->setText(Q(f.txCorrPpm));
  edit4_->setText(Q(f.rxCorrPpm));
  edit5_->setText(Q(f.agwPort));
  edit6_->setText(Q(f.kissPort));
  messages.ShowOver(this);
  // On failure the dialog stays open, so the user can correct the entry and press "OK" again.
  if (applied) accept();
}

// The changed widgets need no reset, because the next Open fills them again from the station.
void TForm3::Button2Click() { reject(); }

}  // namespace tw
