// The Qt application of a test program and waiting on its event loop, for
// tests whose objects live on their own thread's loop. Header-only: it needs
// Qt, which only the integration tests link.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <thread>

namespace tw::test {

// One QCoreApplication for the whole test program, made on first use.
inline QCoreApplication& TestApplication() {
  static int argc = 1;
  static char name[] = "tonewright_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  return app;
}

// Runs the event loop until `done` holds; false once `limit` has passed. The
// limit only ends a test that would otherwise hang (no result depends on it).
// The test program makes its QCoreApplication first.
inline bool PumpUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace tw::test
