// AGWPE server: request assembly, every request kind with its reply bytes,
// notices to link owners, raw and monitor copies.
#include "modem/frame_collector.h"
#include "host/ax25_agw.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "modem/ax25_demod.h"
#include "station/station.h"
#include "host/kiss_mode.h"
#include "agw_wire.h"
#include "support.h"

namespace tw {
namespace {

using test::Bytes;

// Copies the whole string, embedded NUL bytes included; the notice texts below rely on this, as
// they end in one.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A request as a host writes it, with a user field the server must ignore.
Bytes Request(std::uint8_t port, char kind, std::uint8_t pid, const std::string& from,
              const std::string& to, const Bytes& data, std::uint8_t high = 0) {
  return test::AgwRequest(port, kind, pid, from, to, data, high, 0x55);
}

const auto& Reply = test::AgwReply;

// Splits a byte stream of replies into messages.
std::vector<Bytes> Messages(const Bytes& stream) {
  // The header is 36 bytes and holds the data length low byte first in bytes 28 and 29: 250 data
  // bytes give 250 and 0, so the next message starts 286 bytes on. The position never passes the
  // end of the stream, so the unsigned subtraction does not wrap. A message cut short stops the
  // loop, and its bytes then fail the check after it.
  std::vector<Bytes> out;
  std::size_t at = 0;
  while (stream.size() - at >= 36) {
    const std::size_t n = 36 + stream[at + 28] + 256u * stream[at + 29];
    if (stream.size() - at < n) break;
    out.emplace_back(stream.begin() + at, stream.begin() + at + n);
    at += n;
  }
  EXPECT_EQ(at, stream.size()) << "trailing bytes in reply stream";
  return out;
}

// A path lists the destination first, then the source, then any digipeaters. The frame ends in its
// two FCS bytes, which the tests cut off where a host sends or gets a frame without them.
Frame UiFrame(const std::string& path, const std::string& info, std::uint8_t pid = 0xF0) {
  return BuildFrame(std::string_view(info), path, pid, 0, 0, kClassU, kTypeUI, 0, 1);
}

class AgwTest : public ::testing::Test {
 protected:
  // gtest runs this before each test, and LinkDataIsCutAtPaclen calls it again to get a fresh
  // station per case. Two clients are connected so that a test can check that the one not
  // concerned receives nothing.
  void SetUp() override {
    st = MakeStation(fp.Wire());
    // Connects here are version 2.0 ones (SABM); version 2.2 has its own tests.
    st->settings.MaxVersion = AllChannels<std::string>("2.0");
    KissInit(st->host);
    AgwInit(st->host);
    LinkLayerInit(st->link);
    AgwClientConnect(st->host, 1);
    AgwClientConnect(st->host, 2);
  }
  void Send(int handle, const Bytes& bytes) { AgwClientRead(st->host, handle, bytes.data(), bytes.size()); }
  // Returns what the server sent to this client since the last call and empties it, so each check
  // sees only new replies.
  Bytes Take(int handle) { return fp.agwServer.Take(handle); }
  // Channels count from 1 and AGWPE ports from 0: port 0 is channel 1 (A) and port 1 is channel 2
  // (B).
  std::deque<Frame>& TxQueue(int ch) { return st->l2.TxQueue[ch]; }

  // Declared before the station, so it is destroyed after it: the station is wired to this fake
  // platform.
  test::FakePlatform fp;
  std::unique_ptr<Station> st;
};

// ---- queries: exact reply bytes ----

struct QueryCase {
  // gtest builds the test's name from this, so it must be unique in its list and hold only
  // letters, digits and underscores.
  const char* name;
  bool dualChan;
  Bytes request;
  Bytes reply;
};

// gtest finds this by argument-dependent lookup and prints the name in its messages instead of the
// bytes of the struct.
void PrintTo(const QueryCase& c, std::ostream* os) {
  *os << c.name;
}

// The port list is followed by 21 NUL bytes, which count as data: the one-channel text of 29
// characters makes 50 data bytes.
Bytes PortText(const std::string& s) {
  Bytes b = Text(s);
  b.insert(b.end(), 21, 0);
  return b;
}

class AgwQueryTest : public AgwTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(AgwQueryTest, RepliesExactBytes) {
  st->settings.DualChan = GetParam().dualChan;
  Send(1, GetParam().request);
  EXPECT_EQ(Take(1), GetParam().reply);
  EXPECT_TRUE(Take(2).empty());
}

// The port byte is treated by kind: G, R and X are answered with port 0 even when asked on port 1,
// while y and g keep the port asked for. Port 1 exists only with DualChan set, and port 255 is
// accepted for g but not for y or d. A disconnect without a link is still answered, with the
// callsigns in the order of the request and the caller's own call in the text;
// DisconnectEndsTheLinkWithNoticeAndDisc shows them swapped when a link exists.
INSTANTIATE_TEST_SUITE_P(
    Kinds, AgwQueryTest,
    ::testing::Values(
        QueryCase{"PortInfoOneChannel", false, Request(0, 'G', 0, "", "", {}),
                  Reply(0, 'G', 0, "", "", PortText("1;Port1 with SoundCard Ch: A;"))},
        QueryCase{"PortInfoTwoChannels", true, Request(0, 'G', 0, "", "", {}),
                  Reply(0, 'G', 0, "", "",
                        PortText("2;Port1 with SoundCard Ch: A;Port2 with SoundCard Ch: B;"))},
        QueryCase{"Version", false, Request(0, 'R', 0, "", "", {}),
                  Reply(0, 'R', 0, "", "", {0xD5, 0x07, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00})},
        QueryCase{"Capabilities", false, Request(0, 'g', 0, "", "", {}),
                  Reply(0, 'g', 0, "", "",
                        {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})},
        QueryCase{"CapabilitiesPort255", false, Request(255, 'g', 0, "", "", {}),
                  Reply(255, 'g', 0, "", "",
                        {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})},
        QueryCase{"CapabilitiesPort1Dual", true, Request(1, 'g', 0, "", "", {}),
                  Reply(1, 'g', 0, "", "",
                        {0x00, 0xFF, 0x19, 0x04, 0x80, 0x0F, 0x06, 0x00, 0x01, 0x00, 0x00, 0x00})},
        QueryCase{"OutstandingOnIdlePort", false, Request(0, 'y', 0, "", "", {}),
                  Reply(0, 'y', 0, "", "", {0, 0, 0, 0})},
        QueryCase{"RegisterAccepted", false, Request(0, 'X', 0, "N0CALL", "", {}),
                  Reply(0, 'X', 0, "N0CALL", "", {1})},
        QueryCase{"RegisterWithSsid", false, Request(0, 'X', 0, "N0CALL-7", "", {}),
                  Reply(0, 'X', 0, "N0CALL-7", "", {1})},
        QueryCase{"RegisterOnPortOneRepliesOnPortZero", true,
                  Request(1, 'X', 0, "N0CALL-7", "", {}), Reply(0, 'X', 0, "N0CALL-7", "", {1})},
        QueryCase{"PortInfoOnPortOneRepliesOnPortZero", true, Request(1, 'G', 0, "", "", {}),
                  Reply(0, 'G', 0, "", "",
                        PortText("2;Port1 with SoundCard Ch: A;Port2 with SoundCard Ch: B;"))},
        QueryCase{"VersionOnPortOneRepliesOnPortZero", true, Request(1, 'R', 0, "", "", {}),
                  Reply(0, 'R', 0, "", "", {0xD5, 0x07, 0x00, 0x00, 0x7F, 0x00, 0x00, 0x00})},
        QueryCase{"OutstandingKeepsThePortByte", true, Request(1, 'y', 0, "", "", {}),
                  Reply(1, 'y', 0, "", "", {0, 0, 0, 0})},
        QueryCase{"DisconnectWithoutLink", false, Request(0, 'd', 0, "N0CALL-0", "W1AW-3", {}),
                  Reply(0, 'd', 0, "N0CALL", "W1AW-3",
                        Text(std::string("*** DISCONNECTED From Station N0CALL\r") + '\0'))},
        QueryCase{"PortOneWithoutSecondChannel", false, Request(1, 'G', 0, "", "", {}), {}},
        QueryCase{"VersionOnPortOneWithoutSecondChannel", false, Request(1, 'R', 0, "", "", {}),
                  {}},
        QueryCase{"PortTwoNeverExists", true, Request(2, 'R', 0, "", "", {}), {}},
        QueryCase{"Port255NamesNoChannel", false, Request(255, 'y', 0, "", "", {}), {}},
        QueryCase{"Port255DisconnectDropped", false, Request(255, 'd', 0, "A", "B", {}), {}},
        QueryCase{"UnknownKind", false, Request(0, 'Q', 0, "", "", {}), {}},
        QueryCase{"IgnoredKindH", false, Request(0, 'H', 0, "", "", {}), {}},
        QueryCase{"LinkOutstandingWithoutLink", false, Request(0, 'Y', 0, "A", "B", {}), {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- assembly ----

TEST_F(AgwTest, RequestSplitOverManyReadsIsHandledWhenItsLastByteArrives) {
  // A registration needs no data, but two bytes are added so that the server must wait for header
  // and data: 38 bytes in all.
  const Bytes r = Request(0, 'X', 0, "N0CALL", "", Text("ab"));
  for (std::size_t i = 0; i + 1 < r.size(); ++i) {
    // Braces make a vector of one byte; parentheses would make r[i] bytes of zero.
    Send(1, Bytes{r[i]});
    ASSERT_TRUE(Take(1).empty()) << "replied after byte " << i;
  }
  Send(1, Bytes{r.back()});
  EXPECT_EQ(Take(1), Reply(0, 'X', 0, "N0CALL", "", {1}));
}

TEST_F(AgwTest, SeveralRequestsInOneReadAreHandledInOrder) {
  Bytes stream = Request(0, 'R', 0, "", "", {});
  const Bytes g = Request(0, 'X', 0, "K1ABC", "", {});
  stream.insert(stream.end(), g.begin(), g.end());
  const Bytes half = Request(0, 'G', 0, "", "", {});
  // Twenty bytes are less than a header, so the server has to hold them until the rest arrives in
  // the next read.
  stream.insert(stream.end(), half.begin(), half.begin() + 20);
  Send(1, stream);
  const auto msgs = Messages(Take(1));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0][4], 'R');
  EXPECT_EQ(msgs[1], Reply(0, 'X', 0, "K1ABC", "", {1}));
  Send(1, Bytes(half.begin() + 20, half.end()));
  EXPECT_EQ(Messages(Take(1)).at(0)[4], 'G');
}

TEST_F(AgwTest, LengthBytes30And31AreIgnored) {
  // With the high bytes read, this header would wait for 2^24 more bytes.
  Send(1, Request(0, 'M', 0, "N0CALL", "CQ", Text("hi"), 0x01));
  // The reply to this also proves that the request before it ended after its two data bytes:
  // otherwise this header would have been taken as data.
  Send(1, Request(0, 'R', 0, "", "", {}, 0xFF));
  ASSERT_EQ(TxQueue(1).size(), 1u);
  EXPECT_EQ(TxQueue(1).front(), UiFrame("CQ-0,N0CALL-0", "hi"));
  EXPECT_EQ(Messages(Take(1)).size(), 1u);
}

TEST_F(AgwTest, BytesFromUnknownHandleAreDropped) {
  Send(9, Request(0, 'R', 0, "", "", {}));
  EXPECT_TRUE(fp.agwServer.sent[9].empty());
}

// ---- registry ----

TEST_F(AgwTest, SecondRegistrationOfSameNormalisedCallIsRefused) {
  Send(1, Request(0, 'X', 0, "N0CALL", "", {}));
  // A call without an SSID is normalised to SSID 0, so both requests name N0CALL-0. Replies leave
  // the -0 out, even when the host wrote it.
  Send(2, Request(0, 'X', 0, "N0CALL-0", "", {}));
  EXPECT_EQ(Take(1), Reply(0, 'X', 0, "N0CALL", "", {1}));
  EXPECT_EQ(Take(2), Reply(0, 'X', 0, "N0CALL", "", {0}));
  EXPECT_EQ(RegisteredOwner(st->link, "N0CALL-0"), 1);
}

TEST_F(AgwTest, AHostHoldsAtMost64Callsigns) {
  // 10 000 registrations in one burst: the first 64 are taken, every later
  // one is refused with data byte 0, and other hosts still register.
  Bytes burst;
  // Each request gets its own reply, refused or not, so 10000 come back in order. Numbers 0 to 63
  // are taken, which makes N63-1 the last one registered and N64-1 the first refused.
  for (int i = 0; i < 10000; ++i) {
    const Bytes r = Request(0, 'X', 0, "N" + std::to_string(i) + "-1", "", {});
    burst.insert(burst.end(), r.begin(), r.end());
  }
  Send(1, burst);
  const std::vector<Bytes> replies = Messages(Take(1));
  ASSERT_EQ(replies.size(), 10000u);
  for (int i = 0; i < 10000; ++i) {
    const std::uint8_t ok = i < static_cast<int>(kMaxCallsignsPerHost) ? 1 : 0;
    ASSERT_EQ(replies[i], Reply(0, 'X', 0, "N" + std::to_string(i) + "-1", "", {ok})) << i;
  }
  EXPECT_EQ(CallsignsOf(st->link, 1).size(), kMaxCallsignsPerHost);
  EXPECT_EQ(RegisteredOwner(st->link, "N63-1"), 1);
  EXPECT_EQ(RegisteredOwner(st->link, "N64-1"), -1);
  // The bound is per host: the call refused to client 1 is free for client 2.
  Send(2, Request(0, 'X', 0, "N64-1", "", {}));
  EXPECT_EQ(Take(2), Reply(0, 'X', 0, "N64-1", "", {1}));
  // Unregistering makes room again.
  Send(1, Request(0, 'x', 0, "N0-1", "", {}));
  // Unregistering N0-1 sends no reply, so the next Take holds only the answer to this
  // registration.
  Send(1, Request(0, 'X', 0, "N65-1", "", {}));
  EXPECT_EQ(Take(1), Reply(0, 'X', 0, "N65-1", "", {1}));
  // Losing the host frees all its callsigns and nobody else's.
  AgwClientLost(st->host, 1);
  EXPECT_TRUE(CallsignsOf(st->link, 1).empty());
  EXPECT_EQ(RegisteredOwner(st->link, "N65-1"), -1);
  EXPECT_EQ(RegisteredOwner(st->link, "N64-1"), 2);
  AgwClientConnect(st->host, 3);
  Send(3, Request(0, 'X', 0, "N1-1", "", {}));
  EXPECT_EQ(Take(3), Reply(0, 'X', 0, "N1-1", "", {1}));
}

TEST_F(AgwTest, AnyHostMayUnregister) {
  Send(1, Request(0, 'X', 0, "N0CALL-1", "", {}));
  Send(2, Request(0, 'x', 0, "N0CALL-1", "", {}));
  EXPECT_FALSE(IsCallsignRegistered(st->link, "N0CALL-1"));
  EXPECT_TRUE(Take(2).empty());
}

TEST_F(AgwTest, CallsignFieldsAreCleanedAndNormalised) {
  // The callsign field is 10 bytes from offset 8 and is written by hand here, to place bytes that
  // no ordinary callsign has. The leading space and the control byte 07 are dropped, which leaves
  // n0call-5.
  Bytes r = Request(0, 'X', 0, "", "", {});
  const std::uint8_t field[10] = {' ', 'n', '0', 0x07, 'c', 'a', 'l', 'l', '-', '5'};
  std::copy(field, field + 10, r.begin() + 8);
  Send(1, r);
  EXPECT_TRUE(IsCallsignRegistered(st->link, "n0call-5"));
  Bytes s = Request(0, 'X', 0, "", "", {});
  // The field ends at its first NUL: the ZZ behind it is not read, and a call without an SSID gets
  // -0.
  const std::uint8_t cut[10] = {'K', '1', 'A', 0, 'Z', 'Z', 0, 0, 0, 0};
  std::copy(cut, cut + 10, s.begin() + 8);
  Send(1, s);
  EXPECT_TRUE(IsCallsignRegistered(st->link, "K1A-0"));
}

// ---- flags ----

TEST_F(AgwTest, MonitorToggleTwiceLeavesItOff) {
  const Frame f = UiFrame("CQ-0,N0CALL-0", "x");
  // The request carries no on or off value; each one flips the flag, so a host that sends it twice
  // gets no copies.
  Send(1, Request(0, 'm', 0, "", "", {}));
  AgwSendMonitor(st->host, 1, 0, f);
  EXPECT_FALSE(Take(1).empty());
  Send(1, Request(0, 'm', 0, "", "", {}));
  AgwSendMonitor(st->host, 1, 0, f);
  EXPECT_TRUE(Take(1).empty());
  EXPECT_TRUE(Take(2).empty());
}

// ---- unconnected frames ----

TEST_F(AgwTest, UiFrameWithPidZeroGoesOutWithF0) {
  // PID 0 is replaced by F0; another value, CC below, is sent as given. Both frames stay queued,
  // hence front for the first and back for the second.
  Send(1, Request(0, 'M', 0, "N0CALL-7", "CQ", Text("abc")));
  ASSERT_EQ(TxQueue(1).size(), 1u);
  EXPECT_EQ(TxQueue(1).front(), UiFrame("CQ-0,N0CALL-7", "abc", 0xF0));
  Send(1, Request(0, 'M', 0xCC, "N0CALL-7", "CQ", Text("abc")));
  EXPECT_EQ(TxQueue(1).back(), UiFrame("CQ-0,N0CALL-7", "abc", 0xCC));
  EXPECT_TRUE(Take(1).empty());
}

TEST_F(AgwTest, UiFramesGoToTheirChannel) {
  st->settings.DualChan = true;
  Send(1, Request(1, 'M', 0, "N0CALL", "CQ", Text("b")));
  EXPECT_TRUE(TxQueue(1).empty());
  ASSERT_EQ(TxQueue(2).size(), 1u);
  // Port 255 names no channel, so this frame is dropped and the total stays at the one frame of
  // the request before.
  Send(1, Request(255, 'M', 0, "N0CALL", "CQ", Text("c")));
  EXPECT_EQ(TxQueue(1).size() + TxQueue(2).size(), 1u);
}

// A digipeater field as the V and v requests carry it: 10 bytes, padded with NULs. The call must
// not be longer than 10 characters, or the copy would run past the vector.
Bytes Field(const std::string& call) {
  Bytes f(10, 0);
  std::copy(call.begin(), call.end(), f.begin());
  return f;
}

// A part written as {2} is a vector of one byte with the value 2; that is how the count byte is
// put in front of the fields.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

struct ViaCase {
  const char* name;
  // One count byte, then 10 bytes per digipeater, then the information.
  Bytes data;
  std::string path;
  std::string info;
};

void PrintTo(const ViaCase& c, std::ostream* os) {
  *os << c.name;
}

class AgwViaTest : public AgwTest, public ::testing::WithParamInterface<ViaCase> {};

TEST_P(AgwViaTest, BuildsUiFrameWithDigipeaters) {
  Send(1, Request(0, 'V', 0, "N0CALL", "CQ", GetParam().data));
  ASSERT_EQ(TxQueue(1).size(), 1u);
  EXPECT_EQ(TxQueue(1).front(), UiFrame(GetParam().path, GetParam().info));
}

// When the data holds fewer bytes than the count asks for, no digipeaters are read and all that
// follows the count is sent as information. Count 8 would need 80 bytes and count 2 needs 20, but
// one field and the text hi make 12. The NUL padding is part of those 12, so the expected string
// is given its length. Fields that are empty, blank or have an SSID without a base are skipped and
// leave no gap in the path.
INSTANTIATE_TEST_SUITE_P(
    Counts, AgwViaTest,
    ::testing::Values(
        ViaCase{"TwoDigipeaters", Concat({{2}, Field("WIDE1-1"), Field("RELAY"), Text("hi")}),
                "CQ-0,N0CALL-0,WIDE1-1,RELAY-0", "hi"},
        ViaCase{"EmptyFieldSkipped", Concat({{2}, Field(""), Field("RELAY"), Text("hi")}),
                "CQ-0,N0CALL-0,RELAY-0", "hi"},
        ViaCase{"BlankFieldSkipped",
                Concat({{3}, Field("RELAY"), Field("   "), Field(" -5"), Text("hi")}),
                "CQ-0,N0CALL-0,RELAY-0", "hi"},
        ViaCase{"CountEightKeepsFieldsAsInfo", Concat({{8}, Field("WIDE1-1"), Text("hi")}),
                "CQ-0,N0CALL-0",
                std::string("WIDE1-1\0\0\0hi", 12)},
        ViaCase{"TooFewBytesForCount", Concat({{2}, Field("WIDE1-1"), Text("hi")}),
                "CQ-0,N0CALL-0", std::string("WIDE1-1\0\0\0hi", 12)},
        ViaCase{"CountZero", Concat({{0}, Text("hi")}), "CQ-0,N0CALL-0", "hi"},
        ViaCase{"NoData", {}, "CQ-0,N0CALL-0", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- dropped frames: no reply, nothing queued, one notice per client and cause ----

struct DropCase {
  const char* name;
  bool dualChan;
  Bytes request;
  std::string notice;
};

class AgwDropTest : public AgwTest, public ::testing::WithParamInterface<DropCase> {};

TEST_P(AgwDropTest, DroppedOnceToldOnce) {
  st->settings.DualChan = GetParam().dualChan;
  // Twice, and once more with other bytes of the same fault: told only once.
  Send(1, GetParam().request);
  Send(1, GetParam().request);
  Bytes again = GetParam().request;
  // One data byte more, so the length in bytes 28 and 29 must be rewritten to cover it. For the
  // overlong frame 4081 becomes 4082, stored as F2 and 0F. That frame's size differs from the one
  // in the first notice, yet no second notice is expected: the bound is per cause, not per text.
  again.push_back('!');
  again[28] = static_cast<std::uint8_t>((again.size() - 36) & 0xFF);
  again[29] = static_cast<std::uint8_t>((again.size() - 36) >> 8);
  Send(1, again);
  EXPECT_TRUE(TxQueue(1).empty());
  EXPECT_TRUE(TxQueue(2).empty());
  EXPECT_EQ(FindLinkByCalls(st->link, 1, "N0CALL-16", "N0DEST-0"), -1);
  // A connect puts its frame in a link record and not in the transmit queue, so a refused one must
  // leave the records of channel A without frames.
  for (int link = 0; link < kLinksPerChannel; ++link) {
    EXPECT_TRUE(st->l2.Links[1][link].PendingFrames.empty());
  }
  EXPECT_TRUE(Take(1).empty());
  EXPECT_EQ(fp.ui.notices, std::vector<std::string>{GetParam().notice});
  // Another client making the same fault is told too.
  Send(2, GetParam().request);
  // The notice must contain the words client 1: replace throws if find returns npos.
  std::string other = GetParam().notice;
  other.replace(other.find("client 1"), 8, "client 2");
  EXPECT_EQ(fp.ui.notices, (std::vector<std::string>{GetParam().notice, other}));
}

// The data of a K request: one zero byte, then the frame without its two FCS bytes, which the
// server adds itself.
Bytes RawData(const Frame& f) {
  Bytes data{0x00};
  data.insert(data.end(), f.begin(), f.end() - 2);
  return data;
}

// Callsigns are checked as source, destination and digipeater, for frames and connects alike. An
// SSID notice quotes the call with its SSID, while a length notice names the base alone, so
// N0DESTX-1 is told as N0DESTX. The overlong frame has 14 address bytes, control, PID and 4081
// information bytes, 4097 in all; the limit of 4095 likewise leaves out the FCS.
INSTANTIATE_TEST_SUITE_P(
    Causes, AgwDropTest,
    ::testing::Values(
        DropCase{"UiOnPort255", false, Request(255, 'M', 0, "N0CALL", "CQ", Text("beacon")),
                 "AGWPE client 1 sent a frame for port 255, which does not exist; dropped"},
        DropCase{"ViaOnPort1WithoutDualChan", false,
                 Request(1, 'V', 0, "N0CALL", "CQ", Concat({{1}, Field("WIDE1-1"), Text("x")})),
                 "AGWPE client 1 sent a frame for port 1, which does not exist; dropped"},
        DropCase{"RawOnPort2", true,
                 Request(2, 'K', 0, "", "", RawData(UiFrame("CQ-0,N0CALL-0", "raw"))),
                 "AGWPE client 1 sent a frame for port 2, which does not exist; dropped"},
        DropCase{"UiFromSsid99", false, Request(0, 'M', 0, "N0UV-99", "CQ", Text("x")),
                 "AGWPE client 1 sent callsign N0UV-99, whose SSID is outside 0 to 15; dropped"},
        DropCase{"UiToSsid16", false, Request(0, 'M', 0, "N0CALL", "CQ-16", Text("x")),
                 "AGWPE client 1 sent callsign CQ-16, whose SSID is outside 0 to 15; dropped"},
        DropCase{"ViaDigipeaterSsid16", false,
                 Request(0, 'V', 0, "N0CALL", "CQ", Concat({{1}, Field("WIDE1-16"), Text("x")})),
                 "AGWPE client 1 sent callsign WIDE1-16, whose SSID is outside 0 to 15; dropped"},
        DropCase{"ConnectFromSsid16", false, Request(0, 'C', 0, "N0CALL-16", "N0DEST", {}),
                 "AGWPE client 1 sent callsign N0CALL-16, whose SSID is outside 0 to 15; dropped"},
        DropCase{"ConnectViaDigipeaterSsid99", false,
                 Request(0, 'v', 0, "N0CALL", "N0DEST", Concat({{1}, Field("RELAY-99")})),
                 "AGWPE client 1 sent callsign RELAY-99, whose SSID is outside 0 to 15; dropped"},
        // A base over six characters would go out cut short, naming another station.
        DropCase{"UiToSevenCharacters", false, Request(0, 'M', 0, "N0CALL", "TOOLONG", Text("x")),
                 "AGWPE client 1 sent callsign TOOLONG, longer than the six characters an "
                 "address holds; dropped"},
        DropCase{"UiFromTenCharacters", false,
                 Request(0, 'M', 0, "TOOLONGCAL", "CQ", Text("x")),
                 "AGWPE client 1 sent callsign TOOLONGCAL, longer than the six characters an "
                 "address holds; dropped"},
        DropCase{"ViaLongDigipeater", false,
                 Request(0, 'V', 0, "N0CALL", "CQ", Concat({{1}, Field("LONGRELAY"), Text("x")})),
                 "AGWPE client 1 sent callsign LONGRELAY, longer than the six characters an "
                 "address holds; dropped"},
        DropCase{"ConnectToLongCall", false, Request(0, 'C', 0, "N0CALL", "N0DESTX-1", {}),
                 "AGWPE client 1 sent callsign N0DESTX, longer than the six characters an "
                 "address holds; dropped"},
        // A frame no receiver keeps (its deframer holds 4097 bytes with the FCS).
        DropCase{"UiLongerThanAReceiverKeeps", false,
                 Request(0, 'M', 0, "N0CALL", "CQ", Bytes(4081, 'x')),
                 "AGWPE client 1 sent a frame of 4097 bytes, longer than the 4095 a receiver "
                 "keeps; dropped"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwTest, LongestFrameAReceiverKeepsIsQueued) {
  // 14 address bytes, control, PID, 4079 information bytes, FCS: 4097 bytes.
  Send(1, Request(0, 'M', 0, "N0CALL", "CQ", Bytes(4079, 'x')));
  ASSERT_EQ(TxQueue(1).size(), 1u);
  EXPECT_EQ(TxQueue(1).front().size(), 4097u);
  EXPECT_TRUE(fp.ui.notices.empty());
}

TEST_F(AgwTest, RegistrationWithSsidBeyond15IsRefusedAndTold) {
  Send(1, Request(0, 'X', 0, "N0CALL-16", "", {}));
  // Unlike a dropped frame, a registration is answered: data byte 0 tells the host that it failed.
  EXPECT_EQ(Take(1), Reply(0, 'X', 0, "N0CALL-16", "", {0}));
  EXPECT_FALSE(IsCallsignRegistered(st->link, "N0CALL-16"));
  EXPECT_EQ(fp.ui.notices, std::vector<std::string>{
                               "AGWPE client 1 sent callsign N0CALL-16, whose SSID is outside 0 "
                               "to 15; dropped"});
}

TEST_F(AgwTest, WellFormedTrafficGivesNoNotice) {
  st->settings.DualChan = true;
  Send(1, Request(0, 'X', 0, "N0CALL-15", "", {}));
  Send(1, Request(0, 'M', 0, "N0CALL-15", "CQ", Text("a")));
  Send(1, Request(1, 'V', 0, "N0CALL", "CQ", Concat({{1}, Field("WIDE1-1"), Text("b")})));
  Send(1, Request(0, 'K', 0, "", "", RawData(UiFrame("CQ-0,N0CALL-0", "c"))));
  Send(1, Request(0, 'C', 0, "N0CALL-15", "N0DEST-0", {}));
  Send(1, Request(255, 'g', 0, "", "", {}));
  Send(1, Request(255, 'R', 0, "", "", {}));
  // These are the M and K frames; the V frame went to channel B, and the connect's frame waits in
  // its link record.
  EXPECT_EQ(TxQueue(1).size(), 2u);
  EXPECT_EQ(TxQueue(2).size(), 1u);
  EXPECT_GE(FindLinkByCalls(st->link, 1, "N0CALL-15", "N0DEST-0"), 0);
  // The streamed front() is only evaluated when the check fails, that is, when there is a notice
  // to show.
  EXPECT_TRUE(fp.ui.notices.empty()) << fp.ui.notices.front();
}

TEST_F(AgwTest, QueueBoundDropsHostFramesButNotTheLinkLayers) {
  // Frames of 200 information bytes, 218 with address and FCS: 0.22 s of air
  // each at the worst stuffing, so the three minutes fill before the bytes.
  int queued = 0;
  // Sends until a frame no longer makes the queue grow, so queued ends as the number accepted,
  // with one refused frame sent after them. The 2000 only stops the loop if the bound never acts.
  for (int i = 0; i < 2000; ++i) {
    Send(1, Request(0, 'M', 0, "N0CALL", "CQ", Bytes(200, static_cast<std::uint8_t>(i))));
    if (static_cast<int>(TxQueue(1).size()) == queued) break;
    ++queued;
  }
  const Frame& one = TxQueue(1).front();
  // The expected count is the air time allowed to hosts divided by that of one frame, cut to a
  // whole number: a frame that would pass the limit is not queued.
  EXPECT_EQ(queued, static_cast<int>(kHostQueueAirMs / FrameAirMs(st->host, 1, one.size())));
  EXPECT_EQ(fp.ui.notices, std::vector<std::string>{
                               "AGWPE client 1 sent a frame while the transmit queue of channel A "
                               "is full; dropped"});
  // Channel B has its own bound; KISS hosts share channel A's.
  st->settings.DualChan = true;
  Send(1, Request(1, 'M', 0, "N0CALL", "CQ", Text("b")));
  EXPECT_EQ(TxQueue(2).size(), 1u);
  KissClientConnect(st->host, 7);
  const Frame kiss = UiFrame("CQ-0,K1ABC-0", std::string(200, 'k'));
  // A KISS frame: the delimiter C0, a command byte 0 for data on port 0, the frame without its
  // FCS, and C0 again.
  Bytes wire{0xC0, 0x00};
  wire.insert(wire.end(), kiss.begin(), kiss.end() - 2);
  wire.push_back(0xC0);
  KissClientRead(st->host, 7, wire.data(), wire.size());
  EXPECT_TRUE(st->kiss.KissTxQueue[1].empty());
  EXPECT_EQ(fp.ui.notices.back(),
            "KISS client 7 sent a frame while the transmit queue of channel A is full; dropped");
  // The link layer's frames still join at the grant.
  st->l2.Links[1][0].PendingFrames = {UiFrame("N0DEST-0,N0CALL-0", "link")};
  // 255 is the top of the KISS persistence scale, so the random draw does not keep the grant back
  // during the blocks run below.
  st->settings.Persist[1] = 255;
  st->demod.Channel(1).Collector->Carrier.DcdCount = 1;
  st->sound.TxState[1] = 2;  // a transmission runs: the grant only queues
  // Twenty calls give channel access time to reach the grant. The link's frame must then have
  // joined exactly once, past the bound that holds host frames back.
  for (int block = 0; block < 20; ++block) ChannelAccess(st->link, 1, 512);
  EXPECT_EQ(static_cast<int>(TxQueue(1).size()), queued + 1);
  EXPECT_EQ(TxQueue(1).back(), UiFrame("N0DEST-0,N0CALL-0", "link"));
}

TEST_F(AgwTest, RawFrameGetsItsFcs) {
  const Frame f = UiFrame("CQ-0,N0CALL-0", "raw");
  Bytes data{0x00};
  data.insert(data.end(), f.begin(), f.end() - 2);
  Send(1, Request(0, 'K', 0, "", "", data));
  ASSERT_EQ(TxQueue(1).size(), 1u);
  EXPECT_EQ(TxQueue(1).front(), f);
}

TEST_F(AgwTest, RawFrameDuplicateDroppedWithKissOptimisation) {
  const Frame f = UiFrame("CQ-0,N0CALL-0", "raw");
  Bytes data{0x00};
  data.insert(data.end(), f.begin(), f.end() - 2);
  st->settings.KISSOptimization[1] = true;
  Send(1, Request(0, 'K', 0, "", "", data));
  // The first copy is still queued, so with the setting on the second is dropped; with it off the
  // same bytes are queued again.
  Send(1, Request(0, 'K', 0, "", "", data));
  EXPECT_EQ(TxQueue(1).size(), 1u);
  st->settings.KISSOptimization[1] = false;
  Send(1, Request(0, 'K', 0, "", "", data));
  EXPECT_EQ(TxQueue(1).size(), 2u);
}

TEST_F(AgwTest, RawRequestWithoutFrameBytesQueuesNothing) {
  Send(1, Request(0, 'K', 0, "", "", {0x00}));
  Send(1, Request(0, 'K', 0, "", "", {}));
  EXPECT_TRUE(TxQueue(1).empty());
}

// ---- connected mode ----

TEST_F(AgwTest, ConnectFillsTheFirstFreeRecordAndSendsSabm) {
  Send(1, Request(0, 'C', 0, "N0CALL", "W1AW-3", {}));
  const TAX25Port& rec = LinkRecord(st->link, 1, 0);
  EXPECT_EQ(rec.LocalCall, "N0CALL-0");
  EXPECT_EQ(rec.RemoteCall, "W1AW-3");
  EXPECT_EQ(rec.DigiPath, "");
  EXPECT_EQ(rec.Owner, 1);
  EXPECT_EQ(rec.Direction, "Outgoing");
  // The SABM waits in the record's PendingFrames, not in the transmit queue, and the host gets no
  // reply to the request itself.
  EXPECT_EQ(rec.State, kTryLink);
  ASSERT_EQ(rec.PendingFrames.size(), 1u);
  EXPECT_EQ(rec.PendingFrames[0],
            BuildFrame(ByteView(), "W1AW-3,N0CALL-0", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1));
  // The same two callsigns again: no second record.
  Send(1, Request(0, 'C', 0, "N0CALL", "W1AW-3", {}));
  EXPECT_EQ(LinkRecord(st->link, 1, 1).State, kNoLink);
  EXPECT_TRUE(Take(1).empty());
}

TEST_F(AgwTest, ConnectViaDigipeatersStoresThePathReversed) {
  Send(1, Request(0, 'v', 0, "N0CALL", "W1AW", Concat({{2}, Field("RELAY-1"), Field("WIDE2")})));
  const TAX25Port& rec = LinkRecord(st->link, 1, 0);
  // Stored in the reverse of the order asked for, while the SABM carries RELAY-1 first, as the
  // host gave it. Code that builds a frame from DigiPath must turn it round again.
  EXPECT_EQ(rec.DigiPath, "WIDE2-0,RELAY-1");
  ASSERT_EQ(rec.PendingFrames.size(), 1u);
  EXPECT_EQ(rec.PendingFrames[0], BuildFrame(ByteView(), "W1AW-0,N0CALL-0,RELAY-1,WIDE2-0", 0xF0,
                                             0, 0, kClassU, kTypeSABM, 1, 1));
}

TEST_F(AgwTest, ConnectViaWithBadCountStartsNothing) {
  // The three requests have count 8, a count of 2 with only one field, and no data at all. Here
  // nothing is started, unlike V, which still sends its frame when the fields do not fit the
  // count.
  Send(1, Request(0, 'v', 0, "N0CALL", "W1AW", Concat({{8}, Field("RELAY")})));
  Send(1, Request(0, 'v', 0, "N0CALL", "W1AW", Concat({{2}, Field("RELAY")})));
  Send(1, Request(0, 'v', 0, "N0CALL", "W1AW", {}));
  EXPECT_EQ(LinkRecord(st->link, 1, 0).State, kNoLink);
  EXPECT_TRUE(Take(1).empty());
}

struct ConnectViaCase {
  const char* name;
  Bytes data;
  std::string digiPath;  // as stored: reversed
  std::string sabmPath;
};

void PrintTo(const ConnectViaCase& c, std::ostream* os) {
  *os << c.name;
}

class AgwConnectViaTest : public AgwTest, public ::testing::WithParamInterface<ConnectViaCase> {};

TEST_P(AgwConnectViaTest, ReadsFieldsUntilTheDataIsUsedUp) {
  Send(1, Request(0, 'v', 0, "N0CALL", "W1AW", GetParam().data));
  const TAX25Port& rec = LinkRecord(st->link, 1, 0);
  EXPECT_EQ(rec.State, kTryLink);
  EXPECT_EQ(rec.DigiPath, GetParam().digiPath);
  ASSERT_EQ(rec.PendingFrames.size(), 1u);
  EXPECT_EQ(rec.PendingFrames[0], BuildFrame(ByteView(), GetParam().sabmPath, 0xF0, 0, 0,
                                             kClassU, kTypeSABM, 1, 1));
}

// The count sets the least number of fields, not the most: each 10 bytes after it are read as a
// digipeater, and a rest shorter than 10 counts too. So count 1 with three fields connects through
// all three. Empty and blank fields are dropped, and with none left the path is empty and the
// connect is direct.
INSTANTIATE_TEST_SUITE_P(
    Fields, AgwConnectViaTest,
    ::testing::Values(
        ConnectViaCase{"ShortLastFieldCounts", Concat({{1}, Field("RELAY-1"), Text("WIDE2")}),
                       "WIDE2-0,RELAY-1", "W1AW-0,N0CALL-0,RELAY-1,WIDE2-0"},
        ConnectViaCase{"FieldsBeyondTheCount",
                       Concat({{1}, Field("RELAY-1"), Field("WIDE2-2"), Field("K1ABC")}),
                       "K1ABC-0,WIDE2-2,RELAY-1", "W1AW-0,N0CALL-0,RELAY-1,WIDE2-2,K1ABC-0"},
        ConnectViaCase{"BlankFieldsSkipped", Concat({{3}, Field(""), Field("RELAY-1"), Field("  ")}),
                       "RELAY-1", "W1AW-0,N0CALL-0,RELAY-1"},
        ConnectViaCase{"OnlyBlankFieldsIsADirectConnect", Concat({{1}, Field("")}), "",
                       "W1AW-0,N0CALL-0"}),
    [](const auto& info) { return std::string(info.param.name); });

// A link in "Link" as an accepted connect would leave it.
void OpenLink(Station& st, int channel, int link, const std::string& local,
              const std::string& remote, int owner) {
  // Writes the record directly, with no frames exchanged. The callsigns must be given in stored
  // form, with -0 where there is no SSID, since the calls in a request are normalised before a
  // link is looked up.
  TAX25Port& rec = LinkRecord(st.link, channel, link);
  rec.LocalCall = local;
  rec.RemoteCall = remote;
  rec.Owner = owner;
  rec.State = kLink;
}

TEST_F(AgwTest, ConnectWithEveryRecordInUseDoesNothing) {
  // Fills channel A with links of client 2, each under its own local call, so none of them matches
  // the connect that follows.
  for (int l = 0; l < kLinksPerChannel; ++l) {
    OpenLink(*st, 1, l, "N" + std::to_string(l + 10) + "CALL-0", "W1AW-3", 2);
  }
  Send(1, Request(0, 'C', 0, "N0CALL", "W1AW-3", {}));
  for (int l = 0; l < kLinksPerChannel; ++l) {
    EXPECT_EQ(LinkRecord(st->link, 1, l).Owner, 2);
    EXPECT_TRUE(LinkRecord(st->link, 1, l).PendingFrames.empty());
  }
  EXPECT_TRUE(Take(1).empty());
  EXPECT_TRUE(TxQueue(1).empty());
}

TEST_F(AgwTest, LinkDataIsQueuedAndCountedInOutstanding) {
  OpenLink(*st, 1, 0, "N0CALL-0", "W1AW-3", 1);
  // With at most two frames unacknowledged, the pieces of 256, 256 and 88 bytes are divided
  // between Window and SendQueue. Their sum is checked, because both count as outstanding.
  st->settings.Maxframe[1] = 2;
  Send(1, Request(0, 'D', 0, "N0CALL", "W1AW-3", Bytes(600, 'x')));
  const TAX25Port& rec = LinkRecord(st->link, 1, 0);
  // 600 bytes leave as I frames of at most 256 bytes.
  EXPECT_EQ(rec.Window.size() + rec.SendQueue.size(), 3u);
  for (const auto& item : rec.Window) EXPECT_LE(item.size(), 256u);
  Send(1, Request(0, 'y', 0, "", "", {}));
  Send(1, Request(0, 'Y', 0, "N0CALL", "W1AW-3", {}));
  const auto msgs = Messages(Take(1));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], Reply(0, 'y', 0, "", "", {3, 0, 0, 0}));
  EXPECT_EQ(msgs[1], Reply(0, 'Y', 0, "N0CALL", "W1AW-3", {3, 0, 0, 0}));
}

// Host data is cut at the channel's Paclen, or at the remote station's
// information length when its XID named a shorter one.
TEST_F(AgwTest, LinkDataIsCutAtPaclen) {
  // A peerN1 of 0 means that the remote station named no length. With Paclen 256 and peerN1 128
  // the shorter wins: four pieces of 128 and one of 88.
  struct Case {
    std::uint16_t paclen, peerN1;
    std::vector<std::size_t> pieces;
  };
  for (const Case& c : {Case{256, 0, {256, 256, 88}}, Case{100, 0, {100, 100, 100, 100, 100, 100}},
                        Case{256, 128, {128, 128, 128, 128, 88}}, Case{600, 0, {600}}}) {
    SCOPED_TRACE(c.paclen);
    // A new station per case; otherwise the record would still hold the pieces of the case before.
    SetUp();
    OpenLink(*st, 1, 0, "N0CALL-0", "W1AW-3", 1);
    st->settings.Paclen[1] = c.paclen;
    TAX25Port& rec = LinkRecord(st->link, 1, 0);
    rec.PeerN1 = c.peerN1;
    Send(1, Request(0, 'D', 0, "N0CALL", "W1AW-3", Bytes(600, 'x')));
    std::vector<std::size_t> sizes;
    for (const auto& item : rec.Window) sizes.push_back(item.size());
    for (const auto& item : rec.SendQueue) sizes.push_back(item.size());
    EXPECT_EQ(sizes, c.pieces);
  }
}

// The address field of a frame, to compare paths without the rest.
std::string Addresses(const Frame& f) { return DecodeFrame(ByteView(f)).AddressText; }
// The path is built into a frame and decoded again, so that the expected text has been through the
// same formatting as the address text it is compared with.
std::string AddressesOf(const std::string& path) {
  return Addresses(BuildFrame(ByteView(), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1));
}

TEST_F(AgwTest, LinkDataAndDisconnectGoThroughTheDigipeatersInOrder) {
  OpenLink(*st, 1, 0, "N0CALL-0", "W1AW-3", 1);
  TAX25Port& rec = LinkRecord(st->link, 1, 0);
  rec.DigiPath = "WIDE2-2,RELAY-1";  // stored reversed: the link runs via RELAY-1, WIDE2-2
  Send(1, Request(0, 'D', 0, "N0CALL", "W1AW-3", Text("hello")));
  ASSERT_EQ(rec.PendingFrames.size(), 1u);
  const DecodedFrame i = DecodeFrame(ByteView(rec.PendingFrames[0]));
  EXPECT_EQ(i.FrameClass, kClassI);
  EXPECT_EQ(i.AddressText, AddressesOf("W1AW-3,N0CALL-0,RELAY-1,WIDE2-2"));
  EXPECT_EQ(std::string(i.Info.begin(), i.Info.end()), "hello");

  Send(1, Request(0, 'd', 0, "N0CALL", "W1AW-3", {}));
  ASSERT_FALSE(rec.PendingFrames.empty());
  const DecodedFrame disc = DecodeFrame(ByteView(rec.PendingFrames.back()));
  EXPECT_EQ(disc.FrameType, kTypeDISC);
  EXPECT_EQ(disc.AddressText, AddressesOf("W1AW-3,N0CALL-0,RELAY-1,WIDE2-2"));
}

TEST_F(AgwTest, PortOutstandingCountWrapsAt16Bits) {
  // 65535 and 3 make 65538, which is 2 after the wrap at 65536. The counts are put in different
  // records, one in SendQueue and one in Window, so the total must cover both queues across the
  // channel's records.
  LinkRecord(st->link, 1, 0).SendQueue.resize(65535);
  LinkRecord(st->link, 1, 31).Window.resize(3);
  LinkRecord(st->link, 2, 0).SendQueue.resize(9);  // another channel does not count
  Send(1, Request(0, 'y', 0, "", "", {}));
  EXPECT_EQ(Take(1), Reply(0, 'y', 0, "", "", {2, 0, 0, 0}));
}

TEST_F(AgwTest, SecondChannelUsesItsOwnSettingsAndPortByte) {
  st->settings.DualChan = true;
  const Frame f = UiFrame("CQ-0,N0CALL-0", "raw");
  Bytes data{0x00};
  data.insert(data.end(), f.begin(), f.end() - 2);
  st->settings.KISSOptimization[1] = true;
  st->settings.KISSOptimization[2] = false;
  Send(1, Request(1, 'K', 0, "", "", data));
  Send(1, Request(1, 'K', 0, "", "", data));
  EXPECT_EQ(TxQueue(2).size(), 2u) << "channel A's setting must not act on channel B";
  // The copies already queued would count as duplicates once the setting is on for channel B.
  TxQueue(2).clear();
  st->settings.KISSOptimization[1] = false;
  st->settings.KISSOptimization[2] = true;
  Send(1, Request(1, 'K', 0, "", "", data));
  Send(1, Request(1, 'K', 0, "", "", data));
  EXPECT_EQ(TxQueue(2).size(), 1u);
  EXPECT_TRUE(TxQueue(1).empty());

  OpenLink(*st, 2, 4, "N0CALL-0", "W1AW-3", 1);
  LinkRecord(st->link, 2, 4).SendQueue.resize(5);
  // Record 4 of channel A holds another number, so reading the wrong channel would give 7 instead
  // of 5.
  LinkRecord(st->link, 1, 4).SendQueue.resize(7);
  Send(1, Request(1, 'Y', 0, "N0CALL", "W1AW-3", {}));
  Send(1, Request(1, 'y', 0, "", "", {}));
  const auto msgs = Messages(Take(1));
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0], Reply(1, 'Y', 0, "N0CALL", "W1AW-3", {5, 0, 0, 0}));
  EXPECT_EQ(msgs[1], Reply(1, 'y', 0, "", "", {5, 0, 0, 0}));
}

TEST_F(AgwTest, LinkDataForMissingLinkIsDropped) {
  Send(1, Request(0, 'D', 0, "N0CALL", "W1AW-3", Text("x")));
  EXPECT_TRUE(Take(1).empty());
  for (int l = 0; l < kLinksPerChannel; ++l) EXPECT_TRUE(LinkRecord(st->link, 1, l).SendQueue.empty());
}

TEST_F(AgwTest, DisconnectEndsTheLinkWithNoticeAndDisc) {
  OpenLink(*st, 1, 0, "N0CALL-0", "W1AW-3", 1);
  Send(1, Request(0, 'd', 0, "N0CALL", "W1AW-3", {}));
  // The record is free at once, without waiting for the remote station to answer. The notice reads
  // as coming from the remote: its callsigns are swapped against the request.
  EXPECT_EQ(LinkRecord(st->link, 1, 0).State, kNoLink);
  EXPECT_EQ(Take(1), Reply(0, 'd', 0, "W1AW-3", "N0CALL",
                           Text(std::string("*** DISCONNECTED From Station W1AW-3\r") + '\0')));
}

// ---- notices ----

TEST_F(AgwTest, NoticesGoToTheOwnerOnly) {
  // The path names the remote station first, and the fourth argument chooses the wording: 0 gives
  // CONNECTED With, 1 gives CONNECTED To. Channel 2 goes out as port byte 1, and a digipeater in
  // the path is not part of the notice.
  AgwNotifyConnected(st->host, 2, 1, 0, "W1AW-3,N0CALL-0");
  AgwNotifyConnected(st->host, 2, 2, 1, "W1AW-0,N0CALL-0,RELAY-0");
  AgwNotifyDisconnected(st->host, 2, 1, "W1AW-3,N0CALL-0");
  const auto msgs = Messages(Take(2));
  ASSERT_EQ(msgs.size(), 3u);
  EXPECT_EQ(msgs[0], Reply(0, 'C', 0, "W1AW-3", "N0CALL",
                           Text(std::string("*** CONNECTED With Station W1AW-3\r") + '\0')));
  EXPECT_EQ(msgs[1], Reply(1, 'C', 0, "W1AW", "N0CALL",
                           Text(std::string("*** CONNECTED To Station W1AW\r") + '\0')));
  EXPECT_EQ(msgs[2], Reply(0, 'd', 0, "W1AW-3", "N0CALL",
                           Text(std::string("*** DISCONNECTED From Station W1AW-3\r") + '\0')));
  EXPECT_TRUE(Take(1).empty());
}

TEST_F(AgwTest, DeliveredDataIsCutInto250BytePieces) {
  Bytes data(600);
  // The values repeat only after 256 bytes, so pieces of 250 that were swapped or sent twice would
  // not join up to the same data.
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
  AgwDeliverData(st->host, 1, 1, 0xF0, "W1AW-3,N0CALL-0", data);
  const auto msgs = Messages(Take(1));
  ASSERT_EQ(msgs.size(), 3u);
  const std::size_t sizes[] = {250, 250, 100};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(msgs[i].size(), 36 + sizes[i]);
    EXPECT_EQ(msgs[i][4], 'D');
    EXPECT_EQ(msgs[i][6], 0xF0);
    EXPECT_EQ(std::string(msgs[i].begin() + 8, msgs[i].begin() + 14), "W1AW-3");
    joined.insert(joined.end(), msgs[i].begin() + 36, msgs[i].end());
  }
  EXPECT_EQ(joined, data);

  AgwDeliverData(st->host, 1, 2, 0xCC, "W1AW-3,N0CALL-0", {});
  EXPECT_EQ(Take(1), Reply(1, 'D', 0xCC, "W1AW-3", "N0CALL", {}));
}

TEST_F(AgwTest, NoticeForAHostThatLeftGoesNowhere) {
  AgwClientLost(st->host, 2);
  AgwNotifyConnected(st->host, 2, 1, 0, "W1AW-3,N0CALL-0");
  EXPECT_TRUE(fp.agwServer.sent[2].empty());
}

// ---- loss of a client ----

TEST_F(AgwTest, LostHostLosesRegistrationsAndLinksSilently) {
  Send(1, Request(0, 'X', 0, "N0CALL", "", {}));
  Take(1);
  OpenLink(*st, 1, 0, "N0CALL-0", "W1AW-3", 1);   // by registration
  OpenLink(*st, 1, 1, "K1ABC-0", "W1AW-3", 1);    // owned, unregistered call
  OpenLink(*st, 1, 2, "K2XYZ-0", "W1AW-3", 2);    // another host's
  AgwClientLost(st->host, 1);
  EXPECT_FALSE(IsCallsignRegistered(st->link, "N0CALL-0"));
  EXPECT_EQ(LinkRecord(st->link, 1, 0).State, kNoLink);
  EXPECT_EQ(LinkRecord(st->link, 1, 1).State, kNoLink);
  EXPECT_EQ(LinkRecord(st->link, 1, 2).State, kLink);
  EXPECT_TRUE(LinkRecord(st->link, 1, 0).PendingFrames.empty()) << "nothing is sent to the remote";
  EXPECT_TRUE(TxQueue(1).empty());
  ASSERT_EQ(st->agw.AgwClients.size(), 1u);
  EXPECT_EQ(st->agw.AgwClients[0].handle, 2);
  Send(1, Request(0, 'R', 0, "", "", {}));
  EXPECT_TRUE(fp.agwServer.sent[1].empty());
}

TEST_F(AgwTest, AnotherHostsLinkUnderTheLostRegistrationEndsWithANotice) {
  Send(1, Request(0, 'X', 0, "N0CALL", "", {}));
  Take(1);
  // Client 2 owns this link, but it runs under a call registered by client 1. Losing client 1 ends
  // it, and its owner gets the same notice as for a disconnect. The other link has its own call
  // and stays.
  OpenLink(*st, 1, 3, "N0CALL-0", "W1AW-3", 2);  // host 2 connected out as N0CALL
  OpenLink(*st, 2, 5, "K2XYZ-0", "W1AW-3", 2);   // not under the registration
  AgwClientLost(st->host, 1);
  EXPECT_EQ(LinkRecord(st->link, 1, 3).State, kNoLink);
  EXPECT_EQ(LinkRecord(st->link, 2, 5).State, kLink);
  EXPECT_TRUE(TxQueue(1).empty());
  EXPECT_EQ(Take(2), Reply(0, 'd', 0, "W1AW-3", "N0CALL",
                           Text(std::string("*** DISCONNECTED From Station W1AW-3\r") + '\0')));
  // Data it sends on the ended link is dropped, as for any missing link.
  Send(2, Request(0, 'D', 0, "N0CALL", "W1AW-3", Text("x")));
  EXPECT_TRUE(LinkRecord(st->link, 1, 3).SendQueue.empty());
}

// ---- raw and monitor copies ----

TEST_F(AgwTest, RawCopyCarriesFrameWithoutFcs) {
  Send(1, Request(0, 'k', 0, "", "", {}));
  const Frame f = UiFrame("CQ-0,N0CALL-0", "raw");
  AgwSendRaw(st->host, 2, f);
  // The first data byte stays 0 for channel B as well; only the header's port byte names the
  // channel.
  Bytes data{0};
  data.insert(data.end(), f.begin(), f.end() - 2);
  EXPECT_EQ(Take(1), Reply(1, 'K', 0, "", "", data));
  EXPECT_TRUE(Take(2).empty());
}

TEST_F(AgwTest, ClientWithBothFlagsGetsRawAndMonitorOfEveryFrame) {
  Send(1, Request(0, 'k', 0, "", "", {}));
  Send(1, Request(0, 'm', 0, "", "", {}));
  const Frame f = UiFrame("CQ-0,N0CALL-0", "x");
  AgwSendRaw(st->host, 1, f);
  AgwSendMonitor(st->host, 1, 0, f);
  const auto msgs = Messages(Take(1));
  // The two flags are independent: a client with both gets two messages for the frame, K and U, in
  // the order of the calls.
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0][4], 'K');
  EXPECT_EQ(msgs[1][4], 'U');
  EXPECT_TRUE(Take(2).empty());
}

struct MonitorCase {
  const char* name;
  Frame frame;
  // 0 for a received frame, 1 for one the station sent, which is told with kind T whatever its
  // type.
  int direction;
  char kind;  // 0: not sent
  // Held without the NUL that ends the message; the tests add it.
  std::string text;
};

void PrintTo(const MonitorCase& c, std::ostream* os) {
  *os << c.name;
}

Frame Build(const std::string& path, std::uint8_t cls, std::uint8_t type, int pf, int cmd,
            std::uint8_t nr = 0, std::uint8_t ns = 0, const std::string& info = "",
            std::uint8_t pid = 0xF0) {
  return BuildFrame(std::string_view(info), path, pid, nr, ns, cls, type, pf, cmd);
}

// Sets the has-been-repeated bit of the first digipeater (third address).
Frame RepeatedVia(Frame f) {
  // Each address takes 7 bytes, so the third covers bytes 14 to 20, and its last byte, the one
  // with the SSID, carries the bit.
  f[20] |= 0x80;
  // The changed bit makes the old FCS wrong. The new one is computed over all but the last two
  // bytes and stored low byte first.
  const std::uint16_t fcs = ComputeFcs(ByteView(f), f.size() - 2);
  f[f.size() - 2] = static_cast<std::uint8_t>(fcs & 0xFF);
  f[f.size() - 1] = static_cast<std::uint8_t>(fcs >> 8);
  return f;
}

// A NET/ROM routing broadcast: signature 0xFF, the sender's alias, one route.
std::string NetRomBroadcast() {
  std::string s = "\xFF" "NODE1 ";
  // AX.25 addresses hold each character shifted left by one bit, padded with spaces to six, and a
  // seventh byte with the SSID, 0 here.
  const std::uint8_t dest[7] = {'K' << 1, '1' << 1, 'A' << 1, 'B' << 1, 'C' << 1, ' ' << 1, 0x60};
  const std::uint8_t via[7] = {'W' << 1, '1' << 1, 'A' << 1, 'W' << 1, ' ' << 1, ' ' << 1, 0x60};
  s.append(reinterpret_cast<const char*>(dest), 7);
  s += "BBS   ";
  s.append(reinterpret_cast<const char*>(via), 7);
  // The route's quality ends it, after 7 bytes of destination, 6 of alias and 7 of neighbour. With
  // the signature and the sender's alias in front, the broadcast is 28 bytes long.
  s.push_back(static_cast<char>(200));
  return s;
}

class AgwMonitorTest : public AgwTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(AgwMonitorTest, SendsExactText) {
  Send(2, Request(0, 'm', 0, "", "", {}));
  AgwSendMonitor(st->host, 1, GetParam().direction, GetParam().frame);
  const Bytes got = Take(2);
  if (GetParam().kind == 0) {
    EXPECT_TRUE(got.empty());
    return;
  }
  const auto msgs = Messages(got);
  ASSERT_EQ(msgs.size(), 1u);
  const Bytes& m = msgs[0];
  EXPECT_EQ(m[0], 0);
  EXPECT_EQ(static_cast<char>(m[4]), GetParam().kind);
  // The header's PID byte stays 0; the frame's PID appears in the text only.
  EXPECT_EQ(m[6], 0);
  EXPECT_EQ(std::string(m.begin() + 36, m.end()), GetParam().text + '\0');
}

INSTANTIATE_TEST_SUITE_P(
    Frames, AgwMonitorTest,
    ::testing::Values(
        MonitorCase{"UiWithDigipeaters",
                    Build("APRS-0,N0CALL-7,WIDE1-1,RELAY-0", kClassU, kTypeUI, 0, 1, 0, 0,
                          "A\r\n\rB\r"),
                    0, 'U',
                    " 1:Fm N0CALL-7 To APRS Via WIDE1-1,RELAY <UI pid=F0 Len=6 >[12:00:00]\rA\rB\r\r"},
        MonitorCase{"IFramePoll",
                    Build("W1AW-3,N0CALL-0", kClassI, kTypeI, 1, 1, 5, 3, "hello\x01\tz"), 0, 'I',
                    " 1:Fm N0CALL To W1AW-3 <I P R5 S3 pid=F0 Len=8 >[12:00:00]\rhello\tz\r\r"},
        MonitorCase{"IFrameResponseNoSuffix",
                    Build("W1AW-3,N0CALL-0", kClassI, kTypeI, 1, 0, 5, 3, "x"), 0, 'I',
                    " 1:Fm N0CALL To W1AW-3 <I R5 S3 pid=F0 Len=1 >[12:00:00]\rx\r\r"},
        MonitorCase{"RrFinal", Build("W1AW-3,N0CALL-0", kClassS, kTypeRR, 1, 0, 2), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <RR P/F R2 >[12:00:00]\r"},
        MonitorCase{"RejNoPf", Build("W1AW-3,N0CALL-0", kClassS, kTypeREJ, 0, 1, 7), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <REJ R7 >[12:00:00]\r"},
        MonitorCase{"DmFinal", Build("W1AW-3,N0CALL-0", kClassU, kTypeDM, 1, 0), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <DM F >[12:00:00]\r"},
        MonitorCase{"SabmPoll", Build("W1AW-3,N0CALL-0", kClassU, kTypeSABM, 1, 1), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <SABM P>[12:00:00]\r"},
        MonitorCase{"UaFinal", Build("W1AW-3,N0CALL-0", kClassU, kTypeUA, 1, 0), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <UA F >[12:00:00]\r"},
        MonitorCase{"DiscAsResponseNoSuffix", Build("W1AW-3,N0CALL-0", kClassU, kTypeDISC, 1, 0),
                    0, 'S', " 1:Fm N0CALL To W1AW-3 <DISC>[12:00:00]\r"},
        MonitorCase{"XidNotMonitored", Build("W1AW-3,N0CALL-0", kClassU, 0xAF, 1, 1), 0, 0, ""},
        MonitorCase{"SentSabmIsT", Build("W1AW-3,N0CALL-0", kClassU, kTypeSABM, 1, 1), 1, 'T',
                    " 1:Fm N0CALL To W1AW-3 <SABM P>[12:00:00]\r"},
        MonitorCase{"SentUiIsT", Build("CQ-0,N0CALL-0", kClassU, kTypeUI, 0, 1, 0, 0, "hi"), 1,
                    'T', " 1:Fm N0CALL To CQ <UI pid=F0 Len=2 >[12:00:00]\rhi\r\r"},
        MonitorCase{"SentXidIsTWithoutTypeText", Build("W1AW-3,N0CALL-0", kClassU, 0xAF, 1, 1),
                    1, 'T', " 1:Fm N0CALL To W1AW-3 <>[12:00:00]\r"},
        MonitorCase{"FrmrCarriesItsInfo",
                    Build("W1AW-3,N0CALL-0", kClassU, kTypeFRMR, 1, 0, 0, 0, "\x22\x41", 0x01),
                    0, 'S', " 1:Fm N0CALL To W1AW-3 <FRMR pid=01 Len=2 >[12:00:00]\r\"A\r\r"},
        MonitorCase{"RepeatedDigipeaterMarked",
                    RepeatedVia(Build("APRS-0,N0CALL-7,WIDE1-1,WIDE2-1", kClassU, kTypeUI, 0, 1, 0,
                                      0, "x")),
                    0, 'U',
                    " 1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI pid=F0 Len=1 >[12:00:00]\rx\r\r"},
        MonitorCase{"NetRomInfoDecodedLenAsReceived",
                    Build("NODES-0,N0CALL-0", kClassU, kTypeUI, 0, 1, 0, 0, NetRomBroadcast(),
                          0xCF),
                    0, 'U',
                    " 1:Fm N0CALL To NODES <UI pid=CF Len=" +
                        std::to_string(NetRomBroadcast().size()) + " >[12:00:00]\r" +
                        AgwCleanMonitorInfo(DecodeNetRom(AsBytes(NetRomBroadcast()))) + "\r\r"}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames of one of our modulo-128 links: two control bytes, 7-bit numbers,
// SREJ, SABME and XID named.
class AgwExtendedMonitorTest : public AgwTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(AgwExtendedMonitorTest, SendsExactMessage) {
  Send(2, Request(0, 'm', 0, "", "", {}));
  AgwSendMonitor(st->host, 1, GetParam().direction, GetParam().frame, true);
  const Bytes got = Take(2);
  if (GetParam().kind == 0) {
    EXPECT_TRUE(got.empty());
    return;
  }
  EXPECT_EQ(got, Reply(0, GetParam().kind, 0, "N0CALL", "W1AW-3", Text(GetParam().text + '\0')));
}

Frame Ext(std::uint8_t cls, std::uint8_t type, int pf, int cmd, std::uint8_t nr = 0,
          std::uint8_t ns = 0, const std::string& info = "") {
  return BuildExtendedFrame(AsBytes(info), "W1AW-3,N0CALL-0", 0xF0, nr, ns, cls, type, pf, cmd);
}

const Bytes kXidParameters = {0x82, 0x80, 0x00, 0x03, 0x02, 0x01, 0x01};

// The sequence numbers go up to 127, past the 7 that a modulo-8 frame can hold. A received XID is
// still left out, but a sent one is named here, with P as a command and F as a response, where the
// table for ordinary links has an empty <>.
INSTANTIATE_TEST_SUITE_P(
    Frames, AgwExtendedMonitorTest,
    ::testing::Values(
        MonitorCase{"IPoll", Ext(kClassI, kTypeI, 1, 1, 3, 5, "hi"), 0, 'I',
                    " 1:Fm N0CALL To W1AW-3 <I P R3 S5 pid=F0 Len=2 >[12:00:00]\rhi\r\r"},
        MonitorCase{"I256HighNumbers", Ext(kClassI, kTypeI, 0, 1, 127, 100, std::string(256, 'z')),
                    0, 'I',
                    " 1:Fm N0CALL To W1AW-3 <I R127 S100 pid=F0 Len=256 >[12:00:00]\r" +
                        std::string(256, 'z') + "\r\r"},
        MonitorCase{"RRFinal", Ext(kClassS, kTypeRR, 1, 0, 77), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <RR P/F R77 >[12:00:00]\r"},
        MonitorCase{"RNR", Ext(kClassS, kTypeRNR, 0, 0, 64), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <RNR R64 >[12:00:00]\r"},
        MonitorCase{"REJPoll", Ext(kClassS, kTypeREJ, 1, 1, 8), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <REJ P/F R8 >[12:00:00]\r"},
        MonitorCase{"SREJ", Ext(kClassS, kTypeSREJ, 0, 0, 9), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <SREJ R9 >[12:00:00]\r"},
        MonitorCase{"SREJFinal", Ext(kClassS, kTypeSREJ, 1, 0, 120), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <SREJ P/F R120 >[12:00:00]\r"},
        MonitorCase{"SABMEPoll", Ext(kClassU, kTypeSABME, 1, 1), 0, 'S',
                    " 1:Fm N0CALL To W1AW-3 <SABME P>[12:00:00]\r"},
        MonitorCase{"XIDNotMonitored",
                    BuildFrame(kXidParameters, "W1AW-3,N0CALL-0", 0, 0, 0, kClassU, kTypeXID, 1, 1),
                    0, 0, ""},
        MonitorCase{"SentI", Ext(kClassI, kTypeI, 0, 0, 0, 127, "x"), 1, 'T',
                    " 1:Fm N0CALL To W1AW-3 <I R0 S127 pid=F0 Len=1 >[12:00:00]\rx\r\r"},
        MonitorCase{"SentSREJ", Ext(kClassS, kTypeSREJ, 0, 0, 42), 1, 'T',
                    " 1:Fm N0CALL To W1AW-3 <SREJ R42 >[12:00:00]\r"},
        MonitorCase{"SentSABME", Ext(kClassU, kTypeSABME, 1, 1), 1, 'T',
                    " 1:Fm N0CALL To W1AW-3 <SABME P>[12:00:00]\r"},
        MonitorCase{"SentXIDCommand",
                    BuildFrame(kXidParameters, "W1AW-3,N0CALL-0", 0, 0, 0, kClassU, kTypeXID, 1, 1),
                    1, 'T', " 1:Fm N0CALL To W1AW-3 <XID P>[12:00:00]\r"},
        MonitorCase{"SentXIDResponse",
                    BuildFrame(kXidParameters, "W1AW-3,N0CALL-0", 0, 0, 0, kClassU, kTypeXID, 1, 0),
                    1, 'T', " 1:Fm N0CALL To W1AW-3 <XID F >[12:00:00]\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AgwTest, MonitorUsesUtcWhenAsked) {
  Send(1, Request(0, 'm', 0, "", "", {}));
  // Year, month and day, then 3:04:05. The other tests show 12:00:00, so this time in the text can
  // only come from the UTC clock.
  fp.clock.utc = {2026, 1, 2, 3, 4, 5, 0};
  st->settings.UTCTime = true;
  AgwSendMonitor(st->host, 1, 0, Build("W1AW-3,N0CALL-0", kClassS, kTypeRR, 0, 0, 1));
  const Bytes m = Take(1);
  EXPECT_EQ(std::string(m.begin() + 36, m.end()),
            std::string(" 1:Fm N0CALL To W1AW-3 <RR R1 >[03:04:05]\r") + '\0');
  EXPECT_EQ(std::string(m.begin() + 8, m.begin() + 14), "N0CALL");
  EXPECT_EQ(std::string(m.begin() + 18, m.begin() + 24), "W1AW-3");
}

TEST_F(AgwTest, MonitorAndRawOfChannelBCarryPortOne) {
  Send(1, Request(0, 'm', 0, "", "", {}));
  // Channel 2 is port 1 in the header but 2 in the text, which counts from 1.
  AgwSendMonitor(st->host, 2, 0, Build("W1AW-3,N0CALL-0", kClassS, kTypeRNR, 1, 1, 4));
  EXPECT_EQ(Take(1), Reply(1, 'S', 0, "N0CALL", "W1AW-3",
                           Text(std::string(" 2:Fm N0CALL To W1AW-3 <RNR P/F R4 >[12:00:00]\r") +
                                '\0')));
}

TEST(AgwMonitorInfo, CleaningRules) {
  // LF is dropped, the CRs left side by side become one, and CRs at the end are removed.
  EXPECT_EQ(AgwCleanMonitorInfo("A\r\n\rB\r"), "A\rB");
  // The length is given because the text holds a NUL, which is dropped; 7F, 80 and the tab are
  // kept.
  EXPECT_EQ(AgwCleanMonitorInfo(std::string("a\0\x7f\x80\tb\r\r\r", 9)), "a\x7f\x80\tb");
  EXPECT_EQ(AgwCleanMonitorInfo("\r\r"), "");
}

}  // namespace
}  // namespace tw
