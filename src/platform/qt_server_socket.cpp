#include "platform/qt_server_socket.h"

#include <QHostAddress>
#include <QMetaObject>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTimer>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>


namespace tw {

namespace {

// These errors are passing ones: the notifier fires again when the socket is ready, so the
// connection stays.
bool WouldBlock(int error) { return error == EAGAIN || error == EWOULDBLOCK || error == EINTR; }

bool OutOfDescriptors(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

// Connections taken per readiness event, so a flood of them cannot hold the loop.
constexpr int kAcceptsPerEvent = 64;
constexpr int kAcceptRetryMs = 1000;

std::string OpenFileLimitText() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return "the open-file limit";
  return "the open-file limit of " + std::to_string(limit.rlim_cur);
}

// "0.0.0.0" is what people write for every interface; it opens IPv6 too.
QHostAddress ListenAddress(const std::string& address) {
  if (address == "0.0.0.0") return QHostAddress(QHostAddress::Any);
  if (address == "localhost") return QHostAddress(QHostAddress::LocalHost);
  return QHostAddress(QString::fromStdString(address));
}

}  // namespace

QtServerSocket::QtServerSocket(ServerEvents events, QObject* parent)
    : QObject(parent), events_(std::move(events)), readBuffer_(kReadChunk) {
  for (Listener& l : listeners_) {
    l.server = new QTcpServer(this);
    // Many hosts may connect at once (node software, load tests).
    l.server->setListenBacklogSize(256);
  }
  acceptRetry_ = new QTimer(this);
  acceptRetry_->setSingleShot(true);
  acceptRetry_->setInterval(kAcceptRetryMs);
  connect(acceptRetry_, &QTimer::timeout, this, [this] { ResumeAccepting(); });
}

QtServerSocket::~QtServerSocket() {
  for (auto& [handle, c] : connections_) {
    delete c.reader;
    delete c.writer;
    ::close(c.fd);
  }
  connections_.clear();
  ReleaseReserve();
}

bool QtServerSocket::TakeReserve() {
  while (reserve_.size() < kReserveDescriptors) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    reserve_.push_back(fd);
  }
  return true;
}

void QtServerSocket::ReleaseReserve() {
  for (int fd : reserve_) ::close(fd);
  reserve_.clear();
}

bool QtServerSocket::ListenOn(std::size_t index, const QHostAddress& host, std::uint16_t port) {
  Listener& l = listeners_[index];
  if (!l.server->listen(host, port)) {
    l.server->close();
    return false;
  }
  // The server only listens; connections are taken here, where the
  // descriptor limit can be met without spinning.
  l.server->pauseAccepting();
  l.acceptor = new QSocketNotifier(static_cast<int>(l.server->socketDescriptor()),
                                   QSocketNotifier::Read, this);
  connect(l.acceptor, &QSocketNotifier::activated, this, [this, index] { AcceptWaiting(static_cast<int>(index)); });
  return true;
}

bool QtServerSocket::Listen(std::uint16_t port, const std::string& address) {
  Close();
  if (address.empty()) {
    if (!ListenOn(0, QHostAddress(QHostAddress::LocalHost), port)) return false;
    // A machine without IPv6 still serves 127.0.0.1; a taken port on ::1 is
    // a taken port.
    const std::uint16_t chosen = listeners_[0].server->serverPort();
    if (!ListenOn(1, QHostAddress(QHostAddress::LocalHostIPv6), chosen) &&
        listeners_[1].server->serverError() == QAbstractSocket::AddressInUseError) {
      Close();
      return false;
    }
    TakeReserve();
    return true;
  }
  const QHostAddress host = ListenAddress(address);
  if (host.isNull()) {
    if (events_.notice)
      events_.notice(events_.name + ": \"" + address + "\" is no address to listen on");
    return false;
  }
  if (!ListenOn(0, host, port)) return false;
  TakeReserve();
  return true;
}

void QtServerSocket::Close() {
  acceptRetry_->stop();
  atDescriptorLimit_ = false;
  limitNoticeShown_ = false;
  for (Listener& l : listeners_) {
    if (l.acceptor) {
      l.acceptor->setEnabled(false);
      delete l.acceptor;
      l.acceptor = nullptr;
    }
    l.server->close();
  }
  ReleaseReserve();
}

void QtServerSocket::SetAccepting(bool on) {
  for (Listener& l : listeners_)
    if (l.acceptor) l.acceptor->setEnabled(on);
}

bool QtServerSocket::IsListening() const { return listeners_[0].server->isListening(); }

std::uint16_t QtServerSocket::ServerPort() const {
  return IsListening() ? listeners_[0].server->serverPort() : 0;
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

void QtServerSocket::AcceptWaiting(int index) {
  if (!Accepting()) return;
  const int listener = static_cast<int>(listeners_[static_cast<std::size_t>(index)].server->socketDescriptor());
  for (int i = 0; i < kAcceptsPerEvent; ++i) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      Accept(fd);
      if (!Accepting()) return;  // the station closed the server meanwhile
      continue;
    }
    if (errno == EINTR || errno == ECONNABORTED || errno == EPROTO) continue;
    if (OutOfDescriptors(errno)) {
      PauseAccepting();
      return;
    }
    // Nothing more waits: a later limit is a new occasion for the notice.
    if (WouldBlock(errno)) limitNoticeShown_ = false;
    return;
  }
}

void QtServerSocket::PauseAccepting() {
  atDescriptorLimit_ = true;
  SetAccepting(false);
  acceptRetry_->start();
  // The rest of the station keeps room to work at the limit (a notice, a
  // reconnection, the settings saved at shutdown).
  ReleaseReserve();
  if (limitNoticeShown_ || !events_.notice) return;
  limitNoticeShown_ = true;
  events_.notice(events_.name + ": " + OpenFileLimitText() +
                 " is reached; new connections wait until one closes");
}

void QtServerSocket::ResumeAccepting() {
  if (!atDescriptorLimit_ || !Accepting()) return;
  // Connections only take what leaves the reserve whole; till then they wait.
  if (!TakeReserve()) {
    ReleaseReserve();
    acceptRetry_->start();
    return;
  }
  atDescriptorLimit_ = false;
  acceptRetry_->stop();
  SetAccepting(true);
}

void QtServerSocket::Accept(int fd) {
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
  // End of input is not an error: the client may have closed only its sending side and still be
  // waiting for replies.
  if (n == 0) {
    Finish(handle);
    return;
  }
  // Marks the client whose requests are being handled, so that Send lets the replies exceed the
  // cap.
  readingFrom_ = handle;
  if (events_.read) events_.read(handle, readBuffer_.data(), static_cast<std::size_t>(n));
  readingFrom_ = 0;
  // The handler may have dropped this client; if not, its replies may have filled the queue enough
  // to pause reading.
  if (Connection* still = Find(handle)) UpdateReading(*still);
}

void QtServerSocket::OnWritable(int handle) {
  Connection* c = Find(handle);
  if (!c) return;
  while (c->Pending() > 0) {
    const ssize_t n = ::send(c->fd, c->out.data() + c->outAt, c->Pending(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (WouldBlock(errno)) break;
      // A finishing connection has already been reported lost, so it is closed without a second
      // report.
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
    // Sent bytes are removed only once they are more than half of the buffer. With 600 of 1000
    // sent, 400 move to the front, so each removal moves fewer bytes than it frees.
    c->out.erase(c->out.begin(), c->out.begin() + static_cast<std::ptrdiff_t>(c->outAt));
    c->outAt = 0;
  }
  UpdateReading(*c);
}

void QtServerSocket::UpdateReading(Connection& c) {
  if (c.finishing) return;
  // A paused client's data stays in the kernel's buffer, and TCP then slows the sender. Reading
  // stops at exactly 1048576 waiting bytes and resumes at 1048575.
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
  // The handler may have called Disconnect, which erases the entry. If output still waits,
  // OnWritable closes the connection after the last byte.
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
  // A descriptor is free again for a connection that waits.
  ResumeAccepting();
  if (reportNow && events_.lost) events_.lost(handle);
}

void QtServerSocket::Drop(int handle) {
  Connection* c = Find(handle);
  if (!c) return;
  // Read before CloseNow, which erases the connection. A finishing client was reported lost by
  // Finish and must not be reported twice.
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
    // With 1000000 bytes waiting, 50000 more would make 1050000, above the cap of 1048576, so the
    // client is dropped and its queued output discarded.
    Drop(handle);
    return;
  }
  c->out.insert(c->out.end(), data, data + size);
  // Nothing is written here; the notifier calls OnWritable from the event loop, so Send does not
  // block.
  c->writer->setEnabled(true);
}

void QtServerSocket::Disconnect(int handle) { Drop(handle); }

}  // namespace tw
