/*
 * Lays out the APRS settings dialog and moves its values between the widgets and an AprsForm. Open
 * fills a form from the station's settings, shows it and runs the modal loop. "OK" reads a form
 * back and hands it to ApplyAprsForm, whose result decides whether the dialog closes. Numbers
 * travel as the typed text, since nothing is parsed or checked here.
 */
#include "ui/aprs_set.h"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "station/station.h"
#include "ui/dialog_messages.h"
#include "ui/dialog_widgets.h"
#include "ui/fixed_dialog.h"

namespace tw {
namespace {

// The width is in pixels and bounds only the widget; longer text scrolls inside it.
QLineEdit* Edit(const char* name, int width) {
  auto* e = Named(new QLineEdit, name);
  e->setFixedWidth(width);
  return e;
}

// One entry a line, in a fixed-width font so the words line up as written.
QPlainTextEdit* Lines(const char* name, int columns) {
  auto* box = Named(new QPlainTextEdit, name);
  box->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A long entry scrolls sideways instead of wrapping, so a line break on screen is one that is
  // really in the text.
  box->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab moves on to the next control, otherwise it would be typed into the text and keyboard users
  // could not leave the box with it.
  box->setTabChangesFocus(true);
  const QFontMetrics metrics(box->font());
  // In a fixed-width font half the advance of `columns` letters is room for about half that many
  // characters. With an 8 pixel advance, 60 columns give 60 * 8 / 2 + 24 = 264 pixels.
  box->setFixedSize(metrics.horizontalAdvance(QString(columns, 'M')) / 2 + 24,
                    metrics.lineSpacing() * 8 + 14);
  return box;
}

}  // namespace

// Only builds the controls; they hold no settings until ShowForm runs. The widgets are made
// without a parent and get one from the layouts they are put in, which is how they come to be
// deleted with the dialog.
AprsDialog::AprsDialog(Station& st, QWidget* parent) : QDialog(parent), st_(st) {
  setObjectName("AprsDialog");
  setWindowFlags(kFixedDialogFlags);
  setWindowTitle(kAprsCaption);

  digiEnabled_ = Named(new QCheckBox("Enabled"), "DigiEnabled");
  digiCallsign_ = Edit("DigiCallsign", 110);
  digiRules_ = Lines("DigiRules", 60);
  dupeSeconds_ = Edit("DupeSeconds", 70);
  preemptive_ = Named(new QCheckBox("Preemptive"), "Preemptive");
  auto* digi = Named(new QGroupBox("Digipeater"), "DigiGroup");
  auto* digiForm = new QFormLayout(digi);
  digiForm->addRow(digiEnabled_);
  digiForm->addRow("Callsign", digiCallsign_);
  digiForm->addRow("Rules", digiRules_);
  digiForm->addRow("Duplicate seconds", dupeSeconds_);
  digiForm->addRow(preemptive_);

  beaconEnabled_ = Named(new QCheckBox("Enabled"), "BeaconEnabled");
  beacons_ = Lines("Beacons", 120);
  gpsdHost_ = Edit("GpsdHost", 160);
  gpsdPort_ = Edit("GpsdPort", 70);
  auto* beacon = Named(new QGroupBox("Beacons"), "BeaconGroup");
  auto* beaconForm = new QFormLayout(beacon);
  beaconForm->addRow(beaconEnabled_);
  beaconForm->addRow("Beacons", beacons_);
  beaconForm->addRow("gpsd host", gpsdHost_);
  beaconForm->addRow("gpsd port", gpsdPort_);

  igateEnabled_ = Named(new QCheckBox("Enabled"), "IgateEnabled");
  igateServer_ = Edit("IgateServer", 220);
  igatePort_ = Edit("IgatePort", 70);
  igateCallsign_ = Edit("IgateCallsign", 110);
  igatePasscode_ = Edit("IgatePasscode", 110);
  // Hides the characters on screen only; text() still gives ReadForm what was typed.
  igatePasscode_->setEchoMode(QLineEdit::Password);
  igateFilter_ = Edit("IgateFilter", 220);
  auto* igate = Named(new QGroupBox("IGate"), "IgateGroup");
  auto* igateForm = new QFormLayout(igate);
  igateForm->addRow(igateEnabled_);
  igateForm->addRow("Server", igateServer_);
  igateForm->addRow("Port", igatePort_);
  igateForm->addRow("Callsign", igateCallsign_);
  igateForm->addRow("Passcode", igatePasscode_);
  igateForm->addRow("Filter", igateFilter_);

  ok_ = Named(new QPushButton("OK"), "OkButton");
  cancel_ = Named(new QPushButton("Cancel"), "CancelButton");
  // Enter in a one-line edit presses "OK", while in the two multi-line boxes it starts a new line.
  ok_->setDefault(true);
  connect(ok_, &QPushButton::clicked, this, &AprsDialog::OkClick);
  // Cancel ends the dialog without reading the widgets, so the settings stay as they were.
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(ok_);
  buttons->addWidget(cancel_);

  auto* left = new QVBoxLayout;
  left->addWidget(digi);
  left->addWidget(igate);
  left->addStretch();
  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addWidget(beacon, 0, Qt::AlignTop);
  // This layout belongs to the dialog, so nesting the others in it makes the group boxes and
  // buttons children of the dialog.
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(columns);
  layout->addLayout(buttons);
  // Keeps the dialog at the size its contents ask for, so it follows a change of font but cannot
  // be dragged larger.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}

// Refilling at each opening drops edits left over from an earlier Cancel, as the dialog object is
// reused.
int AprsDialog::Open() {
  ShowForm(FillAprsForm(st_.settings));
  return exec();
}

void AprsDialog::ShowForm(const AprsForm& f) {
  digiEnabled_->setChecked(f.digiEnabled);
  digiCallsign_->setText(Q(f.digiCallsign));
  digiRules_->setPlainText(Q(f.digiRules));
  dupeSeconds_->setText(Q(f.dupeSeconds));
  preemptive_->setChecked(f.preemptive);
  beaconEnabled_->setChecked(f.beaconEnabled);
  beacons_->setPlainText(Q(f.beacons));
  gpsdHost_->setText(Q(f.gpsdHost));
  gpsdPort_->setText(Q(f.gpsdPort));
  igateEnabled_->setChecked(f.igateEnabled);
  igateServer_->setText(Q(f.igateServer));
  igatePort_->setText(Q(f.igatePort));
  igateCallsign_->setText(Q(f.igateCallsign));
  igatePasscode_->setText(Q(f.igatePasscode));
  igateFilter_->setText(Q(f.igateFilter));
}

// The mirror of ShowForm: a field added to one has to be added to the other, or "OK" would pass on
// the form's default in its place.
AprsForm AprsDialog::ReadForm() const {
  AprsForm f;
  f.digiEnabled = digiEnabled_->isChecked();
  f.digiCallsign = digiCallsign_->text().toStdString();
  f.digiRules = digiRules_->toPlainText().toStdString();
  f.dupeSeconds = dupeSeconds_->text().toStdString();
  f.preemptive = preemptive_->isChecked();
  f.beaconEnabled = beaconEnabled_->isChecked();
  f.beacons = beacons_->toPlainText().toStdString();
  f.gpsdHost = gpsdHost_->text().toStdString();
  f.gpsdPort = gpsdPort_->text().toStdString();
  f.igateEnabled = igateEnabled_->isChecked();
  f.igateServer = igateServer_->text().toStdString();
  f.igatePort = igatePort_->text().toStdString();
  f.igateCallsign = igateCallsign_->text().toStdString();
  f.igatePasscode = igatePasscode_->text().toStdString();
  f.igateFilter = igateFilter_->text().toStdString();
  return f;
}

void AprsDialog::OkClick() {
  AprsForm f = ReadForm();
  // Has to exist before the form is applied, so that messages reported on the way are held instead
  // of appearing at once.
  DialogMessages messages(this);
  const bool applied = ApplyAprsForm(st_, f);
  // The boxes are shown while the dialog is still open, as they are centred on it. If the form was
  // refused the dialog then stays, with the typed text untouched for correction.
  messages.ShowOver(this);
  if (applied) accept();
}

}  // namespace tw
