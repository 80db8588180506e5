/*
 * Keeps a line-based request and reply link to a rig-control daemon. Each request sent adds an
 * entry to a queue of expected replies, each line received removes the oldest, and one timer
 * watches the first entry not yet reported late. While a connection is up, a prepared line can be
 * armed for the crash release. A loss clears all this and starts the reconnect timer.
 */
#include "platform/qt_rig_control.h"

#include "platform/crash_release.h"

namespace tw {

QtRigControlLink::QtRigControlLink(RigLinkEvents events, QObject* parent)
    : QObject(parent),
      events_(std::move(events)),
      // A daemon that sends a line without end is not a rig-control daemon.
      socket_(LineSocketEvents{[this] { OnConnected(); },
                               [this](const std::string& line) { OnLine(line); },
                               [this](const std::string& reason) { OnLost(reason); }},
              4096, LineSocketTexts{"the peer sends no lines", "the connection was closed"}, this) {
  clock_.start();
  reconnect_.setSingleShot(true);
  deadline_.setSingleShot(true);
  connect(&reconnect_, &QTimer::timeout, this, [this] { Connect(); });
  connect(&deadline_, &QTimer::timeout, this, [this] { OnDeadline(); });
}

QtRigControlLink::~QtRigControlLink() { Close(); }

void QtRigControlLink::Open(const std::string& host, std::uint16_t port) {
  host_ = host;
  port_ = port;
  open_ = true;
  Connect();
}

void QtRigControlLink::Connect() {
  if (!open_) return;
  // Disarmed before the old socket goes, so that a crash release can't write to a descriptor that
  // is closed or already reused.
  Disarm();
  connected_ = false;
  due_.clear();
  deadline_.stop();
  socket_.Open(host_, port_);
}

void QtRigControlLink::OnConnected() {
  if (!open_) return;
  connected_ = true;
  socket_.SetLowDelay();
  // Armed only at this point, so KeepLineOnCrash must be called before the connection comes up.
  if (!crashLine_.empty())
    crashSlot_ = ArmCrashWrite(socket_.Descriptor(), crashLine_.data(), crashLine_.size());
  if (events_.connected) events_.connected();
}

void QtRigControlLink::OnLine(const std::string& line) {
  if (!open_) return;
  // A line that comes after its deadline still removes its own entry, since OnDeadline marks
  // entries and leaves them queued.
  if (!due_.empty()) due_.pop_front();
  ArmDeadline();
  if (events_.reply) events_.reply(line);
}

void QtRigControlLink::OnLost(const std::string& reason) {
  if (!open_) return;
  const bool wasConnected = connected_;
  Disarm();
  connected_ = false;
  due_.clear();
  deadline_.stop();
  reconnect_.start(kReconnectMs);
  // Losing a working connection is reported as dropped; an attempt that never succeeded is
  // reported as failed, with the reason.
  if (wasConnected) {
    if (events_.dropped) events_.dropped();
  } else if (events_.failed) {
    events_.failed(reason);
  }
}

void QtRigControlLink::Close() {
  open_ = false;
  reconnect_.stop();
  deadline_.stop();
  due_.clear();
  Disarm();
  // The last request (a release) is worth a short wait at shutdown.
  socket_.Drop(200);
  connected_ = false;
}

void QtRigControlLink::SendLine(const std::string& line, int replyTimeoutMs) {
  if (!connected_) return;
  socket_.Write(line + "\n");
  // Out at once, not when the loop next runs: should the loop stall first, a
  // key request written later would undo the watchdog's release.
  socket_.Flush();
  due_.push_back(Due{clock_.elapsed() + replyTimeoutMs, false});
  ArmDeadline();
}

void QtRigControlLink::ArmDeadline() {
  for (const Due& d : due_) {
    if (d.reported) continue;
    // An entry due at 5200 when the clock shows 5000 starts the timer with 200 ms; one already
    // overdue gets 0 and is reported from the event loop.
    deadline_.start(static_cast<int>(std::max<qint64>(0, d.at - clock_.elapsed())));
    return;
  }
  deadline_.stop();
}

void QtRigControlLink::OnDeadline() {
  if (!open_ || !connected_) return;
  bool late = false;
  for (Due& d : due_) {
    if (d.reported) continue;
    if (d.at > clock_.elapsed()) break;
    d.reported = true;
    late = true;
  }
  ArmDeadline();
  // Several requests found late in one pass give a single event.
  if (late && events_.noReply) events_.noReply();
}

void QtRigControlLink::Disarm() {
  DisarmCrashRelease(crashSlot_);
  crashSlot_ = -1;
}

}  // namespace tw
