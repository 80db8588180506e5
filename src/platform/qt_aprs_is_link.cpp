#include "platform/qt_aprs_is_link.h"

#include <QTcpSocket>

namespace tw {

QtAprsIsLink::QtAprsIsLink(AprsIsEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)) {}

QtAprsIsLink::~QtAprsIsLink() { Close(); }

void QtAprsIsLink::Open(const std::string& host, std::uint16_t port) {
  Drop();
  const unsigned generation = ++generation_;
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  // Qt reads no more from the system than this, so a server that sends
  // without end fills no memory.
  s->setReadBufferSize(kMaxPending + 1);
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
          [this, generation] { OnLost(generation, "the server closed the connection"); },
          Qt::QueuedConnection);
  s->connectToHost(QString::fromStdString(host), port);
}

void QtAprsIsLink::OnConnected(unsigned generation) {
  if (generation != generation_ || !socket_ || connected_) return;
  if (socket_->state() != QAbstractSocket::ConnectedState) return;
  connected_ = true;
  if (events_.connected) events_.connected();
}

void QtAprsIsLink::OnReadable(unsigned generation) {
  const std::string tooLong =
      "the server sends a line longer than " + std::to_string(kMaxPending) + " bytes";
  while (generation == generation_ && socket_ && connected_ && socket_->canReadLine()) {
    QByteArray line = socket_->readLine(kMaxPending + 1);
    if (!line.endsWith('\n')) {
      OnLost(generation, tooLong);
      return;
    }
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r'))) line.chop(1);
    if (events_.line) events_.line(line.toStdString());
  }
  if (generation == generation_ && socket_ && socket_->bytesAvailable() > kMaxPending)
    OnLost(generation, tooLong);
}

void QtAprsIsLink::OnLost(unsigned generation, const std::string& reason) {
  if (generation != generation_ || !socket_) return;
  Drop();
  if (events_.lost) events_.lost(reason);
}

void QtAprsIsLink::Drop() {
  ++generation_;  // later signals of the old socket are stale
  connected_ = false;
  if (socket_) {
    socket_->abort();
    socket_.release()->deleteLater();
  }
}

void QtAprsIsLink::Close() { Drop(); }

void QtAprsIsLink::SendLine(const std::string& line) {
  if (!connected_ || !socket_) return;
  // A server that reads nothing must not make us hold without end.
  if (socket_->bytesToWrite() > 64 * 1024) return;
  const std::string text = line + "\r\n";
  socket_->write(text.data(), static_cast<qint64>(text.size()));
}

}  // namespace tw
