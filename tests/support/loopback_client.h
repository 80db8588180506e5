// A TCP client of a server on 127.0.0.1, for tests that talk to the built
// program or to a real peer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace tw::test {

enum class SocketMode { Blocking, NonBlocking };

// The connected descriptor, or -1 when nothing listens on `port`.
inline int ConnectToLoopback(std::uint16_t port, SocketMode mode) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  if (mode == SocketMode::NonBlocking) ::fcntl(fd, F_SETFL, O_NONBLOCK);
  return fd;
}

// A blocking connection to `address` (IPv4 or IPv6 text), or -1 when none
// can be made there.
inline int ConnectToAddress(const std::string& address, std::uint16_t port) {
  sockaddr_in v4{};
  sockaddr_in6 v6{};
  const sockaddr* to = nullptr;
  socklen_t size = 0;
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(port);
    to = reinterpret_cast<const sockaddr*>(&v4);
    size = sizeof v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(port);
    to = reinterpret_cast<const sockaddr*>(&v6);
    size = sizeof v6;
  } else {
    return -1;
  }
  const int fd = ::socket(to->sa_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, to, size) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace tw::test
