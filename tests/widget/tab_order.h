// The order in which the Tab key moves through a dialog's controls.
#pragma once

#include <QApplication>
#include <QTest>
#include <QWidget>

#include <string>
#include <vector>

namespace tw::test {

// The name of the control holding the focus (an inner editor counts as its
// named parent, as a combo box's line edit does).
inline std::string FocusedControl() {
  QWidget* w = QApplication::focusWidget();
  while (w && w->objectName().isEmpty()) w = w->parentWidget();
  return w ? w->objectName().toStdString() : std::string();
}

// Shows `dialog`, puts the focus on `first` (or, when that cannot take it,
// on the next control that can) and presses Tab until the focus comes back
// there; returns the controls in the order they got the focus.
inline std::vector<std::string> TabOrder(QWidget& dialog, QWidget* first) {
  dialog.show();
  // Activated once mapped: a window system without a window manager ignores it before.
  [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(&dialog);
  dialog.activateWindow();
  [[maybe_unused]] const bool active = QTest::qWaitForWindowActive(&dialog);
  QWidget* start = first;
  auto takesTab = [](QWidget* w) {
    return (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() && w->isVisible();
  };
  while (!takesTab(start) && start->nextInFocusChain() != first) start = start->nextInFocusChain();
  start->setFocus(Qt::TabFocusReason);
  std::vector<std::string> order;
  if (QApplication::focusWidget() != start) return order;
  order.push_back(FocusedControl());
  for (int i = 0; i < 200; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    if (QApplication::focusWidget() == start) break;
    order.push_back(FocusedControl());
  }
  return order;
}

// The same order read from the dialog's focus chain, without pressing keys
// (for a display where the dialog may not become the active window): the
// enabled, visible controls that take Tab, each named once.
inline std::vector<std::string> FocusChainOrder(QWidget& dialog) {
  std::vector<std::string> order;
  for (QWidget* w = dialog.nextInFocusChain(); w != &dialog; w = w->nextInFocusChain()) {
    if (!(w->focusPolicy() & Qt::TabFocus) || !w->isEnabled() || !w->isVisible()) continue;
    QWidget* named = w;
    while (named && named->objectName().isEmpty()) named = named->parentWidget();
    if (!named) continue;
    const std::string name = named->objectName().toStdString();
    if (order.empty() || order.back() != name) order.push_back(name);
  }
  return order;
}

}  // namespace tw::test
