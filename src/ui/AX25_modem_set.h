// The Modem settings dialog: per channel the modem type, transmit delay and
// tail, additional receivers, filters, pre-emphasis and frame options. The
// widgets show and read a ModemForm; checking and applying are in its logic.
#pragma once

#include <QDialog>

#include <array>

#include "ui/ax25_filter.h"
#include "ui/logic/AX25_modem_set_logic.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QGroupBox;

namespace tw {

struct Station;

class TForm5 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm5(Station& st, QWidget* parent = nullptr);

  // Refills the controls from the settings.
  void Fill();
  // Fill, then show modally; the result is Accepted after a confirmed "Ok".
  int Open();

  void ShowForm(const ModemForm& form);
  ModemForm ReadForm() const;
  // The response view the "Show" buttons open.
  TForm4& FilterView() { return form4_; }

 private slots:
  void Button7Click();

 private:
  struct Channel {
    std::array<QLineEdit*, kModemFilterEdits> filter{};
    QCheckBox* defaultSettings = nullptr;
    QComboBox* preEmphasis = nullptr;
    QCheckBox* all = nullptr;
    QCheckBox* kissOptimization = nullptr;
    QCheckBox* nonAx25Filter = nullptr;
    QComboBox* mode = nullptr;
    QLineEdit* txDelay = nullptr;
    QLineEdit* txTail = nullptr;
    QLineEdit* addRx = nullptr;
    QLineEdit* addRxShift = nullptr;
    QComboBox* bitRecovery = nullptr;
    QComboBox* fx25Check = nullptr;
    QComboBox* il2p = nullptr;
    QComboBox* ax25Version = nullptr;
    QLineEdit* window128 = nullptr;
    QCheckBox* srej = nullptr;
    QLineEdit* paclen = nullptr;
  };
  QGroupBox* FiltersGroup(int ch);
  QGroupBox* TypeGroup(int ch);
  void ShowFilterFields(const ModemForm& form);
  // Enables what applies to each channel's modem type and "All" box.
  void ShowEmphasisFields(const ModemForm& form);
  void RefreshFilters();
  void RefreshEmphasis();
  void ShowFilter(int ch, ModemFilter filter);

  Station& st_;
  PerChannel<Channel> ch_{};
  bool filling_ = false;
  TForm4 form4_;
};

}  // namespace tw
