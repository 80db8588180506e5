// A TCP client of a server on 127.0.0.1, for tests that talk to the built
// program or to a real peer.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>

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

}  // namespace tw::test
