// A station with its AGWPE and KISS servers on real TCP (127.0.0.1, ports the
// kernel picks), the rest of the platform faked, and plain POSIX clients.
// Everything runs on the test's thread: the helpers pump the Qt event loop
// until what a test waits for has happened. Header-only: it needs Qt, which
// only the integration tests link.
#pragma once

#include <QCoreApplication>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "station/station.h"
#include "agw_wire.h"
#include "event_pump.h"
#include "fake_platform.h"
#include "host/ax25_agw.h"
#include "host/kiss_mode.h"
#include "platform/qt_server_socket.h"
#include "station/station_events.h"
#include "signal_helpers.h"

namespace tw::test {

// A blocking-free TCP client of one of the servers.
class Client {
 public:
  explicit Client(std::uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (receiveBuffer > 0) {
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    }
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::fcntl(fd_, F_SETFL, O_NONBLOCK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Client() { Close(); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool IsOpen() const { return fd_ >= 0; }
  // Sends end-of-file but keeps reading (a half-close).
  void ShutdownWrite() { ::shutdown(fd_, SHUT_WR); }
  // Closes with a reset instead of an orderly end.
  void Reset() {
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    Close();
  }
  // Writes what the socket takes now, without waiting; the bytes taken.
  std::size_t WriteSome(const std::uint8_t* data, std::size_t size) {
    const ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }

  // Writes everything, pumping the station while the socket is full.
  bool Write(const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOTCONN ||
                           errno == EINPROGRESS)) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        ::poll(nullptr, 0, 1);
      } else {
        return false;
      }
    }
    return true;
  }

  // Takes what has arrived; sets `closed` once the server has closed.
  void Drain() {
    std::uint8_t buf[65536];
    while (fd_ >= 0) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n > 0) {
        received.insert(received.end(), buf, buf + n);
      } else if (n == 0) {
        closed = true;
        return;
      } else {
        if (errno != EAGAIN && errno != EWOULDBLOCK) closed = true;
        return;
      }
    }
  }

  // Pumps until `count` bytes have arrived (or the server closed).
  bool WaitFor(std::size_t count, int limitSeconds = 60) {
    return PumpUntil([&] {
      Drain();
      return received.size() >= count || closed;
    }, std::chrono::seconds(limitSeconds)) && received.size() >= count;
  }

  bool WaitClosed(int limitSeconds = 60) {
    return PumpUntil([&] {
      Drain();
      return closed;
    }, std::chrono::seconds(limitSeconds));
  }

  // Takes the first `count` received bytes.
  Bytes Take(std::size_t count) {
    count = std::min(count, received.size());
    Bytes out(received.begin(), received.begin() + count);
    received.erase(received.begin(), received.begin() + count);
    return out;
  }

  Bytes received;
  bool closed = false;

 private:
  int fd_ = -1;
};

// A station whose two servers listen on free ports of this machine (loopback).
class HostStation {
 public:
  // `withModem`: every default setting loaded and the filters designed, so
  // the station can decode audio.
  explicit HostStation(bool withModem = false) {
    TestApplication();
    station = withModem ? MakeModemStation(fakes) : MakeStation(fakes.Wire());
    agw = std::make_unique<QtServerSocket>(AgwServerEvents(*station));
    kiss = std::make_unique<QtServerSocket>(KissServerEvents(*station));
    station->platform.agwServer = agw.get();
    station->platform.kissServer = kiss.get();
    KissInit(station->host);
    AgwInit(station->host);
    LinkLayerInit(station->link);
    station->settings.AgwServer = true;
    station->settings.KissServer = true;
    agw->Listen(0);
    kiss->Listen(0);
  }
  ~HostStation() {
    // Sockets go before the station they report to.
    agw.reset();
    kiss.reset();
    QCoreApplication::processEvents();
  }

  Station& st() { return *station; }
  std::uint16_t AgwPort() const { return agw->ServerPort(); }
  std::uint16_t KissPort() const { return kiss->ServerPort(); }

  // A client of the AGWPE server, once the station has taken its connection.
  std::unique_ptr<Client> ConnectAgw(int receiveBuffer = 0) {
    const std::size_t before = station->agw.AgwClients.size();
    auto c = std::make_unique<Client>(AgwPort(), receiveBuffer);
    PumpUntil([&] { return station->agw.AgwClients.size() > before; });
    return c;
  }
  std::unique_ptr<Client> ConnectKiss() {
    const std::size_t before = station->kiss.KissClients.size();
    auto c = std::make_unique<Client>(KissPort());
    PumpUntil([&] { return station->kiss.KissClients.size() > before; });
    return c;
  }

  FakePlatform fakes;
  std::unique_ptr<Station> station;
  std::unique_ptr<QtServerSocket> agw;
  std::unique_ptr<QtServerSocket> kiss;
};

// ---- AGWPE wire helpers ----

inline Bytes Concat(const Bytes& a, const Bytes& b) {
  Bytes out(a);
  out.insert(out.end(), b.begin(), b.end());
  return out;
}

// The length of the first whole AGWPE message in `bytes`, 0 when incomplete.
inline std::size_t AgwMessageLength(const Bytes& bytes) {
  if (bytes.size() < 36) return 0;
  const std::size_t n = 36 + bytes[28] + 256u * bytes[29];
  return bytes.size() >= n ? n : 0;
}

// Waits for one whole message from the client and takes it; empty on failure.
inline Bytes NextAgwMessage(Client& c, int limitSeconds = 60) {
  if (!c.WaitFor(36, limitSeconds)) return {};
  const std::size_t n = 36 + c.received[28] + 256u * c.received[29];
  if (!c.WaitFor(n, limitSeconds)) return {};
  return c.Take(n);
}

}  // namespace tw::test
