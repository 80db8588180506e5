// The harness of the live sessions with a Dire Wolf station: child
// processes, free ports, the audio pump between Tonewright's stream sound
// card and direwolf's standard input and ALSA file PCM, and an AGWPE host.
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tw::test {

using LiveBytes = std::vector<std::uint8_t>;

// A TCP port nobody listens on now, below the ephemeral range (direwolf
// takes AGWPE ports up to 49151 only), other than `other`.
int FreePort(int other = 0);
// A child process with its output in `log`; `input` gets the write end of
// a pipe to its standard input when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int* input = nullptr,
            const std::string& home = {});
// SIGTERM, then SIGKILL after 5 s.
void Stop(pid_t pid);
bool ReadAll(int fd, std::uint8_t* p, std::size_t n);
bool WriteAll(int fd, const std::uint8_t* p, std::size_t n);
// The air between the two, in real time, through the FIFOs in `dir`.
void PumpAudio(const std::string& dir, int direwolfIn, const std::atomic<bool>& stop);
bool WaitFor(const std::function<bool()>& done, int seconds);
LiveBytes RandomBytes(std::size_t n, std::uint32_t seed);

// One AGWPE host: requests out, replies in (connection notices, data, and
// the count of frames outstanding on the link).
class AgwHost {
 public:
  bool Open(int port);
  ~AgwHost();
  void Send(char kind, const std::string& from, const std::string& to, const LiveBytes& data = {},
            std::uint8_t pid = 0) {
    LiveBytes m(36, 0);
    m[4] = static_cast<std::uint8_t>(kind);
    m[6] = pid;
    std::memcpy(&m[8], from.data(), std::min<std::size_t>(from.size(), 9));
    std::memcpy(&m[18], to.data(), std::min<std::size_t>(to.size(), 9));
    const auto n = static_cast<std::uint32_t>(data.size());
    for (int i = 0; i < 4; ++i) m[28 + i] = static_cast<std::uint8_t>(n >> (8 * i));
    m.insert(m.end(), data.begin(), data.end());
    WriteAll(fd_, m.data(), m.size());
  }
  bool Saw(char kind) {
    std::lock_guard<std::mutex> lock(mu_);
    return kinds_.find(kind) != std::string::npos;
  }
  LiveBytes Data() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }
  int Outstanding() const { return outstanding_; }
  // Sends `payload` in 256-byte pieces, keeping at most 8 frames outstanding.
  void SendAll(const std::string& me, const std::string& peer, const LiveBytes& payload) {
    for (std::size_t i = 0; i < payload.size(); i += 256) {
      for (;;) {
        outstanding_ = 1 << 20;
        Send('Y', me, peer);
        for (int k = 0; k < 50 && outstanding_ == (1 << 20); ++k)
          std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (outstanding_ < 8) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
      }
      const auto end = std::min(payload.size(), i + 256);
      Send('D', me, peer, LiveBytes(payload.begin() + static_cast<long>(i), payload.begin() + static_cast<long>(end)), 0xF0);
    }
  }

 private:
  void Read();
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string kinds_;
  LiveBytes data_;
  std::atomic<int> outstanding_{0};
};

}  // namespace tw::test
