// KISS acknowledgement mode end to end: the headless program on the stream
// sound card, a KISS client over TCP. A frame sent with command 0x0C comes back
// as its two identifier bytes once the transmission carrying it has left the
// output, not when it was queued; a plain data frame comes back as nothing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include "ax25/ax25.h"
#include "host_station_process.h"
#include "temp_files.h"
#include "loopback_client.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using tw::test::FreePort;
using tw::test::StationProcess;

// Output buffers the stream card runs ahead of its input by (TXBufNumber).
constexpr int kLead = 2;

class KissClient {
 public:
  explicit KissClient(std::uint16_t port) : port_(port) {}
  ~KissClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool TryConnect() {
    if (!connected_) {
      fd_ = tw::test::ConnectToLoopback(port_, tw::test::SocketMode::NonBlocking);
      connected_ = fd_ >= 0;
    }
    return connected_;
  }
  bool Send(const Bytes& b) {
    return ::send(fd_, b.data(), b.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(b.size());
  }
  void Receive() {
    if (!connected_) return;
    std::uint8_t buf[4096];
    ssize_t n;
    while ((n = ::recv(fd_, buf, sizeof buf, 0)) > 0) received.insert(received.end(), buf, buf + n);
  }
  Bytes received;

 private:
  std::uint16_t port_;
  int fd_ = -1;
  bool connected_ = false;
};

bool Silent(const Bytes& block) {
  for (std::uint8_t b : block)
    if (b != 0) return false;
  return true;
}

// The frame as a KISS host sends it (no FCS; no byte of it needs escaping).
Bytes Kiss(std::uint8_t command, const Bytes& prefix, const std::string& info) {
  const tw::Frame f = tw::BuildFrame(std::string_view(info), "CQ-0,N0CALL-0", tw::LinkPid, 0, 0,
                                     tw::kClassU, tw::kTypeUI, 0, 1);
  Bytes out = {0xC0, command};
  out.insert(out.end(), prefix.begin(), prefix.end());
  out.insert(out.end(), f.begin(), f.end() - 2);
  out.push_back(0xC0);
  return out;
}

TEST(KissAckLive, IdentifierComesBackWhenTheTransmissionHasLeft) {
  const std::string dir = tw::test::MakeTempDir("tw-kiss-ack");
  ASSERT_FALSE(dir.empty());
  const std::uint16_t agwPort = FreePort();
  const std::uint16_t kissPort = FreePort();
  StationProcess station(dir, "tw", agwPort, kissPort, true,
                         "[Init]\nTXBufNumber=" + std::to_string(kLead) + "\n");
  KissClient client(kissPort);
  const Bytes silence(tw::test::kBlockBytes, 0);
  Bytes block;
  int blocks = 0;
  auto step = [&] {
    ASSERT_TRUE(station.WriteBlock(silence));
    ASSERT_TRUE(station.ReadBlock(block, [&] { client.Receive(); })) << station.Log();
    ++blocks;
  };
  while (!client.TryConnect() && blocks < 2000) step();
  ASSERT_TRUE(client.TryConnect()) << "no KISS server on " << kissPort << "\n" << station.Log();
  for (int i = 0; i < 20; ++i) step();

  ASSERT_TRUE(client.Send(Kiss(0x00, {}, "plain")));
  ASSERT_TRUE(client.Send(Kiss(0x0C, {0x12, 0x34}, "acknowledged")));
  const int sentAt = blocks;
  int firstAudio = -1, lastAudio = -1, ackAt = -1;
  while (blocks < sentAt + 3000 && (ackAt < 0 || blocks < ackAt + 200)) {
    step();
    if (!Silent(block)) {
      if (firstAudio < 0) firstAudio = blocks;
      lastAudio = blocks;
    }
    client.Receive();
    if (ackAt < 0 && !client.received.empty()) ackAt = blocks;
  }
  std::cout << "audio in blocks " << firstAudio - sentAt << " to " << lastAudio - sentAt
            << " after sending, acknowledgement at " << ackAt - sentAt << "\n";
  EXPECT_EQ(client.received, (Bytes{0xC0, 0x0C, 0x12, 0x34, 0xC0}));  // once; none for "plain"
  ASSERT_GE(firstAudio, 0) << "nothing was sent";
  ASSERT_GE(ackAt, 0);
  // When the acknowledgement arrived the station had written kLead blocks more
  // than were read: the whole transmission was among them.
  EXPECT_LE(lastAudio, ackAt + kLead);
  // And it came with the first link-timer tick after that (about ten blocks).
  EXPECT_LE(ackAt - lastAudio, 30);
}

}  // namespace
