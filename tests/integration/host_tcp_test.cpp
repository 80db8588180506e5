// The AGWPE and KISS servers over real TCP on 127.0.0.1, through the Qt
// server adapter, with the station's link layer and receive path behind them.
#include <QHostAddress>
#include <QNetworkInterface>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "host_tcp_harness.h"
#include "loopback_client.h"

namespace tw {
namespace {

using test::AgwRequest;
using test::Bytes;
using test::Client;
using test::HostStation;
using test::NextAgwMessage;
using test::PumpUntil;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

const auto& Reply = test::AgwReply;

// Joins byte strings in order. The nested braces make each part a Bytes from its listed values, so
// {2} is one byte of value 2, not two zero bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The zeros are added by count because a std::string built from a literal ends at the first NUL.
// WithNuls("WIDE1-1", 3) and WithNuls("RELAY", 5) both fill ten bytes.
Bytes WithNuls(const std::string& s, std::size_t nuls) {
  Bytes b = Text(s);
  b.insert(b.end(), nuls, 0);
  return b;
}

// Exchange compares whole messages with this, so any change in the version reply leaves it without
// its marker and fails the tests that use it.
const Bytes kVersionReply = Reply(0, 'R', 0, "", "", {0xD5, 0x07, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00});

// Builds a UI frame with its two check bytes at the end, which callers cut off with end() - 2
// where a host would not send them. The path runs destination, source, then digipeaters, and the
// tests write the SSID out even when it is 0: "CQ-0,N0CALL-0" goes from N0CALL to CQ.
Frame Ui(const std::string& path, const std::string& info) {
  return BuildFrame(std::string_view(info), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

class HostTcpTest : public ::testing::Test {
 protected:
  // Sends the requests, then a version request as a marker: everything the
  // requests answered arrives before the marker's reply.
  std::vector<Bytes> Exchange(Client& c, const Bytes& requests) {
    // EXPECT rather than ASSERT: a fatal assertion does not compile in a function that returns a
    // value.
    EXPECT_TRUE(c.Write(Cat({requests, AgwRequest(0, 'R', 0, "", "", {})})));
    std::vector<Bytes> out;
    while (true) {
      // An empty message means that none came. What has arrived so far is then returned, so the
      // caller's comparison shows how far the station got.
      Bytes m = NextAgwMessage(c);
      if (m.empty()) {
        ADD_FAILURE() << "no marker reply";
        return out;
      }
      // A request that itself draws the version reply must not be passed in. Its reply would be
      // taken for the marker, and the real marker would stay in the stream for the next call.
      if (m == kVersionReply) return out;
      out.push_back(m);
    }
  }

  // GoogleTest builds a new fixture for each test, so clients, registrations and queues do not
  // carry over from one test to the next.
  HostStation h;
};

// ---- AGWPE: every query kind with its exact reply bytes ----

TEST_F(HostTcpTest, QueriesAnswerWithExactBytes) {
  // One connection serves the whole table, so the order of the rows matters. "X refused" gets 0
  // because the row before it registered N0CALL, and the check after the loop needs the "m twice"
  // row to have left monitoring off.
  auto c = h.ConnectAgw();
  // A request may hold several messages joined together. Replies are listed in the order they must
  // arrive, and an empty list means that nothing may come before the marker.
  struct Case {
    const char* name;
    bool dualChan;
    Bytes request;
    std::vector<Bytes> replies;
  } cases[] = {
      {"G one channel", false, AgwRequest(0, 'G', 0, "", "", {}),
       {Reply(0, 'G', 0, "", "", WithNuls("1;Port1 with SoundCard Ch: A;", 21))}},
      {"G two channels", true, AgwRequest(0, 'G', 0, "", "", {}),
       {Reply(0, 'G', 0, "", "",
              WithNuls("2;Port1 with SoundCard Ch: A;Port2 with SoundCard Ch: B;", 21))}},
      {"g", false, AgwRequest(0, 'g', 0, "", "", {}),
       {Reply(0, 'g', 0, "", "",
              {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})}},
      {"g port 255", false, AgwRequest(255, 'g', 0, "", "", {}),
       {Reply(255, 'g', 0, "", "",
              {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})}},
      {"X accepted", false, AgwRequest(0, 'X', 0, "N0CALL", "", {}),
       {Reply(0, 'X', 0, "N0CALL", "", {1})}},
      {"X refused", false, AgwRequest(0, 'X', 0, "N0CALL-0", "", {}),
       {Reply(0, 'X', 0, "N0CALL", "", {0})}},
      {"y", false, AgwRequest(0, 'y', 0, "", "", {}), {Reply(0, 'y', 0, "", "", {0, 0, 0, 0})}},
      {"Y without link", false, AgwRequest(0, 'Y', 0, "N0CALL", "W1AW", {}), {}},
      {"d without link", false, AgwRequest(0, 'd', 0, "N0CALL", "W1AW-3", {}),
       {Reply(0, 'd', 0, "N0CALL", "W1AW-3",
              Text(std::string("*** DISCONNECTED From Station N0CALL\r") + '\0'))}},
      {"port 1 without second channel", false,
       Cat({AgwRequest(1, 'G', 0, "", "", {}), AgwRequest(1, 'R', 0, "", "", {})}), {}},
      {"length bytes 30 and 31 ignored", false, AgwRequest(0, 'G', 0, "", "", {}, 0x7F),
       {Reply(0, 'G', 0, "", "", WithNuls("1;Port1 with SoundCard Ch: A;", 21))}},
      {"m twice, k twice: no replies", false,
       Cat({AgwRequest(0, 'm', 0, "", "", {}), AgwRequest(0, 'm', 0, "", "", {}),
            AgwRequest(0, 'k', 0, "", "", {}), AgwRequest(0, 'k', 0, "", "", {})}),
       {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Set for every row, or "G two channels" would leave the second channel on for the rows after
    // it, among them the one that expects port 1 to stay silent.
    h.st().settings.DualChan = k.dualChan;
    EXPECT_EQ(Exchange(*c, k.request), k.replies);
  }
  // "m" twice left monitoring off: a received frame brings no monitor message.
  DispatchReceivedFrame(h.st().link, 1, Ui("CQ-0,W1AW-0", "heard"), "");
  // With no requests only the marker is sent, so a monitor message for the frame would come ahead
  // of it and be returned here.
  EXPECT_TRUE(Exchange(*c, {}).empty());
}

TEST_F(HostTcpTest, RegistrationOfAnotherHostIsRefused) {
  auto a = h.ConnectAgw();
  auto b = h.ConnectAgw();
  EXPECT_EQ(Exchange(*a, AgwRequest(0, 'X', 0, "N0CALL", "", {})),
            std::vector<Bytes>{Reply(0, 'X', 0, "N0CALL", "", {1})});
  // N0CALL and N0CALL-0 are one callsign to the station: the second host is refused under the
  // other spelling, and the reply carries the name without the -0.
  EXPECT_EQ(Exchange(*b, AgwRequest(0, 'X', 0, "N0CALL-0", "", {})),
            std::vector<Bytes>{Reply(0, 'X', 0, "N0CALL", "", {0})});
}

TEST_F(HostTcpTest, RequestSplitOverManyReads) {
  auto c = h.ConnectAgw();
  const Bytes r = AgwRequest(0, 'X', 0, "N0CALL", "", {});
  // Waiting for the buffer to grow after each byte keeps TCP from joining several bytes into one
  // read. The last byte is left out of the wait, since it completes the request and the buffer
  // does not stay at that length.
  for (std::size_t i = 0; i < r.size(); ++i) {
    ASSERT_TRUE(c->Write(Bytes{r[i]}));
    if (i + 1 < r.size()) {
      // Each byte is its own read at the station.
      ASSERT_TRUE(PumpUntil([&] { return h.st().agw.AgwClients[0].buffer.size() == i + 1; }));
    }
  }
  EXPECT_EQ(NextAgwMessage(*c), Reply(0, 'X', 0, "N0CALL", "", {1}));
}

TEST_F(HostTcpTest, SeveralRequestsInOneRead) {
  auto c = h.ConnectAgw();
  // Exchange writes the requests and its marker in one go, so the station has to cut the stream at
  // message boundaries and answer in the order of the requests.
  const auto replies = Exchange(*c, Cat({AgwRequest(0, 'X', 0, "A1AA", "", {}),
                                         AgwRequest(0, 'X', 0, "B2BB", "", {}),
                                         AgwRequest(0, 'y', 0, "", "", {})}));
  EXPECT_EQ(replies, (std::vector<Bytes>{Reply(0, 'X', 0, "A1AA", "", {1}),
                                         Reply(0, 'X', 0, "B2BB", "", {1}),
                                         Reply(0, 'y', 0, "", "", {0, 0, 0, 0})}));
}

TEST_F(HostTcpTest, UnconnectedFramesReachTheTransmitQueue) {
  auto c = h.ConnectAgw();
  // The data of "V" is a count, that many ten-byte callsign fields filled up with NULs, then the
  // text: 1 + 10 + 10 + 3 = 24 bytes here.
  Bytes via = Cat({{2}, WithNuls("WIDE1-1", 3), WithNuls("RELAY", 5), Text("via")});
  // The count claims eight digipeaters, 80 bytes of fields, but only 11 bytes follow it.
  Bytes badVia = Cat({{8}, WithNuls("WIDE1-1", 3), Text("x")});
  // The replies are not looked at. The call serves for its marker, whose arrival shows that the
  // station has worked through the three requests before the queue is read.
  Exchange(*c, Cat({AgwRequest(0, 'M', 0, "N0CALL", "CQ", Text("pid zero")),
                    AgwRequest(0, 'V', 0, "N0CALL", "CQ", via),
                    AgwRequest(0, 'V', 0, "N0CALL", "CQ", badVia)}));
  // The link layer counts channels from 1 where AGWPE counts ports from 0, so port 0 is index 1.
  const auto& q = h.st().l2.TxQueue[1];
  ASSERT_EQ(q.size(), 3u);
  EXPECT_EQ(q[0], Ui("CQ-0,N0CALL-0", "pid zero"));
  EXPECT_EQ(q[1], Ui("CQ-0,N0CALL-0,WIDE1-1,RELAY-0", "via"));
  // The short field list is not taken as a path: all that follows the count becomes the text, 7 +
  // 3 + 1 = 11 bytes. The length is given because the string would otherwise end at the first NUL.
  EXPECT_EQ(q[2], Ui("CQ-0,N0CALL-0", std::string("WIDE1-1\0\0\0x", 11)));
}

// ---- AGWPE: a link accepted from the air, its data and notices ----

TEST_F(HostTcpTest, IncomingLinkDataReachesTheOwnerIn250BytePieces) {
  auto c = h.ConnectAgw();
  auto other = h.ConnectAgw();
  // Registration comes before the SABM, as it makes this connection the owner of links to N0CALL.
  // The other host registers nothing and must hear nothing.
  Exchange(*c, AgwRequest(0, 'X', 0, "N0CALL", "", {}));
  DispatchReceivedFrame(h.st().link, 1,
                        BuildFrame(ByteView(), "N0CALL-0,W1AW-3", 0xF0, 0, 0, kClassU, kTypeSABM,
                                   1, 1),
                        "");
  // The remote station stands first in the header, the reverse of the host's own requests. Adding
  // '\0' as a character puts a real NUL at the end of the text, where one inside the literal would
  // be lost.
  EXPECT_EQ(NextAgwMessage(*c),
            Reply(0, 'C', 0, "W1AW-3", "N0CALL",
                  Text(std::string("*** CONNECTED To Station W1AW-3\r") + '\0')));
  Bytes data(600);
  // Because 13 is odd, the pattern runs through all 256 byte values before it repeats. The pieces
  // therefore start differently, with 1, 179 and 101, and a swapped or repeated piece shows in the
  // comparison.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 13 + 1);
  DispatchReceivedFrame(h.st().link, 1,
                        BuildFrame(ByteView(data), "N0CALL-0,W1AW-3", 0xF0, 0, 0, kClassI, kTypeI,
                                   0, 1),
                        "");
  Bytes joined;
  // 600 bytes come as 250 + 250 + 100: the last piece is sent short, neither filled up nor held
  // back for more data.
  for (std::size_t size : {250u, 250u, 100u}) {
    const Bytes m = NextAgwMessage(*c);
    // Each message is a 36-byte header and its data. The assertion is fatal because the lines
    // below index into the message, which is empty if none arrived.
    ASSERT_EQ(m.size(), 36 + size);
    EXPECT_EQ(m[4], 'D');
    EXPECT_EQ(std::string(m.begin() + 8, m.begin() + 14), "W1AW-3");
    joined.insert(joined.end(), m.begin() + 36, m.end());
  }
  EXPECT_EQ(joined, data);
  // "Y" counts nothing outstanding; "d" ends the link with the notice.
  EXPECT_EQ(Exchange(*c, Cat({AgwRequest(0, 'Y', 0, "N0CALL", "W1AW-3", {}),
                              AgwRequest(0, 'd', 0, "N0CALL", "W1AW-3", {})})),
            (std::vector<Bytes>{
                Reply(0, 'Y', 0, "N0CALL", "W1AW-3", {0, 0, 0, 0}),
                Reply(0, 'd', 0, "W1AW-3", "N0CALL",
                      Text(std::string("*** DISCONNECTED From Station W1AW-3\r") + '\0'))}));
  EXPECT_TRUE(Exchange(*other, {}).empty()) << "notices go to the owner only";
}

TEST_F(HostTcpTest, MonitorAndRawCopiesOfAReceivedFrame) {
  auto c = h.ConnectAgw();
  // "m" and "k" each switch their kind of copy on when sent once. Exchange returns after both are
  // handled, so the frame below cannot overtake them.
  Exchange(*c, Cat({AgwRequest(0, 'm', 0, "", "", {}), AgwRequest(0, 'k', 0, "", "", {})}));
  const Frame f = Ui("APRS-0,W1AW-9,WIDE1-1", "!4903.50N/07201.75W-");
  DispatchReceivedFrame(h.st().link, 1, f, "");
  const Bytes raw = NextAgwMessage(*c);
  // The raw copy is one zero byte followed by the frame without its two check bytes.
  Bytes rawData{0};
  rawData.insert(rawData.end(), f.begin(), f.end() - 2);
  EXPECT_EQ(raw, Reply(0, 'K', 0, "", "", rawData));
  const Bytes mon = NextAgwMessage(*c);
  // The header carries port 0 while the text counts the channel from 1. Len=20 is the length of
  // the information alone, and the time stamp is compared literally, so the station's clock has to
  // read 12:00:00.
  EXPECT_EQ(mon, Reply(0, 'U', 0, "W1AW-9", "APRS",
                       Text(std::string(" 1:Fm W1AW-9 To APRS Via WIDE1-1 <UI pid=F0 Len=20 "
                                        ">[12:00:00]\r!4903.50N/07201.75W-\r\r") +
                            '\0')));
}

TEST_F(HostTcpTest, HandlesAreNeverReused) {
  auto a = h.ConnectAgw();
  const int first = h.st().agw.AgwClients.at(0).handle;
  a->Close();
  // The station learns of the close through its event loop. Connecting the second host earlier
  // would leave two entries in the list and make index 0 the old one.
  ASSERT_TRUE(PumpUntil([&] { return h.st().agw.AgwClients.empty(); }));
  auto b = h.ConnectAgw();
  ASSERT_EQ(h.st().agw.AgwClients.size(), 1u);
  EXPECT_GT(h.st().agw.AgwClients[0].handle, first);
  // A notice for the old handle reaches nobody.
  AgwNotifyConnected(h.st().host, first, 1, 0, "W1AW-0,N0CALL-0");
  // The second host now sits at the index the first one had, so a notice looked up by position
  // instead of by handle would turn up here.
  EXPECT_TRUE(Exchange(*b, {}).empty());
}

TEST_F(HostTcpTest, RequestsWrittenJustBeforeAHostLeavesAreStillHandled) {
  auto c = h.ConnectAgw();
  ASSERT_TRUE(c->Write(Cat({AgwRequest(0, 'M', 0, "N0CALL", "CQ", Text("last words")),
                            AgwRequest(0, 'X', 0, "N0CALL", "", {})})));
  // The requests may still be unread when the connection ends, so the station has to take in the
  // waiting data before it drops the client. The queued frame proves that it did.
  c->Close();
  ASSERT_TRUE(PumpUntil([&] { return h.st().agw.AgwClients.empty(); }));
  EXPECT_EQ(h.st().l2.TxQueue[1], std::deque<Frame>{Ui("CQ-0,N0CALL-0", "last words")});
  EXPECT_FALSE(IsCallsignRegistered(h.st().link, "N0CALL-0")) << "the registration left with its host";
}

TEST_F(HostTcpTest, HalfClosedClientGetsItsRepliesThenTheClose) {
  // Requests, then at once end-of-file: every reply arrives before the close.
  struct Case {
    const char* name;
    Bytes requests;
    std::vector<Bytes> replies;
  } cases[] = {
      {"Version", AgwRequest(0, 'R', 0, "", "", {}), {kVersionReply}},
      {"ThreeRequests",
       Cat({AgwRequest(0, 'X', 0, "N0HALF", "", {}), AgwRequest(0, 'g', 0, "", "", {}),
            AgwRequest(0, 'R', 0, "", "", {})}),
       {Reply(0, 'X', 0, "N0HALF", "", {1}),
        Reply(0, 'g', 0, "", "",
              {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00}),
        kVersionReply}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    auto c = h.ConnectAgw();
    ASSERT_TRUE(c->Write(k.requests));
    // Ends the sending direction alone, so the client can still read the replies after the station
    // has seen end-of-file.
    c->ShutdownWrite();
    std::vector<Bytes> got;
    while (got.size() < k.replies.size()) {
      Bytes m = NextAgwMessage(*c, 20);
      // Leaves the loop on a missing reply so that the comparison below reports which ones came.
      if (m.empty()) break;
      got.push_back(m);
    }
    EXPECT_EQ(got, k.replies);
    EXPECT_TRUE(c->WaitClosed(20));
    // The loop stops at the expected number of replies. This check, made once the connection is
    // closed, catches anything sent beyond them.
    EXPECT_TRUE(c->received.empty());
    EXPECT_TRUE(h.st().agw.AgwClients.empty());
    EXPECT_FALSE(IsCallsignRegistered(h.st().link, "N0HALF-0")) << "the registration left with its host";
  }
}

TEST_F(HostTcpTest, PipeliningClientIsServedToTheEnd) {
  // Many requests in one stream, replies beyond the output cap. The client
  // writes without reading until the station stops taking its requests, then
  // reads while it writes the rest: it is served to the end. 40 000 "X" give
  // 1.48 MB of replies; 100 000 "G" give 8.6 MB, more than the kernel buffers
  // hold, so the station has to stop reading while the client does not read.
  struct Case {
    const char* name;
    std::size_t requests;
    Bytes request;
    Bytes firstReply;
    Bytes reply;
  } cases[] = {
      {"X", 40000, AgwRequest(0, 'X', 0, "N0PIPE", "", {}), Reply(0, 'X', 0, "N0PIPE", "", {1}),
       Reply(0, 'X', 0, "N0PIPE", "", {0})},
      {"G", 100000, AgwRequest(0, 'G', 0, "", "", {}),
       Reply(0, 'G', 0, "", "", WithNuls("1;Port1 with SoundCard Ch: A;", 21)),
       Reply(0, 'G', 0, "", "", WithNuls("1;Port1 with SoundCard Ch: A;", 21))},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bytes all;
    all.reserve(k.request.size() * k.requests);
    for (std::size_t i = 0; i < k.requests; ++i) {
      all.insert(all.end(), k.request.begin(), k.request.end());
    }
    auto c = h.ConnectAgw(64 * 1024);
    std::size_t written = 0;
    int idle = 0;
    // 300 turns of the event loop without progress: the station has stopped
    // taking requests, or has taken them all and its replies wait.
    while (idle < 300) {
      const std::size_t n = c->WriteSome(all.data() + written, all.size() - written);
      written += n;
      // Any byte accepted starts the count again. With the 1 ms poll in each turn, 300 idle turns
      // are at least about 0.3 s of standstill. Once everything is written, n stays 0 and the loop
      // ends the same way.
      idle = n > 0 ? 0 : idle + 1;
      QCoreApplication::processEvents(QEventLoop::AllEvents);
      ::poll(nullptr, 0, 1);
    }
    std::size_t replies = 0;
    bool exact = true;
    ASSERT_TRUE(PumpUntil([&] {
      // Writing goes on inside the wait because the station takes more requests as its replies
      // drain. Reading alone would stall once the requests already sent were answered.
      written += c->WriteSome(all.data() + written, all.size() - written);
      c->Drain();
      while (c->received.size() >= k.reply.size()) {
        exact = exact && c->Take(k.reply.size()) == (replies == 0 ? k.firstReply : k.reply);
        ++replies;
      }
      // A closed connection ends the wait at once, so a client that was dropped shows as a wrong
      // count below and not as a long timeout.
      return replies == k.requests || c->closed;
    }, std::chrono::seconds(120)));
    EXPECT_EQ(replies, k.requests);
    EXPECT_TRUE(exact);
    EXPECT_FALSE(c->closed);
    EXPECT_EQ(h.st().agw.AgwClients.size(), 1u);
    // The client must be gone before the next row, which expects to find exactly one in the list.
    c.reset();
    ASSERT_TRUE(PumpUntil([&] { return h.st().agw.AgwClients.empty(); }));
  }
}

TEST_F(HostTcpTest, AbusePatternsGiveNoQtWarnings) {
  // Half-closes, resets with replies and monitor copies still due, hosts that
  // leave mid-burst, an oversized KISS stream: Qt has nothing to say.
  static std::vector<std::string> qtMessages;
  qtMessages.clear();
  const QtMessageHandler previous =
      qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        qtMessages.push_back(text.toStdString());
      });
  const Bytes version = AgwRequest(0, 'R', 0, "", "", {});
  Bytes burst;
  // The 2000 requests call for 2000 × 44 = 88 000 bytes of replies, so the clients that leave
  // early can do so with replies still due.
  for (int i = 0; i < 2000; ++i) burst.insert(burst.end(), version.begin(), version.end());
  for (int round = 0; round < 20; ++round) {
    Client monitor(h.AgwPort(), 4096), half(h.AgwPort()), reset(h.AgwPort()), gone(h.AgwPort()),
        kiss(h.KissPort());
    // All five clients have to be known to the station before the round begins, so that each one's
    // departure is really handled.
    ASSERT_TRUE(PumpUntil([&] {
      return h.st().agw.AgwClients.size() == 4 && h.st().kiss.KissClients.size() == 1;
    }));
    ASSERT_TRUE(monitor.Write(AgwRequest(0, 'm', 0, "", "", {})));
    ASSERT_TRUE(half.Write(version));
    half.ShutdownWrite();
    ASSERT_TRUE(reset.Write(burst));
    ASSERT_TRUE(gone.Write(burst));
    // 70 000 bytes without a FEND pass the 65 535-byte buffer limit, so the station closes this
    // connection of its own accord while the client resets it.
    ASSERT_TRUE(kiss.Write(Bytes(70000, 0x41)));
    // Few turns on purpose: the station starts on the bursts and the monitor copies but need not
    // finish before the clients leave.
    for (int i = 0; i < 3; ++i) {
      QCoreApplication::processEvents();
      DispatchReceivedFrame(h.st().link, 1, Ui("APRS-0,W1AW-9", std::string(1000, 'x')), "");
    }
    reset.Reset();
    gone.Close();
    kiss.Reset();
    monitor.Reset();
    EXPECT_TRUE(half.WaitClosed(20));
    ASSERT_TRUE(PumpUntil([&] {
      return h.st().agw.AgwClients.empty() && h.st().kiss.KissClients.empty();
    }));
  }
  // Gives work that the last closes left in the event loop a chance to run while the handler is
  // still in place to hear of it.
  for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
  qInstallMessageHandler(previous);
  // front() is evaluated only when the check fails, that is when there is at least one message.
  EXPECT_TRUE(qtMessages.empty()) << qtMessages.front();
}

TEST_F(HostTcpTest, BusyPortIsRefused) {
  QtServerSocket second(AgwServerEvents(h.st()));
  EXPECT_FALSE(second.Listen(h.AgwPort()));
  EXPECT_FALSE(second.IsListening());
}

TEST_F(HostTcpTest, AServerListensOnTheAddressGivenOrSaysItHasNone) {
  ServerEvents events = AgwServerEvents(h.st());
  std::vector<std::string> notices;
  // Replaces the notice callback in this copy of the events. The list it refers to is declared
  // before the servers and so outlives them.
  events.notice = [&](const std::string& text) { notices.push_back(text); };
  QtServerSocket loopback(events);
  // Port 0 lets the system choose a free port, which ServerPort then reports.
  ASSERT_TRUE(loopback.Listen(0, "127.0.0.1"));
  // No turn of the event loop is needed: the kernel completes a connection to a listening socket
  // before the program accepts it.
  const int fd = test::ConnectToLoopback(loopback.ServerPort(), test::SocketMode::Blocking);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  QtServerSocket nowhere(events);
  EXPECT_FALSE(nowhere.Listen(0, "no.such.address"));
  EXPECT_FALSE(nowhere.IsListening());
  // Exactly one notice, so the server that did get its address reported nothing.
  EXPECT_EQ(notices, (std::vector<std::string>{
                         "AGWPE server: \"no.such.address\" is no address to listen on"}));
}

// Whether a connection to `address` reaches the server.
bool Reaches(const std::string& address, std::uint16_t port) {
  // Shows whether something listens there, not whether the server goes on to serve the connection,
  // since the event loop does not run in between.
  const int fd = test::ConnectToAddress(address, port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// An IPv4 address of this machine that is not a loopback one; empty when it has none.
std::string OutsideAddress() {
  // Takes the first match. IPv6 addresses are passed over, so a machine with only those outside
  // loopback counts as having none.
  for (const QHostAddress& a : QNetworkInterface::allAddresses())
    if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
      return a.toString().toStdString();
  return {};
}

// Binds to ::1 instead of just opening a socket, because a system can offer IPv6 sockets without
// having that address. The port stays 0, so the bind cannot collide with a port in use.
bool HasIpv6Loopback() {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

TEST(ServerAddressTest, WithoutAnAddressOnlyThisMachineReachesTheServer) {
  // These tests use no HostStation, so they ask for the Qt application themselves before making a
  // server.
  test::TestApplication();
  QtServerSocket server(ServerEvents{});
  ASSERT_TRUE(server.Listen(0));
  const std::uint16_t port = server.ServerPort();
  EXPECT_TRUE(Reaches("127.0.0.1", port));
  // The default covers both loopback addresses on one port number. The IPv6 half is checked where
  // the machine has it.
  if (HasIpv6Loopback()) {
    EXPECT_TRUE(Reaches("::1", port));
  }
  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  EXPECT_FALSE(Reaches(outside, port)) << outside;
}

TEST(ServerAddressTest, EveryInterfaceOrOneAddressOpensItToThatAddress) {
  test::TestApplication();
  const std::string outside = OutsideAddress();
  if (outside.empty()) GTEST_SKIP() << "this machine has no address but loopback";
  QtServerSocket every(ServerEvents{});
  ASSERT_TRUE(every.Listen(0, "0.0.0.0"));
  EXPECT_TRUE(Reaches(outside, every.ServerPort()));
  EXPECT_TRUE(Reaches("127.0.0.1", every.ServerPort()));
  QtServerSocket one(ServerEvents{});
  ASSERT_TRUE(one.Listen(0, outside));
  // Bound to one address, the server is out of reach even from this machine's own loopback.
  EXPECT_TRUE(Reaches(outside, one.ServerPort()));
  EXPECT_FALSE(Reaches("127.0.0.1", one.ServerPort()));
}

TEST(ServerAddressTest, APortTakenOnLoopbackIsBusy) {
  test::TestApplication();
  QtServerSocket first(ServerEvents{});
  ASSERT_TRUE(first.Listen(0));
  QtServerSocket second(ServerEvents{});
  EXPECT_FALSE(second.Listen(first.ServerPort()));
  EXPECT_FALSE(second.IsListening());
  // Closed, the port is free again for the loopback pair.
  const std::uint16_t port = first.ServerPort();
  first.Close();
  // The same object that failed to listen above is used again, so a refused Listen must leave it
  // fit for another try.
  EXPECT_TRUE(second.Listen(port));
}

// ---- KISS over TCP ----

class KissTcpTest : public HostTcpTest {
 protected:
  // Sends bytes and a marker frame on channel 1, then waits for the marker.
  std::vector<Frame> SendAndCollect(Client& c, const Bytes& bytes, int channel = 1) {
    const std::size_t before = h.st().kiss.KissTxQueue[1].size();
    // The FEND before the marker ends whatever frame the bytes left open, so the marker stands as
    // a frame of its own. After a complete frame it only adds an empty one, which the station
    // ignores.
    EXPECT_TRUE(c.Write(Cat({bytes, {0xC0, 0x00}, Marker(), {0xC0}})));
    EXPECT_TRUE(PumpUntil([&] {
      const auto& q = h.st().kiss.KissTxQueue[1];
      // The size is compared first: it keeps back() off an empty queue and a marker from before
      // this call from counting.
      return q.size() > before && q.back() == MarkerFrame();
    }));
    auto& q = h.st().kiss.KissTxQueue[channel];
    // Copied before the clearing below, because q refers to the station's own queue.
    std::vector<Frame> got(q.begin(), q.end());
    // The marker goes to channel 1 whatever channel is asked for, so there is nothing to take off
    // for the other one.
    if (channel == 1 && !got.empty()) got.pop_back();
    h.st().kiss.KissTxQueue[1].clear();
    h.st().kiss.KissTxQueue[2].clear();
    return got;
  }
  static Frame MarkerFrame() { return Ui("MARK-0,N0CALL-0", "marker"); }
  static Bytes Marker() {
    const Frame f = MarkerFrame();
    // Hosts send frames without the check bytes and the station adds them, which is why the queued
    // marker equals MarkerFrame in full.
    return Bytes(f.begin(), f.end() - 2);
  }
};

// Gives the frame the station should queue for raw bytes from a host: the bytes, then the check
// sequence with its low byte first, so 0x1234 would be added as 34 12.
Frame WithFcs(Bytes b) {
  const std::uint16_t fcs = ComputeFcs(ByteView(b), b.size());
  b.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  b.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return b;
}

TEST_F(KissTcpTest, FramingCases) {
  auto c = h.ConnectKiss();
  const Frame a = Ui("CQ-0,N0CALL-0", "alpha");
  const Bytes aBody(a.begin(), a.end() - 2);
  // In the byte after a FEND the high half is the port and the low half the command: 0x10 is data
  // for port 1, 0x0C is command 12 for port 0. Command 12 begins with a two-byte identifier, so
  // one byte is too short, while exactly two leave an empty body and queue the check bytes FF FF
  // alone.
  struct Case {
    const char* name;
    Bytes bytes;
    std::vector<Frame> queued;
  } cases[] = {
      {"FEND FEND FEND", {0xC0, 0xC0, 0xC0}, {}},
      {"no opening FEND", Cat({{0x00}, aBody, {0xC0}}), {a}},
      {"two frames joined", Cat({{0xC0, 0x00}, aBody, {0xC0, 0x00}, aBody, {0xC0}}), {a, a}},
      {"FESC 0x41 stays", {0xC0, 0x00, 0xDB, 0x41, 0xC0}, {WithFcs({0xDB, 0x41})}},
      {"escaped FEND and FESC", {0xC0, 0x00, 0x01, 0xDB, 0xDC, 0xDB, 0xDD, 0x02, 0xC0},
       {WithFcs({0x01, 0xC0, 0xDB, 0x02})}},
      {"command 12 with one byte", {0xC0, 0x0C, 0x01, 0xC0}, {}},
      {"command 12 with exactly two", {0xC0, 0x0C, 0x01, 0x02, 0xC0}, {{0xFF, 0xFF}}},
      {"port 1 without second channel", Cat({{0xC0, 0x10}, aBody, {0xC0}}), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(SendAndCollect(*c, k.bytes), k.queued);
  }
}

TEST_F(KissTcpTest, FrameSplitOverReadsWaitsForItsFend) {
  auto c = h.ConnectKiss();
  const Frame a = Ui("CQ-0,N0CALL-0", "split");
  const Bytes body = Cat({{0xC0, 0x00}, Bytes(a.begin(), a.end() - 2)});
  for (std::size_t i = 0; i < body.size(); ++i) {
    ASSERT_TRUE(c->Write(Bytes{body[i]}));
    // The opening FEND is not kept, so after byte i the buffer holds i bytes: 0 after the FEND, 1
    // after the command byte.
    ASSERT_TRUE(PumpUntil([&] { return h.st().kiss.KissClients[0].buffer.size() == i; }))
        << "byte " << i;
  }
  EXPECT_TRUE(h.st().kiss.KissTxQueue[1].empty());
  // The one missing FEND completes the frame. SendAndCollect's own marker follows it and is
  // removed from the result.
  EXPECT_EQ(SendAndCollect(*c, {0xC0}), std::vector<Frame>{a});
}

TEST_F(KissTcpTest, FrameWrittenJustBeforeAHostLeavesIsStillQueued) {
  auto c = h.ConnectKiss();
  const Frame a = Ui("CQ-0,N0CALL-0", "last frame");
  ASSERT_TRUE(c->Write(Cat({{0xC0, 0x00}, Bytes(a.begin(), a.end() - 2), {0xC0}})));
  c->Close();
  ASSERT_TRUE(PumpUntil([&] { return h.st().kiss.KissClients.empty(); }));
  EXPECT_EQ(h.st().kiss.KissTxQueue[1], std::deque<Frame>{a});
}

TEST_F(KissTcpTest, AcknowledgementsOnChannelB) {
  // Port 1 frames are dropped without the second channel, so this has to be set before the host
  // sends.
  h.st().settings.DualChan = true;
  auto c = h.ConnectKiss();
  auto other = h.ConnectKiss();
  const Frame a = Ui("CQ-0,N0CALL-0", "acked");
  const Bytes body(a.begin(), a.end() - 2);
  // 0x1C is port 1, command 12, and the next two bytes identify the frame: 11 22 for the first and
  // 33 44 for the second. Port 1 is index 2 in the station's queues.
  ASSERT_TRUE(c->Write(Cat({{0xC0, 0x1C, 0x11, 0x22}, body, {0xC0, 0xC0, 0x1C, 0x33, 0x44}, body,
                             {0xC0}})));
  ASSERT_TRUE(PumpUntil([&] { return h.st().kiss.KissTxQueue[2].size() == 2; }));
  // The identifiers wait for the grant, then for the frames to leave.
  ASSERT_EQ(h.st().kiss.KissAckPending[2].size(), 2u);
  // The grant moves the frames to the transmit queue and their identifiers from pending to ready.
  // Ready identifiers are still held back while that queue has frames in it.
  KissHandOverAtGrant(h.st().host, 2);
  KissSendAcks(h.st().host, 2);
  EXPECT_EQ(h.st().kiss.KissAckReady[2].size(), 2u);  // still in the transmit queue
  h.st().l2.TxQueue[2].clear();                        // the transmitter took them
  KissSendAcks(h.st().host, 2);
  // The two acknowledgements come in the order of the frames and share the FEND between them,
  // which makes 9 bytes and not 10.
  const Bytes expected{0xC0, 0x1C, 0x11, 0x22, 0xC0, 0x1C, 0x33, 0x44, 0xC0};
  ASSERT_TRUE(c->WaitFor(expected.size()));
  EXPECT_EQ(c->Take(expected.size()), expected);
  // Only the host that asked hears the acknowledgement.
  EXPECT_FALSE(other->WaitFor(1, 1));
}

TEST_F(KissTcpTest, BufferLimit65535KeepsAnd65536Closes) {
  auto keep = h.ConnectKiss();
  auto drop = h.ConnectKiss();
  // Without a FEND nothing can be taken out of the buffer, so it fills to exactly the number of
  // bytes written.
  ASSERT_TRUE(keep->Write(Bytes(65535, 0x41)));
  ASSERT_TRUE(drop->Write(Bytes(65536, 0x41)));
  ASSERT_TRUE(drop->WaitClosed());
  // Once the dropped client has left the list, index 0 is certain to be the one that was kept.
  ASSERT_TRUE(PumpUntil([&] { return h.st().kiss.KissClients.size() == 1; }));
  EXPECT_EQ(h.st().kiss.KissClients[0].buffer.size(), 65535u);
  // The kept connection goes on working.
  const Frame a = Ui("CQ-0,N0CALL-0", "still here");
  // Ends the 65 535 bytes as one frame. Its first byte, 0x41, has 1 as its low half, which is not
  // the data command, so nothing from it may show up in the queue.
  keep->Write({0xC0});
  EXPECT_EQ(SendAndCollect(*keep, Cat({{0xC0, 0x00}, Bytes(a.begin(), a.end() - 2), {0xC0}})),
            std::vector<Frame>{a});
  EXPECT_FALSE(keep->closed);
}

TEST_F(KissTcpTest, HeardFramesReachEveryClientOwnFramesAreNotEchoed) {
  auto a = h.ConnectKiss();
  auto b = h.ConnectKiss();
  // The information holds both special bytes, so the copies to the hosts must escape them: C0
  // becomes DB DC, DB becomes DB DD, and 55 stays.
  const Frame heard = BuildFrame(Bytes{0xC0, 0xDB, 0x55}, "APRS-0,W1AW-9", 0xF0, 0, 0, kClassU,
                                 kTypeUI, 0, 1);
  DispatchReceivedFrame(h.st().link, 1, heard, "");
  // The cut of 2 + 3 bytes takes off the check bytes and the plain information, which is then put
  // back in escaped form.
  const Bytes expected = Cat({{0xC0, 0x00}, Bytes(heard.begin(), heard.end() - 2 - 3),
                              {0xDB, 0xDC, 0xDB, 0xDD, 0x55, 0xC0}});
  for (Client* c : {a.get(), b.get()}) {
    ASSERT_TRUE(c->WaitFor(expected.size()));
    EXPECT_EQ(c->Take(expected.size()), expected);
  }
  // A's own frame leaves at the grant and never comes back. An AGWPE frame
  // queued beside it reaches the KISS hosts only with ShareHostFrames.
  const Frame own = Ui("CQ-0,N0CALL-0", "own");
  const Frame agwFrame = Ui("CQ-0,K1ABC-0", "from agwpe");
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "ShareHostFrames=1" : "ShareHostFrames=0");
    h.st().settings.ShareHostFrames = share;
    // Empties what the pass before handed over, so the comparison at the end of this pass sees its
    // own two frames alone.
    h.st().l2.TxQueue[1].clear();
    ASSERT_TRUE(a->Write(Cat({{0xC0, 0x00}, Bytes(own.begin(), own.end() - 2), {0xC0}})));
    ASSERT_TRUE(PumpUntil([&] { return h.st().kiss.KissTxQueue[1].size() == 1; }));
    // Put straight into the transmit queue, where AGWPE frames wait, and before the grant, so the
    // hand-over finds it there and adds the KISS frame behind it.
    h.st().l2.TxQueue[1].push_back(agwFrame);
    KissHandOverAtGrant(h.st().host, 1);
    if (share) {
      const Bytes copy = KissEncodeFrame(1, agwFrame);
      for (Client* c : {a.get(), b.get()}) {
        ASSERT_TRUE(c->WaitFor(copy.size()));
        // A copy wrongly sent in the pass without sharing would still be in the stream and would
        // show up here or in the last check.
        EXPECT_EQ(c->Take(copy.size()), copy);
      }
    }
    EXPECT_EQ(h.st().l2.TxQueue[1], (std::deque<Frame>{agwFrame, own}));
  }
  // Nothing else arrives: a marker through the KISS path shows the stream ended there.
  DispatchReceivedFrame(h.st().link, 1, heard, "");
  ASSERT_TRUE(a->WaitFor(expected.size()));
  // Takes all that has arrived, not just the expected length. An echo of the host's own frame
  // would stand before the heard one and break the comparison.
  EXPECT_EQ(a->Take(a->received.size()), expected);
}

}  // namespace
}  // namespace tw
