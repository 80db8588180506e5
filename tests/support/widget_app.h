// The one QApplication of a widget test program, and helpers to drive dialogs.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tw::test {

// Never destroyed: at exit Qt Test's own devices may already be gone, and
// destroying the application after them crashes.
inline QApplication& WidgetApp() {
  static int argc = 1;
  static char name[] = "widget_test";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// Runs `act` on the modal widget once one is shown (after `opener` has opened
// it and while its own event loop runs). Gives up after `timeoutMs`.
inline void WhenModalShown(std::function<void(QWidget*)> act, int timeoutMs = 5000) {
  auto* poll = new QTimer;
  auto waited = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, act, waited, timeoutMs] {
    QWidget* modal = QApplication::activeModalWidget();
    *waited += 10;
    if (modal == nullptr && *waited < timeoutMs) return;
    poll->stop();
    poll->deleteLater();
    if (modal) act(modal);
  });
  poll->start(10);
}

}  // namespace tw::test
