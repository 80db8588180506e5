// Driving a dialog while it runs modally in a widget test.
#pragma once

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tw::test {

// Runs `act` on the modal widget once one is shown, from within the modal
// widget's own event loop; call it just before opening the widget. Gives up
// after `timeoutMs`.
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
