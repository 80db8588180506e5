// The APRS dialog: the digipeater, the beacons and the IGate. The widgets
// show and read an AprsForm; checking and storing are in its logic.
#pragma once

#include <QDialog>

#include "ui/logic/aprs_set_logic.h"

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

namespace tw {

struct Station;

class AprsDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AprsDialog(Station& st, QWidget* parent = nullptr);

  // Fills the controls from the settings and shows the dialog modally; the
  // result is Accepted after a confirmed "OK".
  int Open();

  void ShowForm(const AprsForm& form);
  AprsForm ReadForm() const;

 private:
  void OkClick();

  Station& st_;
  QCheckBox *digiEnabled_, *preemptive_, *beaconEnabled_, *igateEnabled_;
  QLineEdit *digiCallsign_, *dupeSeconds_, *gpsdHost_, *gpsdPort_, *igateServer_, *igatePort_,
      *igateCallsign_, *igatePasscode_, *igateFilter_;
  QPlainTextEdit *digiRules_, *beacons_;
  QPushButton *ok_, *cancel_;
};

}  // namespace tw
