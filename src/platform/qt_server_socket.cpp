#include "platform/qt_server_socket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "station/station.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"

namespace tw {

namespace {

ServerEvents StationEvents(Station& st, ServerKind kind) {
  Station* s = &st;
  ServerEvents e;
  if (kind == ServerKind::Agw) {
    e.connected = [s](int h) { AgwClientConnect(s->host, h); };
    e.read = [s](int h, const std::uint8_t* d, std::size_t n) { AgwClientRead(s->host, h, d, n); };
    e.lost = [s](int h) { AgwClientLost(s->host, h); };
  } else {
    e.connected = [s](int h) { KissClientConnect(s->host, h); };
    e.read = [s](int h, const std::uint8_t* d, std::size_t n) { KissClientRead(s->host, h, d, n); };
    e.lost = [s](int h) { KissClientDisconnect(s->host, h); };
  }
  return e;
}

// Hands each accepted descriptor over instead of wrapping it in a QTcpSocket.
class DescriptorServer : public QTcpServer {
 public:
  DescriptorServer(std::function<void(qintptr)> take, QObject* parent)
      : QTcpServer(parent), take_(std::move(take)) {}

 protected:
  void incomingConnection(qintptr descriptor) override { take_(descriptor); }

 private:
  std::function<void(qintptr)> take_;
};

bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

}  // namespace

QtServerSocket::QtServerSocket(Station& st, ServerKind kind, QObject* parent)
    : QtServerSocket(StationEvents(st, kind), parent) {}

QtServerSocket::QtServerSocket(ServerEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)), readBuffer_(kReadChunk) {
  server_ = new DescriptorServer([this](qintptr d) { Accept(d); }, this);
  // Many hosts may connect at once (node software, load tests).
  server_->setListenBacklogSize(256);
}

QtServerSocket::~QtServerSocket() {
  for (auto& [handle, c] : connections_) {
    delete c.reader;
    delete c.writer;
    ::close(c.fd);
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

std::size_t QtServerSocket::ConnectionCount() const {
  std::size_t n = 0;
  for (const auto& [handle, c] : connections_) n += c.finishing ? 0 : 1;
  return n;
}

QtServerSocket::Connection* QtServerSocket::Find(int handle) {
  const auto it = connections_.find(handle);
  return it == connections_.end() ? nullptr : &it->second;
}

void QtServerSocket::Accept(std::intptr_t descriptor) {
  const int fd = static_cast<int>(descriptor);
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  const int handle = nextHandle_++;
  Connection& c = connections_[handle];
  c.fd = fd;
  c.reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  c.writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
  c.writer->setEnabled(false);
  connect(c.reader, &QSocketNotifier::activated, this, [this, handle] { OnReadable(handle); });
  connect(c.writer, &QSocketNotifier::activated, this, [this, handle] { OnWritable(handle); });
  if (events_.connected) events_.connected(handle);
}

void QtServerSocket::OnReadable(int handle) {
  Connection* c = Find(handle);
  if (!c || c->finishing) return;
  const ssize_t n = ::recv(c->fd, readBuffer_.data(), readBuffer_.size(), MSG_DONTWAIT);
  if (n < 0) {
    if (!WouldBlock(errno)) CloseNow(handle, true);
    return;
  }
  if (n == 0) {
    Finish(handle);
    return;
  }
  readingFrom_ = handle;
  if (events_.read) events_.read(handle, readBuffer_.data(), static_cast<std::size_t>(n));
  readingFrom_ = 0;
  if (Connection* still = Find(handle)) UpdateReading(*still);
}

void QtServerSocket::OnWritable(int handle) {
  Connection* c = Find(handle);
  if (!c) return;
  while (c->Pending() > 0) {
    const ssize_t n = ::send(c->fd, c->out.data() + c->outAt, c->Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (WouldBlock(errno)) break;
      CloseNow(handle, !c->finishing);
      return;
    }
    c->outAt += static_cast<std::size_t>(n);
  }
  if (c->Pending() == 0) {
    c->out.clear();
    c->outAt = 0;
    c->writer->setEnabled(false);
    if (c->finishing) {
      CloseNow(handle, false);
      return;
    }
  } else if (c->outAt > c->out.size() / 2) {
    c->out.erase(c->out.begin(), c->out.begin() + static_cast<std::ptrdiff_t>(c->outAt));
    c->outAt = 0;
  }
  UpdateReading(*c);
}

void QtServerSocket::UpdateReading(Connection& c) {
  if (c.finishing) return;
  c.reader->setEnabled(c.Pending() < kMaxPendingOutput);
}

void QtServerSocket::Finish(int handle) {
  Connection* c = Find(handle);
  if (!c) return;
  c->finishing = true;
  c->reader->setEnabled(false);
  // Everything the client sent has been handled; from here the station sends
  // it nothing new, and what is already due is written before the close.
  if (events_.lost) events_.lost(handle);
  c = Find(handle);
  if (c && c->Pending() == 0) CloseNow(handle, false);
}

void QtServerSocket::CloseNow(int handle, bool reportNow) {
  const auto it = connections_.find(handle);
  if (it == connections_.end()) return;
  Connection& c = it->second;
  // Notifiers go before their descriptor closes.
  c.reader->setEnabled(false);
  c.writer->setEnabled(false);
  c.reader->deleteLater();
  c.writer->deleteLater();
  ::close(c.fd);
  connections_.erase(it);
  if (reportNow && events_.lost) events_.lost(handle);
}

void QtServerSocket::Drop(int handle) {
  Connection* c = Find(handle);
  if (!c) return;
  const bool report = !c->finishing;
  CloseNow(handle, false);
  if (!report) return;
  // Reported later so the station never sees its tables change inside a
  // call it made itself.
  QMetaObject::invokeMethod(
      this, [this, handle] { if (events_.lost) events_.lost(handle); }, Qt::QueuedConnection);
}

void QtServerSocket::Send(int handle, const std::uint8_t* data, std::size_t size) {
  Connection* c = Find(handle);
  if (!c || c->finishing || size == 0) return;
  // Replies to the requests being handled may pass the cap (reading then
  // pauses); anything else that finds the cap reached is output the client
  // failed to read.
  if (handle != readingFrom_ && c->Pending() + size > kMaxPendingOutput) {
    Drop(handle);
    return;
  }
  c->out.insert(c->out.end(), data, data + size);
  c->writer->setEnabled(true);
}

void QtServerSocket::Disconnect(int handle) { Drop(handle); }

}  // namespace tw
