/*
 * Carries one TCP connection and cuts its input into lines. Open starts a fresh socket and ties
 * its queued signals to the current generation number; Drop raises that number, so signals still
 * waiting from an older socket are ignored. Failures, a closing peer and overlong lines all go
 * through OnLost, which drops the socket before it reports.
 */
#include "platform/qt_line_socket.h"

#include <QTcpSocket>

namespace tw {

QtLineSocket::QtLineSocket(LineSocketEvents events, qint64 maxLine, LineSocketTexts texts,
                           QObject* parent)
    : QObject(parent), events_(std::move(events)), maxLine_(maxLine), texts_(std::move(texts)) {}

QtLineSocket::~QtLineSocket() { Drop(); }

void QtLineSocket::Open(const std::string& host, std::uint16_t port) {
  Drop();
  // Taken after Drop has raised it; taken before, every signal of the new socket would count as
  // stale.
  const unsigned generation = generation_;
  socket_ = std::make_unique<QTcpSocket>();
  QTcpSocket* s = socket_.get();
  // Qt reads no more from the system than this, so a peer that sends
  // without end fills no memory.
  s->setReadBufferSize(maxLine_ + 1);
  // Queued, so that no event reaches the caller inside one of its calls.
  connect(s, &QTcpSocket::connected, this, [this, generation] { OnConnected(generation); },
          Qt::QueuedConnection);
  // The queue keeps order, so OnConnected has run before the first line is looked for.
  connect(s, &QTcpSocket::readyRead, this, [this, generation] { OnReadable(generation); },
          Qt::QueuedConnection);
  connect(s, &QTcpSocket::errorOccurred, this,
          [this, generation, s](QAbstractSocket::SocketError) {
            OnLost(generation, s->errorString().toStdString());
          },
          Qt::QueuedConnection);
  // A closing peer can raise both this signal and an error. Whichever runs first drops the socket,
  // and the other is then stale, so one loss gives one event.
  connect(s, &QTcpSocket::disconnected, this,
          [this, generation] { OnLost(generation, texts_.closed); }, Qt::QueuedConnection);
  s->connectToHost(QString::fromStdString(host), port);
}

void QtLineSocket::OnConnected(unsigned generation) {
  if (generation != generation_ || !socket_ || connected_) return;
  if (socket_->state() != QAbstractSocket::ConnectedState) return;
  connected_ = true;
  if (events_.connected) events_.connected();
}

void QtLineSocket::OnReadable(unsigned generation) {
  // Each event may drop or reopen the connection: the generation tells.
  while (generation == generation_ && socket_ && connected_ && socket_->canReadLine()) {
    // The extra byte is for the line feed: with a limit of 4096, up to 4097 bytes are read, and a
    // piece without a line feed at its end is too long.
    QByteArray line = socket_->readLine(maxLine_ + 1);
    if (!line.endsWith('\n')) {
      OnLost(generation, texts_.tooLong);
      return;
    }
    while (!line.isEmpty() && (line.endsWith('\n') || line.endsWith('\r'))) line.chop(1);
    if (events_.line) events_.line(line.toStdString());
  }
  // With no line feed in more than maxLine_ bytes the read buffer is full, so the line could never
  // be completed.
  if (generation == generation_ && socket_ && socket_->bytesAvailable() > maxLine_)
    OnLost(generation, texts_.tooLong);
}

void QtLineSocket::OnLost(unsigned generation, const std::string& reason) {
  if (generation != generation_ || !socket_) return;
  Drop();
  if (events_.lost) events_.lost(reason);
}

void QtLineSocket::Drop(int flushWaitMs) {
  ++generation_;  // later signals of the old socket are stale
  const bool wasConnected = connected_;
  connected_ = false;
  if (!socket_) return;
  if (wasConnected && flushWaitMs > 0 && socket_->bytesToWrite() > 0) {
    socket_->waitForBytesWritten(flushWaitMs);
    socket_->disconnectFromHost();
  }
  socket_->abort();
  // Drop may run inside a handler of this socket, so the object is left for the event loop to
  // delete.
  socket_.release()->deleteLater();
}

void QtLineSocket::Write(const std::string& text) {
  if (!connected_ || !socket_) return;
  socket_->write(text.data(), static_cast<qint64>(text.size()));
}

void QtLineSocket::Flush() {
  if (connected_ && socket_) socket_->flush();
}

qint64 QtLineSocket::BytesToWrite() const { return socket_ ? socket_->bytesToWrite() : 0; }

void QtLineSocket::SetLowDelay() {
  if (socket_) socket_->setSocketOption(QAbstractSocket::LowDelayOption, 1);
}

int QtLineSocket::Descriptor() const {
  return socket_ ? static_cast<int>(socket_->socketDescriptor()) : -1;
}

}  // namespace tw
