// The main window's "Devices", "Modems" and "APRS" menu items, each opening its
// dialog modally; the dialogs live as long as the window.
#pragma once

#include <QObject>

namespace tw {

class AprsDialog;
class TForm3;
class TForm5;
class TwMainWindow;

class DialogsMenu : public QObject {
  Q_OBJECT

 public:
  // Owned by the window.
  explicit DialogsMenu(TwMainWindow& window);

  TForm3& SettingsDialog() { return *form3_; }
  TForm5& ModemDialog() { return *form5_; }
  AprsDialog& AprsSettingsDialog() { return *aprs_; }

 private:
  TForm3* form3_ = nullptr;
  TForm5* form5_ = nullptr;
  AprsDialog* aprs_ = nullptr;
};

}  // namespace tw
