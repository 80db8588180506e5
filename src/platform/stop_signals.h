// The stop signals of a running station (a closed terminal or a lost SSH
// session, Ctrl-C, a service stop, Ctrl-\): each ends the event loop, so the
// station shuts down normally, PTT released and settings saved. They are
// blocked in every thread started after this object and read from a
// signalfd on the main thread.
#pragma once

#include <signal.h>

#include <memory>

class QCoreApplication;
class QSocketNotifier;

namespace tw {

class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // While the main thread alone takes them again, they end the program at once.
  void Unblock();
  void Block();
  // A signal taken by a nested loop (a message box at start-up) is kept here,
  // since the main loop started later would not see it.
  bool StopRequested() const { return stopRequested_; }
  // From now on a stop signal ends `app`'s event loop.
  void Watch(QCoreApplication& app);

 private:
  sigset_t mask_{};
  int fd_ = -1;
  bool stopRequested_ = false;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace tw
