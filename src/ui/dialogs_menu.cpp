/*
 * Creates the three settings dialogs once, as children of the main window, and opens each when the
 * window emits the matching request signal.
 */
#include "ui/dialogs_menu.h"

#include "ui/AX25_modem_set.h"
#include "ui/AX25_set.h"
#include "ui/aprs_set.h"
#include "ui/tw_main.h"

namespace tw {

DialogsMenu::DialogsMenu(TwMainWindow& window) : QObject(&window) {
  SettingsWindowHooks hooks;
  // Capturing the window by reference works because it owns the dialog that keeps these hooks.
  hooks.drawScale = [&window] { window.DrawScale(); };
  hooks.waterfallFlagsChanged = [&window] { window.ApplyWaterfallSettings(); };
  form3_ = new TForm3(window.station(), std::move(hooks), &window);
  form5_ = new TForm5(window.station(), &window);
  aprs_ = new AprsDialog(window.station(), &window);
  // The dialogs take the window's font like its other windows.
  for (QWidget* dialog : {static_cast<QWidget*>(form3_), static_cast<QWidget*>(form5_),
                          static_cast<QWidget*>(aprs_)}) {
    // Dialogs are windows of their own and would otherwise not inherit later font changes from
    // their parent.
    dialog->setAttribute(Qt::WA_WindowPropagation);
    dialog->setFont(window.font());
  }
  connect(&window, &TwMainWindow::devicesRequested, form3_, [this] { form3_->Open(); });
  connect(&window, &TwMainWindow::modemsRequested, form5_, [this] { form5_->Open(); });
  connect(&window, &TwMainWindow::aprsRequested, aprs_, [this] { aprs_->Open(); });
}

}  // namespace tw
