/*
 * Runs child processes, carries audio between two programs at real-time pace and receives AGWPE
 * messages. PumpAudio loops until its stop flag is set or a blocking read or write fails.
 * AgwHost::Open connects and starts a reader thread; Read splits the stream into messages and
 * stores what the host's other methods look up, so Open has to succeed before anything is sent.
 */
#include "direwolf_live.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include "loopback_client.h"

namespace tw::test {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRate = 48000;
constexpr int kFrames = 512;  // per step of the audio pump

}  // namespace


// A TCP port nobody listens on now, below the ephemeral range (direwolf
// takes AGWPE ports up to 49151 only), other than `other`.
int FreePort(int other) {
  std::mt19937 gen(static_cast<std::uint32_t>(::getpid()) * 7919u + static_cast<std::uint32_t>(other));
  for (int tries = 0; tries < 200; ++tries) {
    const int port = 20000 + static_cast<int>(gen() % 12000);
    if (port == other) continue;
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool free = ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(s);
    if (free) return port;
  }
  // Zero means that none of the 200 tries found a free port.
  return 0;
}

// A child process with its output in `log`; `input` gets the write end of
// a pipe to its standard input when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int* input,
            const std::string& home) {
  int in[2] = {-1, -1};
  // Close-on-exec keeps the child from holding the pipe's write end, which would hide end of input
  // from it after the caller closes its own. The dup2 copy on descriptor 0 stays open across
  // execv.
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  // The child never returns to the caller: execv replaces it, or it exits with 127. execv does not
  // search PATH, so args[0] must be a path.
  if (pid == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(out, 2);
    if (input) ::dup2(in[0], 0);
    if (!home.empty()) ::setenv("HOME", home.c_str(), 1);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  if (input) {
    ::close(in[0]);
    *input = in[1];
  }
  return pid;
}

void Stop(pid_t pid) {
  // kill with 0 or -1 would signal a whole group of processes, so a failed Spawn must stop here.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

bool ReadAll(int fd, std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    const ssize_t put = ::write(fd, p, n);
    if (put <= 0) return false;
    p += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// The air between the two: every 512 frames of real time, what direwolf
// played (mono, zeros while it is silent) goes to Tonewright's left input,
// and Tonewright's left output goes to direwolf's input.
void PumpAudio(const std::string& dir, int direwolfIn, const std::atomic<bool>& stop) {
  // Non-blocking, so neither the open nor a read waits while direwolf plays nothing. The two opens
  // below do wait for the FIFO's other end.
  const int played = ::open((dir + "/dw_out").c_str(), O_RDONLY | O_NONBLOCK);
  const int twIn = ::open((dir + "/tw_in").c_str(), O_WRONLY);
  const int twOut = ::open((dir + "/tw_out").c_str(), O_RDONLY);
  LiveBytes pending, stereo(4 * kFrames), mono(2 * kFrames), buf(65536);
  const auto start = Clock::now();
  for (long step = 1; !stop; ++step) {
    for (ssize_t got; (got = ::read(played, buf.data(), buf.size())) > 0;)
      pending.insert(pending.end(), buf.begin(), buf.begin() + got);
    std::fill(stereo.begin(), stereo.end(), 0);
    // Whole two-byte samples only, at most one step: of 1001 pending bytes 1000 go now, of 3000
    // only 1024, and the rest waits.
    const std::size_t take = std::min<std::size_t>(pending.size() & ~std::size_t{1}, 2 * kFrames);
    for (std::size_t i = 0; i < take; i += 2) {
      stereo[2 * i] = pending[i];
      stereo[2 * i + 1] = pending[i + 1];
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<long>(take));
    if (!WriteAll(twIn, stereo.data(), stereo.size())) break;
    if (!ReadAll(twOut, stereo.data(), stereo.size())) break;
    for (std::size_t i = 0; i < 2 * kFrames; i += 2) {
      mono[i] = stereo[2 * i];
      mono[i + 1] = stereo[2 * i + 1];
    }
    if (!WriteAll(direwolfIn, mono.data(), mono.size())) break;
    // The deadline counts from the start, so late wake-ups do not add up: step 3 is due at 32000
    // microseconds.
    std::this_thread::sleep_until(start + std::chrono::microseconds(step * kFrames * 1000000 / kRate));
  }
  ::close(played);
  ::close(twIn);
  ::close(twOut);
}

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check catches a condition that came true during the final sleep.
  return done();
}

LiveBytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  LiveBytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  return b;
}

bool AgwHost::Open(int port) {
  // Retries for about 30 s, which gives a server just spawned time to start listening.
  for (int i = 0; i < 150 && fd_ < 0; ++i) {
    fd_ = ConnectToLoopback(static_cast<std::uint16_t>(port), SocketMode::Blocking);
    if (fd_ < 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (fd_ < 0) return false;
  reader_ = std::thread([this] { Read(); });
  return true;
}

AgwHost::~AgwHost() {
  // The shutdown wakes the reader from recv so that it can be joined; the descriptor is closed
  // only once no thread uses it.
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
}

void AgwHost::Read() {
  LiveBytes in;
  std::uint8_t buf[65536];
  for (ssize_t got; (got = ::recv(fd_, buf, sizeof buf, 0)) > 0;) {
    in.insert(in.end(), buf, buf + got);
    while (in.size() >= 36) {
      const std::uint32_t n = in[28] | (in[29] << 8) | (in[30] << 16) | (static_cast<std::uint32_t>(in[31]) << 24);
      // TCP may split or join messages, so a partial one stays in the buffer. With 300 data bytes,
      // bytes 28 and 29 hold 44 and 1, and 336 bytes must be in.
      if (in.size() < 36 + n) break;
      const char kind = static_cast<char>(in[4]);
      {
        std::lock_guard<std::mutex> lock(mu_);
        kinds_ += kind;
        if (kind == 'D') data_.insert(data_.end(), in.begin() + 36, in.begin() + 36 + n);
      }
      // SendAll presets this count to 1 << 20 and waits for it to change, so storing it here is
      // what ends that wait.
      if (kind == 'Y' && n >= 4) outstanding_ = in[36] | (in[37] << 8) | (in[38] << 16) | (in[39] << 24);
      in.erase(in.begin(), in.begin() + 36 + n);
    }
  }
}

}  // namespace tw::test
