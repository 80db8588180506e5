// A stand-in for hamlib's rigctld on 127.0.0.1: accepts connections on a port
// of its own, answers every command line with "RPRT 0" and records each line
// with the time it came, so a test can tell how long PTT stayed keyed.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

class FakeRigctld {
 public:
  using Clock = std::chrono::steady_clock;
  struct Line {
    Clock::time_point at;
    std::string text;
  };

  FakeRigctld() {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 8);
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeRigctld() {
    stop_ = true;
    thread_.join();
    for (const Client& c : clients_) ::close(c.fd);
    ::close(listener_);
  }
  FakeRigctld(const FakeRigctld&) = delete;
  FakeRigctld& operator=(const FakeRigctld&) = delete;

  std::uint16_t Port() const { return port_; }
  std::vector<Line> Lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  // The last PTT command received ("T 1" or "T 0"), empty before any.
  std::string LastPtt() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it)
      if (it->text.rfind("T ", 0) == 0) return it->text;
    return {};
  }
  // When the first line `text` came after `since`; false when none has.
  bool FirstAfter(const std::string& text, Clock::time_point since, Clock::time_point& at) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Line& l : lines_) {
      if (l.text == text && l.at >= since) {
        at = l.at;
        return true;
      }
    }
    return false;
  }

 private:
  struct Client {
    int fd = -1;
    std::string partial;
  };

  void Serve() {
    while (!stop_) {
      std::vector<pollfd> fds{{listener_, POLLIN, 0}};
      for (const Client& c : clients_) fds.push_back({c.fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0) clients_.push_back({fd, {}});
      }
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        if (!ReadFrom(clients_[i - 1])) clients_[i - 1].fd = -clients_[i - 1].fd - 1;
      }
      for (std::size_t i = clients_.size(); i-- > 0;) {
        if (clients_[i].fd >= 0) continue;
        ::close(-clients_[i].fd - 1);
        clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
      }
    }
  }
  // False once the client has gone.
  bool ReadFrom(Client& c) {
    char buf[512];
    const ssize_t n = ::recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n <= 0) return false;
    const auto now = Clock::now();
    c.partial.append(buf, static_cast<std::size_t>(n));
    std::size_t end;
    while ((end = c.partial.find('\n')) != std::string::npos) {
      std::string line = c.partial.substr(0, end);
      c.partial.erase(0, end + 1);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      {
        std::lock_guard<std::mutex> lock(mutex_);
        lines_.push_back({now, line});
      }
      static const char kReply[] = "RPRT 0\n";
      (void)::send(c.fd, kReply, sizeof kReply - 1, MSG_NOSIGNAL);
    }
    return true;
  }

  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Client> clients_;  // only the serving thread touches these
  std::mutex mutex_;
  std::vector<Line> lines_;
};

}  // namespace tw::test
