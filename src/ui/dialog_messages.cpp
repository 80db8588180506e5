#include "ui/dialog_messages.h"

#include <QWidget>

#include "ui/tw_main.h"

namespace tw {

namespace {

TwMainWindow* MainWindowOf(QWidget* w) {
  for (; w; w = w->parentWidget())
    if (auto* window = qobject_cast<TwMainWindow*>(w)) return window;
  return nullptr;
}

}  // namespace

DialogMessages::DialogMessages(QWidget* dialog) : window_(MainWindowOf(dialog)) {
  if (!window_) return;
  window_->HoldMessages();
  holding_ = true;
}

DialogMessages::~DialogMessages() {
  if (!holding_) return;
  for (const auto& m : window_->ReleaseMessages()) window_->ShowMessage(m.kind, m.text);
}

void DialogMessages::ShowOver(QWidget* owner) {
  if (!holding_) return;
  holding_ = false;
  // Released before the first box waits, so what the station reports
  // meanwhile is shown, not held.
  for (const auto& m : window_->ReleaseMessages()) window_->ShowMessageOver(owner, m.kind, m.text);
}

}  // namespace tw
