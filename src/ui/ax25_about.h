// The About dialog: the product picture, title and version, and "OK".
#pragma once

#include <QDialog>

class QLabel;

namespace tw {

inline constexpr const char* kProductTitle = "ToneWright VELTA 9600";
inline constexpr const char* kVersionLine = "Version 0.01b";

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* parent = nullptr);
  QString TitleText() const;
  QString VersionText() const;

 private:
  QLabel* title_ = nullptr;
  QLabel* version_ = nullptr;
};

}  // namespace tw
