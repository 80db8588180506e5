// Two stations in one process on a simulated radio channel, each driven by its
// own receive and transmit cycles and channel access, hosts speaking AGWPE.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "modem/ax25_demod.h"
#include "modem/frame_collector.h"
#include "station/station.h"
#include "host/ax25_agw.h"
#include "radio_channel.h"

namespace tw {
namespace {

namespace fs = std::filesystem;

// Both stations can use the same client number because each has a fake server socket of its own.
constexpr int kHost = 7;
// 512 / 48000 is about 10.67 ms, so block counts turn into seconds of air time whatever the speed
// of the test machine.
constexpr double kBlockSeconds = 512.0 / 48000.0;

const char* const kIni =
    "[Init]\nPTT=COM1\n[AGWHost]\nServer=1\nPort=8000\n[KISS]\nServer=0\n";

// One AGWPE request or reply.
std::vector<std::uint8_t> AgwMessage(char kind, const std::string& from, const std::string& to,
                                     const std::vector<std::uint8_t>& data = {}) {
  // The 36-byte header starts zeroed, so the fields not set here, the port in byte 0 among them,
  // go out as zero. The call signs fill bytes 8 to 17 and 18 to 27; longer ones are cut at ten
  // characters.
  std::vector<std::uint8_t> m(36, 0);
  m[4] = static_cast<std::uint8_t>(kind);
  m[6] = 0xF0;
  for (std::size_t i = 0; i < from.size() && i < 10; ++i) m[8 + i] = static_cast<std::uint8_t>(from[i]);
  for (std::size_t i = 0; i < to.size() && i < 10; ++i) m[18 + i] = static_cast<std::uint8_t>(to[i]);
  // The length is written low byte first and only into its lower two bytes, so data must stay
  // under 65536 bytes: 250 gives 0xFA, 0x00.
  m[28] = static_cast<std::uint8_t>(data.size() & 0xFF);
  m[29] = static_cast<std::uint8_t>(data.size() >> 8);
  m.insert(m.end(), data.begin(), data.end());
  return m;
}

struct AgwReply {
  char kind;
  std::vector<std::uint8_t> data;
};

// Takes the complete replies a host received so far.
std::vector<AgwReply> TakeReplies(test::FakeServerSocket& server, std::vector<std::uint8_t>& pending) {
  // `pending` keeps an unfinished reply from one call to the next, so the caller needs one buffer
  // per station and must not clear it between calls.
  auto bytes = server.Take(kHost);
  pending.insert(pending.end(), bytes.begin(), bytes.end());
  std::vector<AgwReply> replies;
  std::size_t at = 0;
  while (pending.size() - at >= 36) {
    // The length counts the data without the header. Bytes 2C 01 00 00 give 300, so that reply
    // takes 336 bytes in all.
    const std::size_t len = pending[at + 28] | (pending[at + 29] << 8) | (pending[at + 30] << 16) |
                            (static_cast<std::size_t>(pending[at + 31]) << 24);
    // A header whose data is still short stays in `pending` and is read again on the next call.
    if (pending.size() - at < 36 + len) break;
    replies.push_back({static_cast<char>(pending[at + 4]),
                       std::vector<std::uint8_t>(pending.begin() + static_cast<long>(at + 36),
                                                 pending.begin() + static_cast<long>(at + 36 + len))});
    at += 36 + len;
  }
  pending.erase(pending.begin(), pending.begin() + static_cast<long>(at));
  return replies;
}

void HostSends(Station& st, const std::vector<std::uint8_t>& m) {
  AgwClientRead(st.host, kHost, m.data(), m.size());
}

class TwoStations : public ::testing::Test {
 protected:
  // The directory carries the test's name, which keeps the settings files of the tests apart.
  TwoStations()
      : dir(fs::path(::testing::TempDir()) /
            ("tw-two-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()))) {
    fs::create_directories(dir);
    a = std::make_unique<test::SimStation>((dir / "a.ini").string(), kIni);
    b = std::make_unique<test::SimStation>((dir / "b.ini").string(), kIni);
    air = std::make_unique<test::RadioChannel>(*a, *b, 20261222, 1500.0);
  }
  ~TwoStations() override {
    // The channel was built on both stations, so it goes before them, and the directory with their
    // settings files goes last.
    air.reset();
    a.reset();
    b.reset();
    fs::remove_all(dir);
  }
  // One block period, checking that PTT is keyed exactly while a station sends.
  void Step() {
    // A failed assertion in here returns from Step alone, so the tests' loops ask HasFatalFailure
    // after it to stop.
    air->Step();
    for (auto* s : {a.get(), b.get()}) {
      const bool sending = s->st->sound.TxState[1] == 2;
      ASSERT_EQ(s->serial.line.rts, sending) << "block " << air->blocks;
    }
  }
  static void ExpectPttAroundEachTransmission(const test::SimStation& s) {
    const auto& changes = s.serial.line.changes;
    // The open clears DTR and RTS first; then every transmission keys and releases RTS.
    ASSERT_GE(changes.size(), 2u);
    const std::size_t transmissions = s.card.outputsOpened.size();
    // Three transmissions, for example, must give 2 + 2 * 3 = 8 changes: on at 2, 4 and 6, off at
    // 3, 5 and 7. This holds only when nothing is being sent at the time of the call.
    ASSERT_EQ(changes.size(), 2 + 2 * transmissions);
    for (std::size_t i = 2; i < changes.size(); ++i)
      EXPECT_EQ(changes[i], (i % 2 == 0) ? "RTS on" : "RTS off") << i;
    EXPECT_EQ(s.card.outputsClosed.size(), transmissions);
  }

  fs::path dir;
  std::unique_ptr<test::SimStation> a;
  std::unique_ptr<test::SimStation> b;
  std::unique_ptr<test::RadioChannel> air;
};

TEST_F(TwoStations, ConnectedTransferArrivesExactlyInOrder) {
  AgwClientConnect(a->st->host, kHost);
  AgwClientConnect(b->st->host, kHost);
  std::vector<std::uint8_t> pendingA, pendingB;
  HostSends(*a->st, AgwMessage('X', "AAA1", ""));
  HostSends(*b->st, AgwMessage('X', "BBB1", ""));
  // Taking the single answer to each 'X' request here also leaves the buffers empty before the
  // link is set up.
  ASSERT_EQ(TakeReplies(a->fakes.agwServer, pendingA).size(), 1u);
  ASSERT_EQ(TakeReplies(b->fakes.agwServer, pendingB).size(), 1u);

  test::Noise random(42);
  std::vector<std::uint8_t> payload(20000);
  // The fixed seed makes the payload the same on every run. A value of -0.5 becomes 500000, or
  // 0x7A120, whose low byte is 0x20; the wide integer comes first because converting such a double
  // straight to a byte is undefined.
  for (auto& byte : payload) byte = static_cast<std::uint8_t>(static_cast<std::uint64_t>(std::fabs(random.Next()) * 1e6) & 0xFF);

  HostSends(*a->st, AgwMessage('C', "AAA1", "BBB1"));
  const std::int64_t start = air->blocks;
  bool connected = false;
  std::int64_t connectedAt = 0;
  std::vector<std::uint8_t> received;
  std::int64_t doneAt = 0;
  bool disconnected = false;
  // 600 s of air time, about 56250 blocks, ends the loop if the link never comes up or never
  // closes.
  const std::int64_t limit = static_cast<std::int64_t>(600 / kBlockSeconds);
  while (air->blocks - start < limit && !disconnected) {
    Step();
    if (HasFatalFailure()) return;
    for (const AgwReply& r : TakeReplies(a->fakes.agwServer, pendingA)) {
      // `connected` lets the payload be queued once only, as 80 pieces of 250 bytes handed over
      // together without waiting for any to arrive.
      if (r.kind == 'C' && !connected) {
        connected = true;
        connectedAt = air->blocks;
        for (std::size_t at = 0; at < payload.size(); at += 250) {
          std::vector<std::uint8_t> piece(payload.begin() + static_cast<long>(at),
                                          payload.begin() + static_cast<long>(std::min(payload.size(), at + 250)));
          HostSends(*a->st, AgwMessage('D', "AAA1", "BBB1", piece));
        }
      }
    }
    for (const AgwReply& r : TakeReplies(b->fakes.agwServer, pendingB)) {
      if (r.kind == 'D') {
        received.insert(received.end(), r.data.begin(), r.data.end());
        // A is told to disconnect only when B's host holds the whole payload, so closing the link
        // cannot cut the transfer short. `doneAt` keeps the request from being sent twice.
        if (received.size() >= payload.size() && doneAt == 0) {
          doneAt = air->blocks;
          HostSends(*a->st, AgwMessage('d', "AAA1", "BBB1"));
        }
      }
      if (r.kind == 'd') disconnected = true;
    }
  }
  ASSERT_TRUE(connected);
  ASSERT_EQ(received.size(), payload.size());
  EXPECT_TRUE(received == payload) << "the bytes arrived changed or out of order";
  EXPECT_TRUE(disconnected);
  // About a second more lets transmissions still under way at the disconnect finish, so that each
  // keying has its release before they are counted.
  for (int i = 0; i < 100; ++i) Step();
  ExpectPttAroundEachTransmission(*a);
  ExpectPttAroundEachTransmission(*b);
  EXPECT_EQ(a->st->l2.Links[1][0].State, kNoLink);
  EXPECT_EQ(b->st->l2.Links[1][0].State, kNoLink);

  // Setting up and closing the link are left out of the time. 600 bytes/s, for example, would be
  // 4800 bit/s and print as 50.0%.
  const double seconds = static_cast<double>(doneAt - connectedAt) * kBlockSeconds;
  const double rate = static_cast<double>(payload.size()) / seconds;
  std::printf("transfer: %zu bytes in %.1f s of air time = %.0f bytes/s (%.1f%% of 9600 bit/s); "
              "transmissions A %zu, B %zu; blocks both on air %lld; starts into a carrier A %d, B %d\n",
              payload.size(), seconds, rate, 100.0 * rate * 8 / 9600, a->card.outputsOpened.size(),
              b->card.outputsOpened.size(), static_cast<long long>(air->bothOnAir),
              air->startsIntoCarrier[0], air->startsIntoCarrier[1]);
  RecordProperty("bytes_per_second", static_cast<int>(rate));
}

TEST_F(TwoStations, CarrierDetectHoldsAStationBackWhileTheOtherTransmits) {
  for (int i = 0; i < 12; ++i)
    a->st->l2.TxQueue[1].push_back(BuildFrame(std::string(200, static_cast<char>('a' + i)),
                                              "APRS,AAA1-0", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
  // Wait until A is on the air and B hears it, then give B something to send.
  std::int64_t aOnAir = 0;
  // Forty blocks are about 0.43 s of A sending, so B's frame is queued well inside A's
  // transmission.
  while (air->blocks < 2000 && aOnAir < 40) {
    Step();
    if (HasFatalFailure()) return;
    if (a->st->sound.TxState[1] == 2) ++aOnAir;
  }
  ASSERT_EQ(aOnAir, 40);
  b->st->l2.TxQueue[1].push_back(BuildFrame(std::string("reply"), "APRS,BBB1-0", 0xF0, 0, 0,
                                            kClassU, kTypeUI, 0, 1));
  std::int64_t aEnded = 0;
  std::int64_t bStarted = 0;
  while (air->blocks < 4000 && bStarted == 0) {
    Step();
    if (HasFatalFailure()) return;
    // A's end is looked at before B's start, so both in the same block would give equal numbers
    // and fail the strict comparison below.
    if (aEnded == 0 && a->st->sound.TxState[1] == 0) aEnded = air->blocks;
    if (b->st->sound.TxState[1] == 2) bStarted = air->blocks;
  }
  ASSERT_NE(aEnded, 0);
  ASSERT_NE(bStarted, 0);
  EXPECT_GT(bStarted, aEnded);
  EXPECT_EQ(air->startsIntoCarrier[1], 0);
  EXPECT_EQ(air->bothOnAir, 0);
  // B got all twelve of A's frames, though it had one of its own waiting from early in A's
  // transmission.
  EXPECT_EQ(b->st->demod.Channel(1).Collector->FramesDelivered, 12u);
}

}  // namespace
}  // namespace tw
