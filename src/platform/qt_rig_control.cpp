#include "platform/qt_rig_control.h"

#include <QTcpSocket>

#include "platform/crash_release.h"

namespace tw {

QtRigControlLink::QtRigControlLink(RigLinkEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)) {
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
  Disarm();
  connected_ = false;
  due_.clear();
  deadline_.stop();
  const unsigned generation = ++generation_;
  if (socket_) socket_.release()->deleteLater();
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  // Queued, so that no event reaches the station inside one of its calls.
  connect(s, &QTcpSocket::connected, this, [this, generation] { OnConnected(generation); },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::readyRead, this, [this, generation] { OnReadable(generation); },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::errorOccurred, this,
          [this, generation, s](QAbstractSocket::SocketError) {
            OnLost(generation, s->errorString().toStdString());
          },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::disconnected, this,
          [this, generation] { OnLost(generation, "the connection was closed"); },
          Qt::QueuedConnection);
  s->connectToHost(QString::fromStdString(host_), port_);
}

void QtRigControlLink::OnConnected(unsigned generation) {
  if (generation != generation_ || !open_ || connected_) return;
  if (socket_->state() != QAbstractSocket::ConnectedState) return;
  connected_ = true;
  socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
  if (!crashLine_.empty())
    crashSlot_ = ArmCrashWrite(static_cast<int>(socket_->socketDescriptor()), crashLine_.data(),
                               crashLine_.size());
  if (events_.connected) events_.connected();
}

void QtRigControlLink::OnReadable(unsigned generation) {
  if (generation != generation_ || !open_ || !connected_) return;
  while (socket_ && generation == generation_ && socket_->canReadLine()) {
    QByteArray line = socket_->readLine();
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r'))) line.chop(1);
    if (!due_.empty()) due_.pop_front();
    ArmDeadline();
    if (events_.reply) events_.reply(line.toStdString());
  }
  // A daemon that sends a line without end is not a rig-control daemon.
  if (socket_ && generation == generation_ && socket_->bytesAvailable() > 4096)
    OnLost(generation, "the peer sends no lines");
}

void QtRigControlLink::OnLost(unsigned generation, const std::string& reason) {
  if (generation != generation_ || !open_) return;
  const bool wasConnected = connected_;
  ++generation_;  // later signals of this socket are stale
  Disarm();
  connected_ = false;
  due_.clear();
  deadline_.stop();
  if (socket_) {
    socket_->abort();
    socket_.release()->deleteLater();
  }
  reconnect_.start(kReconnectMs);
  if (wasConnected) {
    if (events_.dropped) events_.dropped();
  } else if (events_.failed) {
    events_.failed(reason);
  }
}

void QtRigControlLink::Close() {
  open_ = false;
  ++generation_;
  reconnect_.stop();
  deadline_.stop();
  due_.clear();
  Disarm();
  if (socket_) {
    // The last request (a release) is worth a short wait at shutdown.
    if (connected_ && socket_->bytesToWrite() > 0) socket_->waitForBytesWritten(200);
    socket_->disconnectFromHost();
    socket_->abort();
    socket_.release()->deleteLater();
  }
  connected_ = false;
}

void QtRigControlLink::SendLine(const std::string& line, int replyTimeoutMs) {
  if (!connected_ || !socket_) return;
  const std::string text = line + "\n";
  socket_->write(text.data(), static_cast<qint64>(text.size()));
  // Out at once, not when the loop next runs: should the loop stall first, a
  // key request written later would undo the watchdog's release.
  socket_->flush();
  due_.push_back(Due{clock_.elapsed() + replyTimeoutMs, false});
  ArmDeadline();
}

void QtRigControlLink::ArmDeadline() {
  for (const Due& d : due_) {
    if (d.reported) continue;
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
  if (late && events_.noReply) events_.noReply();
}

void QtRigControlLink::Disarm() {
  DisarmCrashRelease(crashSlot_);
  crashSlot_ = -1;
}

}  // namespace tw
