// KISS server: receive assembly, decoding, queueing, copies to hosts,
// acknowledgements and the hand-over at a grant.
#include "host/kiss_mode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "station/station.h"
#include "host/ax25_agw.h"
#include "support.h"

namespace tw {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the FCS low byte first. Hosts send frames without it and the queues hold frames with it,
// so expected queue contents pass through here.
Frame WithFcs(Bytes b) {
  const std::uint16_t fcs = ComputeFcs(ByteView(b), b.size());
  b.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  b.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return b;
}

// The frame comes back with its FCS, so it compares directly with a queue entry; use NoFcs for the
// form a host sends.
Frame Ui(const std::string& info) {
  return BuildFrame(std::string_view(info), "CQ-0,N0CALL-0", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

// Cuts the last two bytes unchecked, so the frame must have at least two.
Bytes NoFcs(const Frame& f) { return Bytes(f.begin(), f.end() - 2); }

// Takes the bytes from `from` up to but not including `to`, so two slices sharing a bound join
// without overlap.
Bytes Slice(const Bytes& b, std::size_t from, std::size_t to) {
  return Bytes(b.begin() + from, b.begin() + to);
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Gives each test a station on a fake platform with the KISS server on and two clients, handles 10
// and 11, connected. Two are needed to show that what concerns one host does not reach the other.
class KissTest : public ::testing::Test {
 protected:
  // HandOverAtGrant calls this again within one test to get a fresh station. The fake platform is
  // not renewed, so output not yet taken from it would carry over.
  void SetUp() override {
    st = MakeStation(fp.Wire());
    KissInit(st->host);
    AgwInit(st->host);
    LinkLayerInit(st->link);
    st->settings.KissServer = true;
    KissClientConnect(st->host, 10);
    KissClientConnect(st->host, 11);
  }
  void Send(int handle, const Bytes& b) { KissClientRead(st->host, handle, b.data(), b.size()); }
  // Indexed by channel number, 1 or 2, not by the KISS port, which is one lower. The reference
  // lets a test clear the queue between steps.
  std::deque<Frame>& Queue(int ch) { return st->kiss.KissTxQueue[ch]; }

  // Must stay above `st`: the station is wired to this object, and members are destroyed in
  // reverse order, so the station goes first.
  test::FakePlatform fp;
  std::unique_ptr<Station> st;
};

// ---- assembly and decoding: what lands in KissTxQueue[1] ----

struct ReadCase {
  const char* name;
  // Each element is delivered by its own KissClientRead call, so a frame can be spread over
  // several elements to test that the unfinished rest is kept.
  std::vector<Bytes> reads;
  std::vector<Frame> queued;  // on channel 1
};

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

class KissReadTest : public KissTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(KissReadTest, QueuesExactFrames) {
  for (const Bytes& r : GetParam().reads) Send(10, r);
  EXPECT_EQ(std::vector<Frame>(Queue(1).begin(), Queue(1).end()), GetParam().queued);
  EXPECT_TRUE(Queue(2).empty());
  // Dropped or malformed input must not cost the client its connection.
  EXPECT_TRUE(fp.kissServer.disconnected.empty());
}

// Two frames with different text, so that a wrong order shows and the second is not taken for a
// repeat of the first.
const Frame kA = Ui("alpha");
const Frame kB = Ui("bravo");

// The command byte holds the port in its high nibble and the command in its low one: 0x10 is data
// for port 1, and 0x0C is data for port 0 led by a two-byte identifier. DB DC stands for C0 and DB
// DD for DB, so 41 DB DC 42 DB DD 43 is queued as 41 C0 42 DB 43 plus its FCS. An identifier with
// no frame behind it still queues an entry, the two bytes FF FF.
INSTANTIATE_TEST_SUITE_P(
    Streams, KissReadTest,
    ::testing::Values(
        ReadCase{"ThreeFendsYieldNothing", {{0xC0, 0xC0, 0xC0}}, {}},
        ReadCase{"OneFrame", {Cat({{0xC0, 0x00}, NoFcs(kA), {0xC0}})}, {kA}},
        ReadCase{"NoOpeningFend", {Cat({{0x00}, NoFcs(kA), {0xC0}})}, {kA}},
        ReadCase{"TwoFramesJoined",
                 {Cat({{0xC0, 0x00}, NoFcs(kA), {0xC0, 0xC0, 0x00}, NoFcs(kB), {0xC0}})},
                 {kA, kB}},
        ReadCase{"SplitOverReads",
                 {Cat({{0xC0, 0x00}, Slice(NoFcs(kA), 0, 5)}),
                  Slice(NoFcs(kA), 5, NoFcs(kA).size()),
                  {0xC0, 0xC0, 0x00},
                  Cat({NoFcs(kB), {0xC0}})},
                 {kA, kB}},
        ReadCase{"WaitsForClosingFend", {Cat({{0xC0, 0x00}, NoFcs(kA)})}, {}},
        ReadCase{"EscapedFendAndFesc",
                 {{0xC0, 0x00, 0x41, 0xDB, 0xDC, 0x42, 0xDB, 0xDD, 0x43, 0xC0}},
                 {WithFcs({0x41, 0xC0, 0x42, 0xDB, 0x43})}},
        ReadCase{"FescBeforeOtherByteStays", {{0xC0, 0x00, 0xDB, 0x41, 0xC0}},
                 {WithFcs({0xDB, 0x41})}},
        ReadCase{"BareCommandByteDropped", {{0xC0, 0x00, 0xC0}}, {}},
        ReadCase{"PortOneWithoutSecondChannel", {Cat({{0xC0, 0x10}, NoFcs(kA), {0xC0}})}, {}},
        ReadCase{"PortTwoDropped", {Cat({{0xC0, 0x20}, NoFcs(kA), {0xC0}})}, {}},
        ReadCase{"ParameterCommandsIgnored",
                 {{0xC0, 0x01, 0x20, 0xC0, 0xC0, 0x02, 0x40, 0xC0, 0xC0, 0x03, 0x05, 0xC0, 0xC0,
                   0x04, 0x01, 0xC0, 0xC0, 0x05, 0x01, 0xC0, 0xC0, 0x06, 0x01, 0xC0, 0xC0, 0xFF,
                   0xC0}},
                 {}},
        ReadCase{"AckCommandOneByteDropped", {{0xC0, 0x0C, 0x01, 0xC0}}, {}},
        ReadCase{"AckCommandOnlyIdentifier", {{0xC0, 0x0C, 0x01, 0x02, 0xC0}}, {{0xFF, 0xFF}}},
        ReadCase{"AckCommandWithFrame", {Cat({{0xC0, 0x0C, 0x12, 0x34}, NoFcs(kA), {0xC0}})},
                 {kA}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KissTest, SecondChannelWithDualChan) {
  // The same bytes are dropped in the table's PortOneWithoutSecondChannel case; this setting alone
  // makes port 1 reach channel 2.
  st->settings.DualChan = true;
  Send(10, Cat({{0xC0, 0x10}, NoFcs(kA), {0xC0}}));
  ASSERT_EQ(Queue(2).size(), 1u);
  EXPECT_EQ(Queue(2).front(), kA);
}

TEST_F(KissTest, EachChannelUsesItsOwnOptimisationSetting) {
  st->settings.DualChan = true;
  const Bytes onB = Cat({{0xC0, 0x10}, NoFcs(kA), {0xC0}});
  st->settings.KISSOptimization[1] = true;
  st->settings.KISSOptimization[2] = false;
  // The same frame twice in one read: with channel 2's optimisation off both are queued, with it
  // on the second is dropped as a repeat.
  Send(10, Cat({onB, onB}));
  EXPECT_EQ(Queue(2).size(), 2u) << "channel A's setting must not act on channel B";
  // Without this, the two frames left from the first half would be there to match and to count in
  // the second.
  Queue(2).clear();
  st->settings.KISSOptimization[1] = false;
  st->settings.KISSOptimization[2] = true;
  Send(10, Cat({onB, onB}));
  EXPECT_EQ(Queue(2).size(), 1u);
  EXPECT_TRUE(Queue(1).empty());
}

// A frame that is dropped is never sent, so its identifier never comes back.
TEST_F(KissTest, OnlyQueuedFramesAwaitAcknowledgement) {
  st->settings.KISSOptimization[1] = true;
  Send(10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0}}));
  // DB DC 04 is the escaped identifier C0 04. The frame counts as a repeat although another client
  // sent it, so client 11 gets no pending entry.
  Send(11, Cat({{0xC0, 0x0C, 0xDB, 0xDC, 0x04}, NoFcs(kA), {0xC0}}));  // duplicate frame
  EXPECT_EQ(Queue(1).size(), 1u);
  ASSERT_EQ(st->kiss.KissAckPending[1].size(), 1u);
  EXPECT_EQ(st->kiss.KissAckPending[1][0].id, (KissAckId{0x01, 0x02}));
  EXPECT_EQ(st->kiss.KissAckPending[1][0].handle, 10);
  EXPECT_EQ(st->kiss.KissAckPending[1][0].frame, kA);
}

// Strips handle and frame, so tests can compare just the identifiers and their order.
std::deque<KissAckId> Ids(const std::deque<KissAck>& acks) {
  std::deque<KissAckId> ids;
  for (const KissAck& a : acks) ids.push_back(a.id);
  return ids;
}

// Acknowledgement mode from a host's frame to its identifier coming back: not
// when queued, not at the grant, not while the frame waits or is being sent;
// once the transmitter has sent it, to the host that sent it, once.
struct AckCase {
  const char* name;
  std::vector<std::pair<int, Bytes>> sent;  // (client, KISS bytes)
  // False leaves the frames in the transmit queue, in which case no identifier may be sent.
  bool frameLeft;                           // the transmitter took the frames
  bool senderGone;                          // client 10 left before the end
  // Raw KISS bytes with FENDs and escapes as each client receives them; empty means that nothing
  // may arrive.
  Bytes to10, to11;                         // what each client gets
};

void PrintTo(const AckCase& c, std::ostream* os) { *os << c.name; }

class KissAckTest : public KissTest, public ::testing::WithParamInterface<AckCase> {};

// Follows the identifier through its two lists: a read puts it in KissAckPending, the grant moves
// it to KissAckReady, and KissSendAcks sends it once the frame is out of the transmit queue. Take
// empties what it returns, so each later check sees only new output.
TEST_P(KissAckTest, IdentifierComesBackAfterTheFrameLeft) {
  const AckCase& c = GetParam();
  for (const auto& [client, bytes] : c.sent) Send(client, bytes);
  KissSendAcks(st->host, 1);  // queued: nothing yet
  KissHandOverAtGrant(st->host, 1);
  EXPECT_TRUE(fp.kissServer.Take(10).empty());
  EXPECT_TRUE(fp.kissServer.Take(11).empty());
  // Stands in for the transmitter, which takes the frames out of the queue when it sends them.
  if (c.frameLeft) st->l2.TxQueue[1].clear();
  // The client leaves after the grant, when its identifier is already in the ready list, so the
  // sending step has to cope with a handle that no longer exists.
  if (c.senderGone) KissClientDisconnect(st->host, 10);
  KissSendAcks(st->host, 1);
  EXPECT_EQ(fp.kissServer.Take(10), c.to10);
  EXPECT_EQ(fp.kissServer.Take(11), c.to11);
  KissSendAcks(st->host, 1);  // once only
  if (c.frameLeft) {
    EXPECT_TRUE(fp.kissServer.Take(10).empty());
    EXPECT_TRUE(fp.kissServer.Take(11).empty());
    // The list must be empty even when the sender has gone, or the entry would stay there with
    // nobody to receive it.
    EXPECT_TRUE(st->kiss.KissAckReady[1].empty());
  }
}

// In TwoHosts, client 10 has sent identifiers 01 02 and C0 04. They come back in one run in which
// the middle FEND closes the first message and opens the second, and the C0 is escaped again as DB
// DC.
INSTANTIATE_TEST_SUITE_P(
    Kiss, KissAckTest,
    ::testing::Values(
        AckCase{"OneFrame", {{10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0}})}}, true, false,
                {0xC0, 0x0C, 0x01, 0x02, 0xC0}, {}},
        // Two from one host share their FENDs; each host hears only its own.
        AckCase{"TwoHosts",
                {{10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0}})},
                 {11, Cat({{0xC0, 0x0C, 0x05, 0x06}, NoFcs(kB), {0xC0}})},
                 {10, Cat({{0xC0, 0x0C, 0xDB, 0xDC, 0x04}, NoFcs(kB), {0xC0}})}},
                true,
                false,
                {0xC0, 0x0C, 0x01, 0x02, 0xC0, 0x0C, 0xDB, 0xDC, 0x04, 0xC0},
                {0xC0, 0x0C, 0x05, 0x06, 0xC0}},
        // Plain data frames never come back.
        AckCase{"PlainData", {{10, Cat({{0xC0, 0x00}, NoFcs(kA), {0xC0}})}}, true, false, {}, {}},
        // The output could not open: the frame still waits, so does its ack.
        AckCase{"FrameStillWaits", {{10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0}})}},
                false, false, {}, {}},
        AckCase{"SenderGone", {{10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0}})}}, true,
                true, {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KissTest, BufferLimitClosesTheConnectionAbove65535Bytes) {
  // Exactly at the limit, with no FEND to complete a frame: 65535 bytes may wait.
  Send(10, Bytes(65535, 0x41));
  EXPECT_TRUE(fp.kissServer.disconnected.empty());
  Send(11, Cat({{0x00}, Bytes(65534, 0x41)}));
  // Client 11 already holds 1 + 65534 = 65535 bytes, so this single byte makes 65536 and closes
  // the connection.
  Send(11, {0x41});
  ASSERT_EQ(fp.kissServer.disconnected, std::vector<int>{11});
  // The other client's buffer is still whole: its frame completes.
  Send(10, {0xC0});
  // The high nibble of 0x41 is 4, a port with no channel, so the completed frame leaves the queue
  // empty.
  EXPECT_TRUE(Queue(1).empty()) << "command 0x41 names no channel";
}

TEST_F(KissTest, LimitCountsOnlyWhatFollowsTheLastFend) {
  // 70103 bytes arrive in one read, but only the 100 after the last FEND remain waiting, so the
  // connection stays open.
  Bytes big = Cat({{0xC0, 0x00}, Bytes(70000, 0x41), {0xC0}, Bytes(100, 0x41)});
  Send(10, big);
  EXPECT_TRUE(fp.kissServer.disconnected.empty());
  // No receiver keeps a frame that long: it never goes on the air.
  EXPECT_TRUE(Queue(1).empty());
  // The 70000 in the notice leaves out the command byte. Unlike most dropped input, this is told
  // to the user.
  EXPECT_EQ(fp.ui.notices, std::vector<std::string>{
                               "KISS client 10 sent a frame of 70000 bytes, longer than the 4095 a "
                               "receiver keeps; dropped"});
}

TEST_F(KissTest, BytesFromUnknownHandleAreDropped) {
  // Handle 99 never connected, so there is no buffer to collect its bytes in.
  Send(99, Cat({{0xC0, 0x00}, NoFcs(kA), {0xC0}}));
  EXPECT_TRUE(Queue(1).empty());
}

TEST_F(KissTest, DisconnectedClientIsForgotten) {
  KissClientDisconnect(st->host, 10);
  KissSendToAll(st->host, 1, kA);
  EXPECT_TRUE(fp.kissServer.sent[10].empty());
  EXPECT_FALSE(fp.kissServer.sent[11].empty());
}

// ---- encoding and copies ----

TEST(KissEncode, EscapesFescBeforeFend) {
  // Were FEND escaped first, the DB it brings in would be escaped again and C0 would end up as DB
  // DD DC. In the right order 41 C0 DB 42 becomes 41 DB DC DB DD 42, behind command byte 0x10 for
  // channel 2 and without the FCS.
  const Frame f = WithFcs({0x41, 0xC0, 0xDB, 0x42});
  EXPECT_EQ(KissEncodeFrame(2, f), (Bytes{0xC0, 0x10, 0x41, 0xDB, 0xDC, 0xDB, 0xDD, 0x42, 0xC0}));
  // Two bytes are no more than an FCS, so no content is left to encode.
  EXPECT_TRUE(KissEncodeFrame(1, Bytes{0x01, 0x02}).empty());
}

TEST_F(KissTest, SendToAllReachesEveryClientAndRoundTrips) {
  // The information field holds both bytes that need escaping and a zero, which must not end the
  // data early.
  const Frame f = BuildFrame(Bytes{0xC0, 0xDB, 0x00}, "CQ-0,N0CALL-0", 0xF0, 0, 0, kClassU,
                             kTypeUI, 0, 1);
  KissSendToAll(st->host, 1, f);
  const Bytes sent = fp.kissServer.Take(10);
  EXPECT_EQ(sent, KissEncodeFrame(1, f));
  EXPECT_EQ(fp.kissServer.Take(11), sent);
  // What a host sends back the same way is queued unescaped.
  Send(10, sent);
  ASSERT_EQ(Queue(1).size(), 1u);
  // The copy went out without an FCS, so equality also shows that the same FCS was worked out
  // again on the way in.
  EXPECT_EQ(Queue(1).front(), f);
}

TEST_F(KissTest, ShortFrameSendsNothing) {
  KissSendToAll(st->host, 1, Bytes{0x01, 0x02});
  EXPECT_TRUE(fp.kissServer.sent[10].empty());
}

TEST_F(KissTest, AFrameCutOffIsNeverAcknowledged) {
  Send(10, Cat({{0xC0, 0x0C, 0x01, 0x02}, NoFcs(kA), {0xC0, 0xC0, 0x0C, 0x03, 0x04}, NoFcs(kB), {0xC0}}));
  KissHandOverAtGrant(st->host, 1);
  st->l2.TxQueue[1].clear();
  // Reported before the identifiers go out: the queue is empty by now, so without this call kA
  // would count as sent. The entry is found by its frame, and 03 04, which belongs to kB, must
  // still come back.
  KissFrameNotSent(st->host, 1, kA);
  KissSendAcks(st->host, 1);
  EXPECT_EQ(fp.kissServer.Take(10), (Bytes{0xC0, 0x0C, 0x03, 0x04, 0xC0}));
}

TEST_F(KissTest, AcksOnChannelBShareTheirFends) {
  // Filled by hand with nothing in the transmit queue, so both frames count as sent. The command
  // byte becomes 0x1C, port 1 with the acknowledge command.
  st->kiss.KissAckReady[2] = {KissAck{11, {0x01, 0x02}, kA}, KissAck{11, {0xC0, 0x04}, kB}};
  KissSendAcks(st->host, 2);
  EXPECT_EQ(fp.kissServer.Take(11),
            (Bytes{0xC0, 0x1C, 0x01, 0x02, 0xC0, 0x1C, 0xDB, 0xDC, 0x04, 0xC0}));
  EXPECT_TRUE(fp.kissServer.Take(10).empty());
  EXPECT_TRUE(st->kiss.KissAckReady[2].empty());
}

TEST_F(KissTest, AcksAreEmptiedWithoutClients) {
  KissClientDisconnect(st->host, 10);
  KissClientDisconnect(st->host, 11);
  st->kiss.KissAckReady[1] = {KissAck{10, {1, 2}, kA}};
  KissSendAcks(st->host, 1);
  // With no client left the entries are discarded and not kept, so the list cannot grow while
  // nobody is connected.
  EXPECT_TRUE(st->kiss.KissAckReady[1].empty());
}

TEST_F(KissTest, HandOverAtGrant) {
  // Off (the default), no host hears another host's frames; on, KISS hosts get
  // the link layer's and AGWPE hosts' frames and AGWPE raw clients the KISS
  // hosts' frames. KISS hosts never get their own frames back.
  for (const bool share : {false, true}) {
    SCOPED_TRACE(share ? "ShareHostFrames=1" : "ShareHostFrames=0");
    // Starts each round with a new station, so queues and clients of the first round do not affect
    // the second.
    SetUp();
    st->settings.ShareHostFrames = share;
    const Frame linkFrame = Ui("from the link layer");
    // Already in the transmit queue before the grant, so it must stay ahead of the hosts' frames.
    st->l2.TxQueue[1].push_back(linkFrame);
    Send(10, Cat({{0xC0, 0x0C, 0x07, 0x08}, NoFcs(kA), {0xC0, 0xC0, 0x00}, NoFcs(kB), {0xC0}}));
    AgwClientConnect(st->host, 5);
    // A bare 36-byte AGWPE header with the kind in byte 4; 'k' asks for raw frames and the zero
    // length says that no data follows.
    const Bytes k{0, 0, 0, 0, 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                  0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    AgwClientRead(st->host, 5, k.data(), k.size());

    KissHandOverAtGrant(st->host, 1);

    // Even when sharing, the KISS hosts get the link layer's frame alone and not kA or kB, which
    // came from one of them.
    const Bytes copy = share ? KissEncodeFrame(1, linkFrame) : Bytes{};
    EXPECT_EQ(fp.kissServer.Take(10), copy);
    EXPECT_EQ(fp.kissServer.Take(11), copy);
    EXPECT_EQ(std::vector<Frame>(st->l2.TxQueue[1].begin(), st->l2.TxQueue[1].end()),
              (std::vector<Frame>{linkFrame, kA, kB}));
    EXPECT_TRUE(Queue(1).empty());
    EXPECT_TRUE(st->kiss.KissAckPending[1].empty());
    // Only kA was sent with an identifier, so the plain frame kB adds nothing to the list.
    EXPECT_EQ(Ids(st->kiss.KissAckReady[1]), (std::deque<KissAckId>{{0x07, 0x08}}));
    // AGWPE raw copies of the two host frames.
    const Bytes raw = fp.agwServer.Take(5);
    std::size_t count = 0;
    // Steps from message to message: a 36-byte header, then as many data bytes as its length field
    // at offset 28 says, low byte first. Two length bytes are enough for frames this short, and
    // the loop condition keeps the header reads within the buffer.
    for (std::size_t at = 0; at + 36 <= raw.size(); at += 36 + raw[at + 28] + 256u * raw[at + 29]) {
      EXPECT_EQ(raw[at + 4], 'K');
      ++count;
    }
    EXPECT_EQ(count, share ? 2u : 0u);
  }
}

TEST_F(KissTest, HandOverWithoutAgwServerMakesNoRawCopies) {
  st->settings.ShareHostFrames = true;
  st->settings.AgwServer = false;
  AgwClientConnect(st->host, 5);
  const Bytes k{0, 0, 0, 0, 'k', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  AgwClientRead(st->host, 5, k.data(), k.size());
  Send(10, Cat({{0xC0, 0x00}, NoFcs(kA), {0xC0}}));
  KissHandOverAtGrant(st->host, 1);
  // The frame still goes to the transmitter; only the copy to the subscribed AGWPE client is left
  // out.
  EXPECT_EQ(st->l2.TxQueue[1], std::deque<Frame>{kA});
  EXPECT_TRUE(fp.agwServer.Take(5).empty());

  // With the AGWPE server on, the copy is the exact raw message.
  st->settings.AgwServer = true;
  Send(10, Cat({{0xC0, 0x00}, NoFcs(kB), {0xC0}}));
  KissHandOverAtGrant(st->host, 1);
  // The data of a raw message is one zero byte followed by the frame without its FCS.
  Bytes data{0};
  data.insert(data.end(), kB.begin(), kB.end() - 2);
  EXPECT_EQ(fp.agwServer.Take(5), AgwBuildFrame(0, 'K', 0, "", "", data));
}

TEST_F(KissTest, HandOverDoesNothingWithTheKissServerOff) {
  st->l2.TxQueue[1].push_back(kB);
  Send(10, Cat({{0xC0, 0x0C, 0x07, 0x08}, NoFcs(kA), {0xC0}}));
  // Switched off only after the frame was read, so there is something queued that the grant must
  // leave alone, along with its pending identifier.
  st->settings.KissServer = false;
  KissHandOverAtGrant(st->host, 1);
  EXPECT_EQ(st->l2.TxQueue[1], std::deque<Frame>{kB});
  EXPECT_EQ(Queue(1).size(), 1u);
  EXPECT_EQ(st->kiss.KissAckPending[1].size(), 1u);
  EXPECT_TRUE(st->kiss.KissAckReady[1].empty());
  EXPECT_TRUE(fp.kissServer.Take(10).empty());
}

TEST_F(KissTest, HandOverTouchesOnlyItsChannel) {
  st->settings.DualChan = true;
  // One read carries a frame for each channel: 0x1C puts kA on channel 2 and 0x0C puts kB on
  // channel 1.
  Send(10, Cat({{0xC0, 0x1C, 0x01, 0x02}, NoFcs(kA), {0xC0, 0xC0, 0x0C, 0x03, 0x04}, NoFcs(kB),
                {0xC0}}));
  KissHandOverAtGrant(st->host, 2);
  EXPECT_EQ(st->l2.TxQueue[2], std::deque<Frame>{kA});
  EXPECT_TRUE(st->l2.TxQueue[1].empty());
  EXPECT_EQ(Queue(1), std::deque<Frame>{kB});
  EXPECT_EQ(Ids(st->kiss.KissAckReady[2]), (std::deque<KissAckId>{{0x01, 0x02}}));
  // The identifier for channel 1 must still be pending, since its frame has not been handed over.
  EXPECT_EQ(Ids(st->kiss.KissAckPending[1]), (std::deque<KissAckId>{{0x03, 0x04}}));
  EXPECT_TRUE(st->kiss.KissAckReady[1].empty());
}

}  // namespace
}  // namespace tw
