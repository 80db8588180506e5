// The Settings dialog: sound card, host servers and PTT port. The widgets
// show and read a SettingsForm; checking and applying are in its logic.
#pragma once

#include <QDialog>

#include "ui/logic/AX25_set_logic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;

namespace tw {

struct Station;

class TForm3 : public QDialog {
  Q_OBJECT

 public:
  TForm3(Station& st, SettingsWindowHooks hooks, QWidget* parent = nullptr);

  // Refills the controls from the settings and the devices present.
  void Fill();
  // Fill, then show modally; the result is Accepted after a confirmed "OK".
  int Open();

  void ShowForm(const SettingsForm& form);
  SettingsForm ReadForm() const;

 private slots:
  void Button1Click();
  void Button2Click();

 private:
  Station& st_;
  SettingsWindowHooks hooks_;
  SettingsForm shown_;  // the lists as filled
  QComboBox *comboBox1_, *comboBox2_, *comboBox3_, *comboBox4_;
  QCheckBox *checkBox1_, *checkBox2_, *checkBox3_, *checkBox4_, *checkBox5_, *checkBox6_,
      *checkBox7_, *checkBox8_, *checkBox9_;
  QLineEdit *edit1_, *edit2_, *edit3_, *edit4_, *edit5_, *edit6_;
  QPushButton *button1_, *button2_;
};

}  // namespace tw
