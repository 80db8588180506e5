// A live connected session between Tonewright on AFSK-1200 and a Dire Wolf
// station (Debian's direwolf, MODEM 1200): the Dire Wolf side calls, each
// side's AGWPE host sends the other 20 000 bytes over the one AX.25
// connection, both arrive exact, and Tonewright's side disconnects. The
// audio runs through FIFOs at the real rate: Tonewright's stream sound card
// on one side, direwolf's standard input and an ALSA file PCM on the other
// (the same harness as the FSK-9600 session). Skipped where direwolf is not
// installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "host_process.h"
#include "temp_files.h"

namespace tw {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

constexpr const char* kDirewolf = "/usr/bin/direwolf";
constexpr std::size_t kBytesEachWay = 20000;
constexpr int kRate = 48000;
constexpr int kFrames = 512;  // per step of the audio pump

// A TCP port nobody listens on now, below the ephemeral range (direwolf
// takes AGWPE ports up to 49151 only), other than `other`.
int FreePort(int other = 0) {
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
  return 0;
}

// A child process with its output in `log`; `input` gets the write end of
// a pipe to its standard input when given.
pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int* input = nullptr,
            const std::string& home = {}) {
  int in[2] = {-1, -1};
  if (input && ::pipe2(in, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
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
  const int played = ::open((dir + "/dw_out").c_str(), O_RDONLY | O_NONBLOCK);
  const int twIn = ::open((dir + "/tw_in").c_str(), O_WRONLY);
  const int twOut = ::open((dir + "/tw_out").c_str(), O_RDONLY);
  Bytes pending, stereo(4 * kFrames), mono(2 * kFrames), buf(65536);
  const auto start = Clock::now();
  for (long step = 1; !stop; ++step) {
    for (ssize_t got; (got = ::read(played, buf.data(), buf.size())) > 0;)
      pending.insert(pending.end(), buf.begin(), buf.begin() + got);
    std::fill(stereo.begin(), stereo.end(), 0);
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
    std::this_thread::sleep_until(start + std::chrono::microseconds(step * kFrames * 1000000 / kRate));
  }
  ::close(played);
  ::close(twIn);
  ::close(twOut);
}

// One AGWPE host: requests out, replies in (connection notices, data, and
// the count of frames outstanding on the link).
class AgwHost {
 public:
  bool Open(int port) {
    for (int i = 0; i < 150 && fd_ < 0; ++i) {
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_port = htons(static_cast<std::uint16_t>(port));
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        fd_ = s;
      } else {
        ::close(s);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
      }
    }
    if (fd_ < 0) return false;
    reader_ = std::thread([this] { Read(); });
    return true;
  }
  ~AgwHost() {
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  void Send(char kind, const std::string& from, const std::string& to, const Bytes& data = {},
            std::uint8_t pid = 0) {
    Bytes m(36, 0);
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
  Bytes Data() {
    std::lock_guard<std::mutex> lock(mu_);
    return data_;
  }
  int Outstanding() const { return outstanding_; }
  // Sends `payload` in 256-byte pieces, keeping at most 8 frames outstanding.
  void SendAll(const std::string& me, const std::string& peer, const Bytes& payload) {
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
      Send('D', me, peer, Bytes(payload.begin() + static_cast<long>(i), payload.begin() + static_cast<long>(end)), 0xF0);
    }
  }

 private:
  void Read() {
    Bytes in;
    std::uint8_t buf[65536];
    for (ssize_t got; (got = ::recv(fd_, buf, sizeof buf, 0)) > 0;) {
      in.insert(in.end(), buf, buf + got);
      while (in.size() >= 36) {
        const std::uint32_t n = in[28] | (in[29] << 8) | (in[30] << 16) | (static_cast<std::uint32_t>(in[31]) << 24);
        if (in.size() < 36 + n) break;
        const char kind = static_cast<char>(in[4]);
        {
          std::lock_guard<std::mutex> lock(mu_);
          kinds_ += kind;
          if (kind == 'D') data_.insert(data_.end(), in.begin() + 36, in.begin() + 36 + n);
        }
        if (kind == 'Y' && n >= 4) outstanding_ = in[36] | (in[37] << 8) | (in[38] << 16) | (in[39] << 24);
        in.erase(in.begin(), in.begin() + 36 + n);
      }
    }
  }
  int fd_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string kinds_;
  Bytes data_;
  std::atomic<int> outstanding_{0};
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto end = Clock::now() + std::chrono::seconds(seconds);
  while (Clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes b(n);
  for (auto& v : b) v = static_cast<std::uint8_t>(gen());
  return b;
}

TEST(Afsk1200Live, DirewolfCallsAndBothSendTwentyThousandBytesExact) {
  if (!test::ProgramExists(kDirewolf)) GTEST_SKIP() << kDirewolf << " not installed (Debian package direwolf)";
  ::signal(SIGPIPE, SIG_IGN);
  const std::string dir = test::MakeTempDir("tw-afsk-live");
  ASSERT_FALSE(dir.empty());
  for (const char* f : {"tw_in", "tw_out", "dw_out"}) ASSERT_EQ(::mkfifo((dir + "/" + f).c_str(), 0600), 0);
  const int twPort = FreePort();
  const int dwPort = FreePort(twPort);
  ASSERT_TRUE(twPort != 0 && dwPort != 0);
  // direwolf plays into an ALSA file PCM (over the null device) that writes the FIFO.
  std::ofstream(dir + "/.asoundrc") << "pcm.dwout {\n type file\n slave.pcm \"null\"\n file \"" << dir
                                    << "/dw_out\"\n format \"raw\"\n}\n";
  std::ofstream(dir + "/dw.conf") << "ADEVICE stdin dwout\nARATE 48000\nACHANNELS 1\nCHANNEL 0\n"
                                     "MYCALL DW0\nMODEM 1200\nAGWPORT "
                                  << dwPort << "\nKISSPORT 0\nTXDELAY 30\nTXTAIL 10\nFRACK 6\n"
                                               "PACLEN 256\nMAXFRAME 4\nDWAIT 0\n";
  std::ofstream(dir + "/tw.ini") << "[AGWHost]\nServer=1\nPort=" << twPort
                                 << "\n[KISS]\nServer=0\n[Modem]\nModemType1=1\nTxDelay1=300\nTxTail1=30\n"
                                    "[AX25_A]\nMaxframe=4\nFrackTime=8\nRetries=20\n";
  const pid_t tw = Spawn({TW_PROGRAM, "--nogui", "--config", dir + "/tw.ini", "--audio-in",
                          dir + "/tw_in", "--audio-out", dir + "/tw_out"},
                         dir + "/tw.log");
  int direwolfIn = -1;
  const pid_t dw = Spawn({kDirewolf, "-c", dir + "/dw.conf", "-t", "0"}, dir + "/dw.log", &direwolfIn, dir);
  std::atomic<bool> stop{false};
  std::thread air([&] { PumpAudio(dir, direwolfIn, stop); });

  const Bytes toDirewolf = RandomBytes(kBytesEachWay, 3), toTonewright = RandomBytes(kBytesEachWay, 4);
  bool connected = false, disconnected = false;
  Bytes gotByTw, gotByDw;
  {
    AgwHost a, b;
    const bool open = a.Open(twPort) && b.Open(dwPort);
    if (open) {
      a.Send('X', "TW1", "");
      b.Send('X', "DW1", "");
    }
    // The Dire Wolf side calls: a peer that tries a version-2.2 connect
    // first finds a modulo-8 station here and falls back.
    if (open && WaitFor([&] { return a.Saw('X') && b.Saw('X'); }, 20)) {
      b.Send('C', "DW1", "TW1", {}, 0xF0);
      connected = WaitFor([&] { return a.Saw('C') && b.Saw('C'); }, 120);
    }
    if (connected) {
      std::thread sendA([&] { a.SendAll("TW1", "DW1", toDirewolf); });
      std::thread sendB([&] { b.SendAll("DW1", "TW1", toTonewright); });
      WaitFor([&] { return a.Data().size() >= kBytesEachWay && b.Data().size() >= kBytesEachWay; }, 840);
      sendA.join();
      sendB.join();
      gotByTw = a.Data();
      gotByDw = b.Data();
      a.Send('d', "TW1", "DW1");
      disconnected = WaitFor([&] { return b.Saw('d'); }, 60);
    }
  }
  stop = true;
  Stop(tw);
  Stop(dw);
  ::close(direwolfIn);
  air.join();
  EXPECT_TRUE(connected);
  EXPECT_EQ(gotByTw.size(), kBytesEachWay);
  EXPECT_TRUE(gotByTw == toTonewright) << "bytes from direwolf differ";
  EXPECT_EQ(gotByDw.size(), kBytesEachWay);
  EXPECT_TRUE(gotByDw == toDirewolf) << "bytes from Tonewright differ";
  EXPECT_TRUE(disconnected);
  {
    std::ifstream log(dir + "/dw.log");
    std::string line, tail;
    while (std::getline(log, line)) tail = tail.size() > 6000 ? line + "\n" : tail + line + "\n";
    if (HasFailure()) ADD_FAILURE() << "direwolf's log ends:\n" << tail;
    // TW_KEEP_LIVE_LOG names a file for direwolf's whole log (to read how it
    // opened the link).
    if (const char* keep = std::getenv("TW_KEEP_LIVE_LOG"))
      std::ofstream(keep) << std::ifstream(dir + "/dw.log").rdbuf();
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tw
