// Two headless stations on the stream sound card, their streams crossed by
// this test (each one's output, plus noise, is the other's input, block by
// block). An AGWPE host on each: one connects through its station to the
// callsign the other registered, 20 000 bytes pass each way exactly, and a
// disconnect ends it with both notices.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "agw_wire.h"
#include "host_station_process.h"
#include "temp_files.h"
#include "loopback_client.h"

namespace {

using tw::test::FreePort;
using tw::test::kBlockBytes;
using tw::test::StationProcess;
using Bytes = std::vector<std::uint8_t>;

// A run that has not finished after this much audio has failed (about 8 minutes).
constexpr int kMaxBlocks = 45000;

// Every request of this test goes to port 0 with PID 0.
Bytes AgwRequest(char kind, const std::string& from, const std::string& to, const Bytes& data) {
  return tw::test::AgwRequest(0, kind, 0, from, to, data);
}

// One parsed message. Service() takes the kind from header byte 4, the callsigns from the fields
// at bytes 8 and 18, and the data from byte 36 on.
struct Message {
  char kind;
  std::string from;
  std::string to;
  Bytes data;
};

// Reads a 10-byte callsign field, stopping at the first zero byte. There is no bounds check, so
// the caller must hold at least at + 10 bytes; Service() parses only once a whole 36-byte header
// is there.
std::string Field(const Bytes& b, std::size_t at) {
  std::string s;
  for (std::size_t i = at; i < at + 10 && b[i] != 0; ++i) s.push_back(static_cast<char>(b[i]));
  return s;
}

// An AGWPE host: non-blocking socket, output queued, messages parsed.
class Host {
 public:
  explicit Host(std::uint16_t port) : port_(port) {}
  ~Host() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool Connected() const { return connected_; }
  // Makes one attempt per call and keeps the first socket that opens, so it can be repeated until
  // the station listens.
  void TryConnect() {
    if (connected_) return;
    fd_ = tw::test::ConnectToLoopback(port_, tw::test::SocketMode::NonBlocking);
    connected_ = fd_ >= 0;
  }
  // Only appends; the bytes leave in a later Service(), so a whole transfer can be queued at once.
  void Queue(const Bytes& b) { out_.insert(out_.end(), b.begin(), b.end()); }
  // Moves bytes both ways without waiting.
  void Service() {
    if (!connected_) return;
    while (!out_.empty()) {
      const ssize_t n = ::send(fd_, out_.data(), out_.size(), MSG_NOSIGNAL);
      // A full socket buffer ends the loop here; what was not sent stays in out_ for the next
      // call.
      if (n <= 0) break;
      out_.erase(out_.begin(), out_.begin() + n);
    }
    std::uint8_t buf[65536];
    while (true) {
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;
      in_.insert(in_.end(), buf, buf + n);
    }
    while (in_.size() >= 36) {
      // The data length is read low byte first: bytes 44 and 1 give 36 + 44 + 256 = 336 bytes for
      // the whole message.
      const std::size_t n = 36 + in_[28] + 256u * in_[29];
      if (in_.size() < n) break;
      Message m{static_cast<char>(in_[4]), Field(in_, 8), Field(in_, 18),
                Bytes(in_.begin() + 36, in_.begin() + n)};
      // Data is joined into one stream, so the comparison does not depend on how the station
      // splits it into messages.
      if (m.kind == 'D') {
        data.insert(data.end(), m.data.begin(), m.data.end());
      } else {
        notices.push_back(m);
      }
      in_.erase(in_.begin(), in_.begin() + n);
    }
  }
  bool Has(char kind) const {
    for (const Message& m : notices) {
      if (m.kind == kind) return true;
    }
    return false;
  }
  // Returns the first notice of this kind, or null. The pointer goes into notices, so a later
  // Service() that adds one can invalidate it.
  const Message* Find(char kind) const {
    for (const Message& m : notices) {
      if (m.kind == kind) return &m;
    }
    return nullptr;
  }

  std::vector<Message> notices;
  Bytes data;  // all "D" data, in order

 private:
  std::uint16_t port_;
  int fd_ = -1;
  bool connected_ = false;
  Bytes out_;
  Bytes in_;
};

// Adds seeded Gaussian noise to a block of 16-bit samples.
void AddNoise(Bytes& block, std::mt19937& rng, double sigma) {
  std::normal_distribution<double> n(0.0, sigma);
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    // Low byte first; the cast restores the sign, so FF FF becomes -1 and not 65535.
    const int v = static_cast<std::int16_t>(block[i] | (block[i + 1] << 8));
    const long w = std::lround(v + n(rng));
    // Without the clamp a loud sample would wrap: 32800 would turn into -32736.
    const auto s = static_cast<std::int16_t>(std::clamp<long>(w, -32768, 32767));
    block[i] = static_cast<std::uint8_t>(s & 0xFF);
    block[i + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
  }
}

Bytes RandomBytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST(HostEndToEnd, TwoStationsLinkThroughCrossedStreams) {
  const std::string dir = tw::test::MakeTempDir("tw-host-e2e");
  ASSERT_FALSE(dir.empty());
  const std::uint16_t agw1 = FreePort(), agw2 = FreePort();
  StationProcess s1(dir, "one", agw1, FreePort());
  StationProcess s2(dir, "two", agw2, FreePort());
  Host h1(agw1), h2(agw2);

  std::mt19937 noise(20261222);
  // Neither station has sent anything yet, so the first inputs are silence, to which step adds
  // noise.
  Bytes in1(kBlockBytes, 0), in2(kBlockBytes, 0), out1, out2;
  int blocks = 0;
  const auto service = [&] {
    h1.Service();
    h2.Service();
  };
  // One block each way: each station's output, with noise, is the other's input.
  const auto step = [&] {
    AddNoise(in1, noise, 200.0);
    AddNoise(in2, noise, 200.0);
    if (!s1.WriteBlock(in1) || !s2.WriteBlock(in2)) return false;
    if (!s1.ReadBlock(out1, service) || !s2.ReadBlock(out2, service)) return false;
    // What one station sends in this block is heard by the other in the next, a delay of one
    // block.
    in2 = out1;
    in1 = out2;
    ++blocks;
    service();
    return true;
  };
  // Tests the condition before each step and fails when a stream ends or the limit is reached. The
  // block count runs through the whole test, so all phases share that limit.
  const auto runUntil = [&](const std::function<bool()>& done) {
    while (!done()) {
      if (blocks >= kMaxBlocks || !step()) return false;
    }
    return true;
  };

  ASSERT_TRUE(runUntil([&] {
    h1.TryConnect();
    h2.TryConnect();
    return h1.Connected() && h2.Connected();
  })) << s1.Log() << s2.Log();

  h1.Queue(AgwRequest('X', "N0CALL-1", "", {}));
  h2.Queue(AgwRequest('X', "W1AW-2", "", {}));
  ASSERT_TRUE(runUntil([&] { return h1.Has('X') && h2.Has('X'); }));
  EXPECT_EQ(h1.Find('X')->data, Bytes{1});
  EXPECT_EQ(h2.Find('X')->data, Bytes{1});

  h1.Queue(AgwRequest('C', "N0CALL-1", "W1AW-2", {}));
  ASSERT_TRUE(runUntil([&] { return h1.Has('C') && h2.Has('C'); })) << "after " << blocks
                                                                    << " blocks";
  // The NUL is added as a character because a string built from a literal would stop at it.
  EXPECT_EQ(h1.Find('C')->data, Text(std::string("*** CONNECTED With Station W1AW-2\r") + '\0'));
  EXPECT_EQ(h1.Find('C')->from, "W1AW-2");
  EXPECT_EQ(h2.Find('C')->data, Text(std::string("*** CONNECTED To Station N0CALL-1\r") + '\0'));
  EXPECT_EQ(h2.Find('C')->from, "N0CALL-1");
  const int connectedAt = blocks;

  // Different seeds, so a host that got its own data back would fail the comparison.
  const Bytes oneToTwo = RandomBytes(20000, 1);
  const Bytes twoToOne = RandomBytes(20000, 2);
  // 20000 / 250 gives 80 full messages each way, with no remainder.
  for (std::size_t at = 0; at < 20000; at += 250) {
    h1.Queue(AgwRequest('D', "N0CALL-1", "W1AW-2",
                        Bytes(oneToTwo.begin() + at, oneToTwo.begin() + at + 250)));
    h2.Queue(AgwRequest('D', "W1AW-2", "N0CALL-1",
                        Bytes(twoToOne.begin() + at, twoToOne.begin() + at + 250)));
  }
  // Waiting for "at least" lets surplus bytes through to the comparisons below, which then fail on
  // them.
  ASSERT_TRUE(runUntil([&] {
    return h2.data.size() >= oneToTwo.size() && h1.data.size() >= twoToOne.size();
  })) << "station two has " << h2.data.size() << " bytes, station one " << h1.data.size();
  EXPECT_EQ(h2.data, oneToTwo);
  EXPECT_EQ(h1.data, twoToOne);
  const int transferBlocks = blocks - connectedAt;

  // Only the first host asks for the disconnect, yet both must be told.
  h1.Queue(AgwRequest('d', "N0CALL-1", "W1AW-2", {}));
  ASSERT_TRUE(runUntil([&] { return h1.Has('d') && h2.Has('d'); }));
  EXPECT_EQ(h1.Find('d')->data, Text(std::string("*** DISCONNECTED From Station W1AW-2\r") + '\0'));
  EXPECT_EQ(h2.Find('d')->data,
            Text(std::string("*** DISCONNECTED From Station N0CALL-1\r") + '\0'));

  // The ends of the streams end both programs normally.
  s1.CloseInput();
  s2.CloseInput();
  Bytes rest;
  // Reads each output to its end before waiting for the exit status.
  while (s1.ReadBlock(rest, service)) {
  }
  while (s2.ReadBlock(rest, service)) {
  }
  EXPECT_EQ(s1.Wait(), 0) << s1.Log();
  EXPECT_EQ(s2.Wait(), 0) << s2.Log();
  // A block is 512 sample frames at 48000 Hz: 9375 blocks would be 100 s, or 400 bytes/s together.
  const double seconds = transferBlocks * 512 / 48000.0;
  std::printf("[ e2e ] 2 x 20000 bytes in %.1f s of audio: %.0f bytes/s together on 9600 bit/s\n",
              seconds, 40000 / seconds);
  // A failed ASSERT returns before this, which leaves the directory in place.
  std::system(("rm -rf " + dir).c_str());
}

}  // namespace
