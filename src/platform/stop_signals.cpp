/*
 * Turns four signals into a normal event loop exit: the constructor blocks them and opens a
 * signalfd, and Watch has a notifier read it, record the request and exit the application.
 */
#include "platform/stop_signals.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <sys/signalfd.h>
#include <unistd.h>

namespace tw {

StopSignals::StopSignals() {
  sigemptyset(&mask_);
  for (int signal : {SIGHUP, SIGINT, SIGTERM, SIGQUIT}) sigaddset(&mask_, signal);
  pthread_sigmask(SIG_BLOCK, &mask_, nullptr);
  fd_ = signalfd(-1, &mask_, SFD_NONBLOCK | SFD_CLOEXEC);
}

StopSignals::~StopSignals() {
  // The notifier goes before the descriptor it watches.
  notifier_.reset();
  if (fd_ >= 0) ::close(fd_);
}

void StopSignals::Unblock() { pthread_sigmask(SIG_UNBLOCK, &mask_, nullptr); }

void StopSignals::Block() { pthread_sigmask(SIG_BLOCK, &mask_, nullptr); }

void StopSignals::Watch(QCoreApplication& app) {
  if (fd_ < 0) return;
  notifier_ = std::make_unique<QSocketNotifier>(fd_, QSocketNotifier::Read);
  QObject::connect(notifier_.get(), &QSocketNotifier::activated, [this, &app] {
    signalfd_siginfo info{};
    // Empties the non-blocking descriptor, since anything left unread would fire the notifier
    // again.
    while (::read(fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    stopRequested_ = true;
    app.exit(0);
  });
}

}  // namespace tw
