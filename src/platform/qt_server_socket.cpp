#include "platform/qt_server_socket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QTcpServer>
#include <QTcpSocket>

#include "core/station.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"

namespace tw {

namespace {

ServerEvents StationEvents(Station& st, ServerKind kind) {
  Station* s = &st;
  ServerEvents e;
  if (kind == ServerKind::Agw) {
    e.connected = [s](int h) { AgwClientConnect(*s, h); };
    e.read = [s](int h, const std::uint8_t* d, std::size_t n) { AgwClientRead(*s, h, d, n); };
    e.lost = [s](int h) { AgwClientLost(*s, h); };
  } else {
    e.connected = [s](int h) { KissClientConnect(*s, h); };
    e.read = [s](int h, const std::uint8_t* d, std::size_t n) { KissClientRead(*s, h, d, n); };
    e.lost = [s](int h) { KissClientDisconnect(*s, h); };
  }
  return e;
}

}  // namespace

QtServerSocket::QtServerSocket(Station& st, ServerKind kind, QObject* parent)
    : QtServerSocket(StationEvents(st, kind), parent) {}

QtServerSocket::QtServerSocket(ServerEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)), server_(new QTcpServer(this)) {
  // Many hosts may connect at once (node software, load tests).
  server_->setListenBacklogSize(256);
  connect(server_, &QTcpServer::newConnection, this, &QtServerSocket::AcceptPending);
}

QtServerSocket::~QtServerSocket() {
  for (auto& [handle, socket] : connections_) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
  connections_.clear();
}

bool QtServerSocket::Listen(std::uint16_t port) {
  if (server_->isListening()) server_->close();
  if (server_->listen(QHostAddress::Any, port)) return true;
  server_->close();
  return false;
}

void QtServerSocket::Close() { server_->close(); }

bool QtServerSocket::IsListening() const { return server_->isListening(); }

std::uint16_t QtServerSocket::ServerPort() const {
  return server_->isListening() ? server_->serverPort() : 0;
}

void QtServerSocket::AcceptPending() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    const int handle = nextHandle_++;
    connections_[handle] = socket;
    connect(socket, &QTcpSocket::readyRead, this, [this, handle] { ReadFrom(handle); });
    // Queued: a failure noticed while the station is sending must not call
    // back into it before that send returns.
    connect(socket, &QTcpSocket::disconnected, this, [this, handle] { OnGone(handle); },
            Qt::QueuedConnection);
    connect(socket, &QTcpSocket::errorOccurred, this, [this, handle] { OnGone(handle); },
            Qt::QueuedConnection);
    if (events_.connected) events_.connected(handle);
    // Bytes may have arrived with the connection.
    if (connections_.count(handle) && socket->bytesAvailable() > 0) ReadFrom(handle);
  }
}

void QtServerSocket::ReadFrom(int handle) {
  auto it = connections_.find(handle);
  if (it == connections_.end()) return;
  const QByteArray bytes = it->second->readAll();
  if (bytes.isEmpty() || !events_.read) return;
  events_.read(handle, reinterpret_cast<const std::uint8_t*>(bytes.constData()),
               static_cast<std::size_t>(bytes.size()));
}

void QtServerSocket::OnGone(int handle) {
  if (!connections_.count(handle)) return;
  ReadFrom(handle);
  QTcpSocket* socket = Take(handle);
  if (!socket) return;  // the station closed it while reading the last bytes
  socket->deleteLater();
  if (events_.lost) events_.lost(handle);
}

QTcpSocket* QtServerSocket::Take(int handle) {
  auto it = connections_.find(handle);
  if (it == connections_.end()) return nullptr;
  QTcpSocket* socket = it->second;
  connections_.erase(it);
  socket->disconnect(this);
  return socket;
}

void QtServerSocket::Drop(int handle) {
  QTcpSocket* socket = Take(handle);
  if (!socket) return;
  socket->abort();
  socket->deleteLater();
  // Reported later so the station never sees its tables change inside a
  // call it made itself.
  QMetaObject::invokeMethod(
      this, [this, handle] { if (events_.lost) events_.lost(handle); }, Qt::QueuedConnection);
}

void QtServerSocket::Send(int handle, const std::uint8_t* data, std::size_t size) {
  auto it = connections_.find(handle);
  if (it == connections_.end() || size == 0) return;
  QTcpSocket* socket = it->second;
  if (socket->bytesToWrite() + static_cast<std::int64_t>(size) > kMaxPendingOutput) {
    Drop(handle);
    return;
  }
  if (socket->write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) < 0) {
    Drop(handle);
  }
}

void QtServerSocket::Disconnect(int handle) { Drop(handle); }

}  // namespace tw
