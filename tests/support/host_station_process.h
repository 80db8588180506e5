// A headless station program on fifos for tests that play the radio
// channel: the test writes each input block and reads each output block.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace tw::test {

inline constexpr std::size_t kBlockBytes = 512 * 2 * 2;  // 512 stereo 16-bit frames

// A port that was free a moment ago on 127.0.0.1.
inline std::uint16_t FreePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One headless station on fifos, its console output in a log file.
class StationProcess {
 public:
  // The AGWPE server runs on `agwPort`; the KISS server on `kissPort` when
  // `kissOn`. The settings file is written in `dir`.
  // `kissKeys` are further lines of section [KISS] (and may open further
  // sections).
  StationProcess(const std::string& dir, const std::string& name, std::uint16_t agwPort,
                 std::uint16_t kissPort, bool kissOn = false, const std::string& kissKeys = "") {
    const std::string config = dir + "/" + name + ".ini";
    std::ofstream(config) << "[AGWHost]\nServer=1\nPort=" << agwPort << "\n[KISS]\nServer="
                          << (kissOn ? 1 : 0) << "\nPort=" << kissPort << "\n" << kissKeys;
    inPath_ = dir + "/" + name + ".in";
    outPath_ = dir + "/" + name + ".out";
    ::mkfifo(inPath_.c_str(), 0600);
    ::mkfifo(outPath_.c_str(), 0600);
    logPath = dir + "/" + name + ".log";
    // Opened read-write before the program starts, so it never meets a pipe
    // without a writer (which reads as an empty stream) and sees the end of
    // the stream only when we close it. Close-on-exec keeps the other
    // station's copies from holding the pipes open.
    inFd_ = ::open(inPath_.c_str(), O_RDWR | O_CLOEXEC);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      ::execl(TW_PROGRAM, TW_PROGRAM, "--nogui", "--config", config.c_str(), "--audio-in",
              inPath_.c_str(), "--audio-out", outPath_.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    outFd_ = ::open(outPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  ~StationProcess() {
    CloseInput();
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0) ::close(outFd_);
  }

  bool WriteBlock(const std::vector<std::uint8_t>& block) {
    if (inFd_ < 0) return false;
    std::size_t at = 0;
    while (at < block.size()) {
      const ssize_t n = ::write(inFd_, block.data() + at, block.size() - at);
      if (n <= 0) return false;
      at += static_cast<std::size_t>(n);
    }
    return true;
  }
  // Reads one output block, waiting for it (and servicing the hosts meanwhile).
  bool ReadBlock(std::vector<std::uint8_t>& block, const std::function<void()>& service) {
    block.resize(kBlockBytes);
    std::size_t at = 0;
    while (at < kBlockBytes) {
      const ssize_t n = ::read(outFd_, block.data() + at, kBlockBytes - at);
      if (n > 0) {
        at += static_cast<std::size_t>(n);
        continue;
      }
      if (n == 0 && Exited()) return false;
      service();
      pollfd p{outFd_, POLLIN, 0};
      ::poll(&p, 1, 5);
    }
    return true;
  }
  void CloseInput() {
    if (inFd_ >= 0) ::close(inFd_);
    inFd_ = -1;
  }
  // Writes one input block unless the pipe is full (false then): for a test
  // that paces the input itself while the station may not be reading.
  bool TryWriteBlock(const std::vector<std::uint8_t>& block) {
    if (inFd_ < 0) return false;
    pollfd p{inFd_, POLLOUT, 0};
    if (::poll(&p, 1, 0) != 1 || !(p.revents & POLLOUT)) return false;
    // A pipe with room for PIPE_BUF bytes takes a block of 2048 whole.
    return ::write(inFd_, block.data(), block.size()) == static_cast<ssize_t>(block.size());
  }
  // The reader of the output goes away, and comes back.
  void CloseOutputReader() {
    if (outFd_ >= 0) ::close(outFd_);
    outFd_ = -1;
  }
  void OpenOutputReader() {
    if (outFd_ < 0) outFd_ = ::open(outPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  }
  // Reads what the output has without waiting; the bytes read.
  std::size_t DrainOutput() {
    std::size_t total = 0;
    std::uint8_t buf[65536];
    for (ssize_t n; outFd_ >= 0 && (n = ::read(outFd_, buf, sizeof buf)) > 0;)
      total += static_cast<std::size_t>(n);
    return total;
  }
  // Waits for the program to end by itself; its exit status (-1 when it
  // did not exit normally).
  int Wait() {
    if (pid_ > 0) {
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    return exitStatus_;
  }
  // Sends `signal` and waits for the program to end; its wait status.
  int KillAndWait(int signal) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, signal);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  pid_t Pid() const { return pid_; }
  // Sends `signal` without waiting.
  void Signal(int signal) {
    if (pid_ > 0) ::kill(pid_, signal);
  }
  bool Exited() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return true;
    }
    return false;
  }
  std::string Log() const {
    std::ifstream f(logPath);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  std::string logPath;

 private:
  std::string inPath_;
  std::string outPath_;
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
};

}  // namespace tw::test
