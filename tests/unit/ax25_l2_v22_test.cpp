// Link layer, version 2.2: SABME and its fall-backs, modulo-128 windows with
// wrap-around, the acknowledgement timer in each state.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "agw_wire.h"
#include "ax25/ax25_l2.h"
#include "ax25/monitor.h"
#include "link_harness.h"
#include "station/station.h"
#include "station/tx_cycle.h"

namespace tw {
namespace {

using test::AgwMessage;
using test::ParseAgwMessages;

constexpr const char* kLocal = "N0LOC-0";
constexpr const char* kRemote = "K1REM-1";
constexpr const char* kToUs = "N0LOC-0,K1REM-1";
constexpr const char* kToThem = "K1REM-1,N0LOC-0";
constexpr int kHost = 5;

Bytes Info(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compact text of one of our frames, read in the record's modulo.
std::string Describe(const TAX25Port& r, const Frame& f) {
  const DecodedFrame d = DecodeLinkFrame(r, f);
  std::string kind;
  if (d.FrameClass == kClassI) {
    kind = "I" + std::to_string(d.NS) + " nr" + std::to_string(d.NR);
  } else if (d.FrameClass == kClassS) {
    const char* name = d.FrameType == kTypeRR    ? "RR"
                       : d.FrameType == kTypeRNR ? "RNR"
                       : d.FrameType == kTypeREJ ? "REJ"
                                                 : "SREJ";
    kind = std::string(name) + " nr" + std::to_string(d.NR);
  } else {
    switch (d.FrameType) {
      case kTypeSABM: kind = "SABM"; break;
      case kTypeSABME: kind = "SABME"; break;
      case kTypeUA: kind = "UA"; break;
      case kTypeDM: kind = "DM"; break;
      case kTypeDISC: kind = "DISC"; break;
      case kTypeFRMR: kind = "FRMR"; break;
      case kTypeXID: kind = "XID"; break;
      default: kind = "U?"; break;
    }
  }
  return kind + (d.PF ? " pf" : "") + (d.Command ? " cmd" : " res");
}

// Frames from the remote station in modulo-128 form.
Frame I128(std::uint8_t ns, std::uint8_t nr, const std::string& info, int p = 0) {
  return BuildExtendedFrame(Info(info), kToUs, LinkPid, nr, ns, kClassI, kTypeI, p, 1);
}
Frame S128(std::uint8_t type, std::uint8_t nr, int pf, int command) {
  return BuildExtendedFrame(ByteView{}, kToUs, LinkPid, nr, 0, kClassS, type, pf, command);
}
Frame U(std::uint8_t type, int pf, int command, ByteView info = {}) {
  return BuildFrame(info, kToUs, LinkPid, 0, 0, kClassU, type, pf, command);
}

class Link22Test : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeStation(fp.Wire());
    // The cases count their ticks against a T1 of 5 s.
    st->settings.FrackTime = AllChannels<std::uint16_t>(5);
    LinkLayerInit(st->link);
    AgwInit(st->host);
    AgwClientConnect(st->host, kHost);
    ASSERT_TRUE(RegisterCallsign(st->link, kLocal, kHost));
  }

  TAX25Port& L() { return LinkRecord(st->link, 1, 0); }
  std::vector<std::string> Pending() {
    std::vector<std::string> out;
    for (const Frame& f : L().PendingFrames) out.push_back(Describe(L(), f));
    return out;
  }
  void ClearPending() { L().PendingFrames.clear(); }
  std::vector<AgwMessage> Host() { return ParseAgwMessages(fp.agwServer.Take(kHost)); }
  void Receive(const Frame& f) { DispatchReceivedFrame(st->link, 1, f, ""); }

  // Our host calls the remote station, as the AGWPE server does for "C".
  void Call() {
    L().LocalCall = kLocal;
    L().RemoteCall = kRemote;
    L().Owner = kHost;
    L().Direction = "Outgoing";
    LinkConnect(st->link, 1, 0, kToThem);
  }
  // A version 2.2 link that the remote station opened.
  void Accept() {
    Receive(U(kTypeSABME, 1, 1));
    ASSERT_EQ(L().State, kLink);
    ASSERT_EQ(L().Modulo, 128);
    ClearPending();
    Host();
  }
  void HostSends(int count) {
    for (int i = 0; i < count; ++i) L().SendQueue.push_back(Info(std::to_string(i)));
    ContinueSending(st->link, 1, 0, kToThem, L().VS);
  }
  // Ticks until the link queues something (at most `limit` ticks).
  std::vector<std::string> TickUntilFrame(int limit) {
    for (int t = 0; t < limit; ++t) {
      LinkTimerTick(st->link);
      if (!L().PendingFrames.empty()) {
        auto out = Pending();
        ClearPending();
        return out;
      }
    }
    return {};
  }

  test::FakePlatform fp;
  std::unique_ptr<Station> st;
};

// ---------------------------------------------------------------- set-up

struct SetUpCase {
  const char* name;
  std::vector<Frame> answers;           // received after our first SABME
  std::vector<std::string> queued;      // what the answers made us send
  std::uint8_t state;
  std::uint8_t modulo;
  int connectNotices;
  int disconnectNotices;
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

class SetUpTest : public Link22Test, public ::testing::WithParamInterface<SetUpCase> {};

TEST_P(SetUpTest, OurSabmeAndItsAnswers) {
  const SetUpCase& c = GetParam();
  Call();
  ASSERT_EQ(Pending(), (std::vector<std::string>{"SABME pf cmd"}));
  ASSERT_EQ(L().State, kTryLink);
  ClearPending();
  for (const Frame& f : c.answers) Receive(f);
  EXPECT_EQ(Pending(), c.queued);
  EXPECT_EQ(L().State, c.state);
  EXPECT_EQ(L().Modulo, c.modulo);
  int connects = 0, disconnects = 0;
  for (const AgwMessage& m : Host()) {
    connects += m.kind == 'C';
    disconnects += m.kind == 'd';
  }
  EXPECT_EQ(connects, c.connectNotices);
  EXPECT_EQ(disconnects, c.disconnectNotices);
}

const std::uint8_t kFrmrInfo[] = {0x7F, 0x00, 0x01};

INSTANTIATE_TEST_SUITE_P(
    Link22, SetUpTest,
    ::testing::Values(
        // Up at version 2.2, our XID offers the parameters.
        SetUpCase{"UA", {U(kTypeUA, 1, 0)}, {"XID pf cmd"}, kLink, 128, 1, 0},
        // A station that refuses version 2.2 gets SABM at once, and the link
        // comes up at version 2.0 without the host hearing of the refusal.
        SetUpCase{"DMFallsBack", {U(kTypeDM, 1, 0)}, {"SABM pf cmd"}, kTryLink, 8, 0, 0},
        SetUpCase{"DMThenUA", {U(kTypeDM, 1, 0), U(kTypeUA, 1, 0)}, {"SABM pf cmd"}, kLink, 8, 1, 0},
        SetUpCase{"FRMRFallsBack",
                  {U(kTypeFRMR, 1, 0, ByteView(kFrmrInfo, sizeof kFrmrInfo))},
                  {"SABM pf cmd"}, kTryLink, 8, 0, 0},
        // A DM to our SABM after the fall-back refuses the link itself.
        SetUpCase{"DMAfterFallBackEnds", {U(kTypeDM, 1, 0), U(kTypeDM, 1, 0)}, {"SABM pf cmd"},
                  kNoLink, 8, 0, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link22Test, UnansweredSabmeFallsBackToSabmAfterItsRetries) {
  st->settings.SabmeRetries[1] = 3;
  st->settings.Retries[1] = 4;
  Call();
  ClearPending();
  std::vector<std::string> sent = {"SABME pf cmd"};
  for (int i = 0; i < 6; ++i) {
    const auto out = TickUntilFrame(200);
    ASSERT_EQ(out.size(), 1u);
    sent.push_back(out[0]);
  }
  // Three SABMEs, then SABM with the full retries (four in all).
  EXPECT_EQ(sent, (std::vector<std::string>{"SABME pf cmd", "SABME pf cmd", "SABME pf cmd",
                                            "SABM pf cmd", "SABM pf cmd", "SABM pf cmd",
                                            "SABM pf cmd"}));
  EXPECT_EQ(L().State, kTryLink);
  EXPECT_EQ(TickUntilFrame(200), (std::vector<std::string>{"DISC pf cmd"}));
  EXPECT_EQ(L().State, kNoLink);
}

TEST_F(Link22Test, Version20ChannelCallsWithSabm) {
  st->settings.MaxVersion[1] = "2.0";
  Call();
  EXPECT_EQ(Pending(), (std::vector<std::string>{"SABM pf cmd"}));
  EXPECT_EQ(L().Modulo, 8);
}

TEST_F(Link22Test, IncomingSabmeIsAcceptedWithUA) {
  Receive(U(kTypeSABME, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res"}));
  EXPECT_EQ(L().State, kLink);
  EXPECT_EQ(L().Modulo, 128);
  EXPECT_EQ(L().RemoteCall, kRemote);
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'C');
  // A SABM on the same link before any traffic makes it a version 2.0 link.
  ClearPending();
  Receive(U(kTypeSABM, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res"}));
  EXPECT_EQ(L().Modulo, 8);
}

TEST_F(Link22Test, IncomingSabmeOnAVersion20ChannelGetsFrmr) {
  st->settings.MaxVersion[1] = "2.0";
  Receive(U(kTypeSABME, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"FRMR pf res"}));
  EXPECT_EQ(L().State, kNoLink);
}

// ---------------------------------------------------------------- modulo 128

TEST_F(Link22Test, ControlFieldsHaveTwoBytes) {
  Accept();
  HostSends(1);
  ASSERT_EQ(L().PendingFrames.size(), 1u);
  // I frame N(S) 0, N(R) 0, P: control bytes 0x00 0x01, then the PID.
  const Frame& f = L().PendingFrames[0];
  EXPECT_EQ(f[14], 0x00);
  EXPECT_EQ(f[15], 0x01);
  EXPECT_EQ(f[16], LinkPid);
  ClearPending();
  Receive(I128(0, 1, "abc", 1));
  ASSERT_EQ(L().PendingFrames.size(), 1u);
  // RR response N(R) 1, F: 0x01 0x03.
  EXPECT_EQ(L().PendingFrames[0][14], 0x01);
  EXPECT_EQ(L().PendingFrames[0][15], 0x03);
  EXPECT_EQ(L().SentPackets, 1);
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].data, Info("abc"));
}

TEST_F(Link22Test, Window127WrapsAround) {
  st->settings.Maxframe128[1] = 127;
  Accept();
  HostSends(200);
  auto sent = Pending();
  ASSERT_EQ(sent.size(), 127u);
  EXPECT_EQ(sent.front(), "I0 nr0 cmd");
  EXPECT_EQ(sent.back(), "I126 nr0 pf cmd");
  EXPECT_EQ(L().VS, 127);
  ClearPending();
  Receive(S128(kTypeRR, 127, 1, 0));
  sent = Pending();
  ASSERT_EQ(sent.size(), 73u);
  EXPECT_EQ(sent[0], "I127 nr0 cmd");
  EXPECT_EQ(sent[1], "I0 nr0 cmd");
  EXPECT_EQ(sent.back(), "I71 nr0 pf cmd");
  EXPECT_EQ(L().SentPackets, 127);
  // A REJ across the wrap sends the outstanding frames from there.
  ClearPending();
  Receive(S128(kTypeREJ, 1, 0, 0));  // 127 and 0 acknowledged
  sent = Pending();
  ASSERT_EQ(sent.size(), 71u);
  EXPECT_EQ(sent[0], "I1 nr0 cmd");
  EXPECT_EQ(sent.back(), "I71 nr0 pf cmd");
  EXPECT_EQ(L().SentPackets, 129);
}

TEST_F(Link22Test, ReceivedSequenceWrapsAround) {
  Accept();
  std::string expected;
  for (int i = 0; i < 130; ++i) {
    const std::string info = "d" + std::to_string(i);
    expected += info;
    Receive(I128(static_cast<std::uint8_t>(i % 128), 0, info));
  }
  EXPECT_EQ(L().VR, 2);
  EXPECT_EQ(L().RcvdPackets, 130);
  std::string got;
  for (const AgwMessage& m : Host()) got += std::string(m.data.begin(), m.data.end());
  EXPECT_EQ(got, expected);
}

// ---------------------------------------------------------------- selective reject

struct SrejCase {
  const char* name;
  bool srej;                      // the SREJ setting
  std::vector<Frame> received;    // I frames from the remote station, in order
  std::vector<std::string> sent;  // our answers, after pruning
  std::string delivered;          // what reached the host, in order
  std::uint8_t vr;
};

void PrintTo(const SrejCase& c, std::ostream* os) { *os << c.name; }

class SrejTest : public Link22Test, public ::testing::WithParamInterface<SrejCase> {};

TEST_P(SrejTest, HoldsOutOfOrderFramesAndAsksForTheMissing) {
  const SrejCase& c = GetParam();
  st->settings.SREJ[1] = c.srej;
  Accept();
  ASSERT_EQ(L().Srej, c.srej);
  for (const Frame& f : c.received) Receive(f);
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), c.sent);
  std::string got;
  for (const AgwMessage& m : Host()) got += std::string(m.data.begin(), m.data.end());
  EXPECT_EQ(got, c.delivered);
  EXPECT_EQ(L().VR, c.vr);
}

INSTANTIATE_TEST_SUITE_P(
    Link22, SrejTest,
    ::testing::Values(
        SrejCase{"OneGap", true, {I128(0, 0, "a"), I128(2, 0, "c"), I128(3, 0, "d", 1)},
                 {"RR nr1 res", "SREJ nr1 res", "SREJ nr1 pf res"}, "a", 1},
        SrejCase{"OneGapFilled",
                 true,
                 {I128(0, 0, "a"), I128(2, 0, "c"), I128(3, 0, "d"), I128(1, 0, "b")},
                 {"RR nr4 res"},
                 "abcd",
                 4},
        // Each missing frame asked for once, never with REJ.
        SrejCase{"SeveralGaps",
                 true,
                 {I128(1, 0, "b"), I128(3, 0, "d"), I128(4, 0, "e"), I128(6, 0, "g")},
                 {"SREJ nr0 res", "SREJ nr2 res", "SREJ nr5 res"},
                 "",
                 0},
        SrejCase{"SeveralGapsFilledOneByOne",
                 true,
                 {I128(1, 0, "b"), I128(3, 0, "d"), I128(2, 0, "c"), I128(0, 0, "a")},
                 {"RR nr4 res"},
                 "abcd",
                 4},
        // A repeat of a frame already taken is acknowledged, not held.
        SrejCase{"RepeatOfTakenFrame", true, {I128(0, 0, "a"), I128(0, 0, "a", 1)},
                 {"RR nr1 pf res"}, "a", 1},
        SrejCase{"Wraps",
                 true,
                 {I128(127, 0, "x")},  // VR 0: far behind, a repeat
                 {"RR nr0 res"},
                 "",
                 0},
        // Without SREJ a modulo-128 link rejects as version 2.0 does.
        SrejCase{"RejWithoutSrej", false, {I128(0, 0, "a"), I128(2, 0, "c")},
                 {"REJ nr1 res"}, "a", 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Link22Test, PollWhileFramesAreMissingAsksForThemAgain) {
  Accept();
  Receive(I128(1, 0, "b"));
  Receive(I128(3, 0, "d"));
  ClearPending();
  Receive(S128(kTypeRR, 0, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"SREJ nr0 pf res", "SREJ nr2 res"}));
}

TEST_F(Link22Test, SrejResendsOnlyTheFrameAskedFor) {
  Accept();
  HostSends(5);
  ClearPending();
  Receive(S128(kTypeSREJ, 1, 0, 0));
  Receive(S128(kTypeSREJ, 3, 0, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I1 nr0 pf cmd", "I3 nr0 pf cmd"}));
  EXPECT_EQ(L().SentPackets, 0);  // F = 0: nothing acknowledged
  EXPECT_EQ(L().State, kWaitAck);
  ClearPending();
  // With F, the frames before N(R) are acknowledged.
  Receive(S128(kTypeSREJ, 4, 1, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I4 nr0 pf cmd"}));
  EXPECT_EQ(L().SentPackets, 4);
  ClearPending();
  Receive(S128(kTypeRR, 5, 0, 0));
  EXPECT_EQ(L().SentPackets, 5);
  EXPECT_EQ(L().State, kLink);
}

// A poll answered with SREJ F: acknowledged up to N(R), that frame again, and
// the link back from "Chk link" to waiting for the acknowledgement.
TEST_F(Link22Test, SrejAnsweringOurPollResumes) {
  Accept();
  HostSends(3);
  LinkPoll(st->link, 1, 0, kToThem);
  ASSERT_EQ(L().State, kChkLink);
  ClearPending();
  Receive(S128(kTypeSREJ, 2, 1, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I2 nr0 pf cmd"}));
  EXPECT_EQ(L().SentPackets, 2);
  EXPECT_EQ(L().State, kWaitAck);
}

// ---------------------------------------------------------------- XID

Frame XidFrame(const XidParameters& p, int pf, int command) {
  const Bytes info = EncodeXid(p);
  return BuildFrame(info, kToUs, 0, 0, 0, kClassU, kTypeXID, pf, command);
}

XidParameters Offer(bool srej, std::uint8_t window, std::uint32_t t1Ms, std::uint8_t n2) {
  XidParameters p;
  p.hasFunctions = p.hasN1 = p.hasWindow = p.hasT1 = p.hasN2 = true;
  p.srej = srej;
  p.mod128 = true;
  p.n1Bits = 128 * 8;
  p.window = window;
  p.t1Ms = t1Ms;
  p.n2 = n2;
  return p;
}

XidParameters Answer(const Frame& f) {
  const DecodedFrame d = DecodeFrame(f);
  XidParameters p;
  EXPECT_TRUE(ParseXid(d.Info, p));
  return p;
}

// The remote station's XID after our UA: answered, the link stays up, the
// lesser function and the greater timer and retries win.
TEST_F(Link22Test, XidAfterUAIsAnsweredAndKeepsTheLink) {
  st->settings.FrackTime[1] = 5;
  st->settings.Retries[1] = 15;
  Accept();
  ASSERT_TRUE(L().Srej);
  Receive(XidFrame(Offer(false, 4, 8000, 3), 1, 1));
  ASSERT_EQ(Pending(), (std::vector<std::string>{"XID pf res"}));
  EXPECT_EQ(L().State, kLink);
  const XidParameters p = Answer(L().PendingFrames[0]);
  EXPECT_FALSE(p.srej);  // they only reject: so do we
  EXPECT_TRUE(p.mod128);
  EXPECT_EQ(p.t1Ms, 8000u);  // theirs is longer
  EXPECT_EQ(p.n2, 15);       // ours is more
  EXPECT_EQ(p.window, 63);
  EXPECT_FALSE(L().Srej);
  EXPECT_EQ(L().PeerWindow, 4);
  EXPECT_EQ(L().PeerN1, 128);
  EXPECT_TRUE(Host().empty());
  // Their receive window bounds ours.
  ClearPending();
  HostSends(10);
  EXPECT_EQ(L().Window.size(), 4u);
  // The longer T1 holds: no poll before 8 s.
  ClearPending();
  int ticks = 0;
  while (L().PendingFrames.empty() && ticks < 200) {
    LinkTimerTick(st->link);
    ++ticks;
  }
  EXPECT_EQ(ticks, 80);
}

TEST_F(Link22Test, XidResponseToOursSettlesTheParameters) {
  Call();
  Receive(U(kTypeUA, 1, 0));
  ClearPending();
  Receive(XidFrame(Offer(true, 10, 1000, 20), 1, 0));
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(L().State, kLink);
  EXPECT_TRUE(L().Srej);
  EXPECT_EQ(L().PeerWindow, 10);
  EXPECT_EQ(L().T1Ms, 5000u);  // ours is longer
  EXPECT_EQ(L().N2, 20);
}

// A version 2.0 station refuses our XID with FRMR: the link stays, without SREJ.
TEST_F(Link22Test, FrmrToOurXidKeepsTheLink) {
  Call();
  Receive(U(kTypeUA, 1, 0));
  ClearPending();
  // The rejected control field (XID with P) leads the information field.
  const std::uint8_t state[] = {0x00, 0x01};
  Receive(BuildFrame(ByteView(state, sizeof state), kToUs, 0xBF, 0, 0, kClassU, kTypeFRMR, 1, 0));
  EXPECT_TRUE(Pending().empty());
  EXPECT_EQ(L().State, kLink);
  EXPECT_FALSE(L().Srej);
}

TEST_F(Link22Test, XidBeforeAnyLinkIsAnsweredWithTheChannelsOffer) {
  Receive(XidFrame(Offer(true, 7, 3000, 10), 1, 1));
  ASSERT_EQ(Pending(), (std::vector<std::string>{"XID pf res"}));
  const XidParameters p = Answer(L().PendingFrames[0]);
  EXPECT_TRUE(p.srej);
  EXPECT_TRUE(p.mod128);
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_EQ(L().PeerWindow, 0);  // record 0 keeps nothing of it
  // A version 2.0 channel refuses it.
  st->settings.MaxVersion[1] = "2.0";
  ClearPending();
  Receive(XidFrame(Offer(true, 7, 3000, 10), 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"FRMR pf res"}));
}

// ---------------------------------------------------------------- T1 in each state

struct TimeoutCase {
  const char* name;
  std::uint8_t state;
  bool outstanding;  // one short I frame waits for its acknowledgement
  std::vector<std::string> poll;
  std::uint8_t after;
};

void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

class TimeoutTest : public Link22Test, public ::testing::WithParamInterface<TimeoutCase> {};

TEST_P(TimeoutTest, AcknowledgementTimeOut) {
  const TimeoutCase& c = GetParam();
  st->settings.IPOLL[1] = 0;  // polls are RR commands
  if (c.state == kTryLink) {
    Call();
  } else {
    Accept();
    if (c.outstanding) HostSends(1);
    L().State = c.state;
  }
  ClearPending();
  EXPECT_EQ(TickUntilFrame(60), c.poll);
  EXPECT_EQ(L().State, c.after);
}

// T1 stands still while another station holds the channel: no poll while
// the peer's long transmission (here 20 s) goes on, the rest of T1 after it.
TEST_F(Link22Test, AcknowledgementTimerWaitsWhileTheChannelIsBusy) {
  st->settings.IPOLL[1] = 0;
  Accept();
  HostSends(1);
  L().State = kWaitAck;
  ClearPending();
  for (int t = 0; t < 20; ++t) LinkTimerTick(st->link);  // 2 s of T1's 5 s
  st->link.access.DcdBusy[1] = true;
  EXPECT_EQ(TickUntilFrame(200), std::vector<std::string>{});
  st->link.access.DcdBusy[1] = false;
  for (int t = 0; t < 29; ++t) LinkTimerTick(st->link);
  EXPECT_TRUE(L().PendingFrames.empty());
  EXPECT_EQ(TickUntilFrame(2), std::vector<std::string>{"RR nr0 pf cmd"});
}

INSTANTIATE_TEST_SUITE_P(
    Link22, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"TryLink", kTryLink, false, {"SABME pf cmd"}, kTryLink},
        TimeoutCase{"WaitAck", kWaitAck, true, {"RR nr0 pf cmd"}, kChkLink},
        TimeoutCase{"ChkLink", kChkLink, true, {"RR nr0 pf cmd"}, kChkLink},
        // A link with nothing outstanding waits for the idle time, not T1.
        TimeoutCase{"Link", kLink, false, {}, kLink}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- monitor

// The station's monitor and the AGWPE monitor copies read the frames of a
// modulo-128 link with both control bytes, in and out; other stations' frames
// stay read at modulo 8.
class Monitor22Test : public Link22Test {
 protected:
  void SetUp() override {
    Link22Test::SetUp();
    st->settings.AgwServer = true;
    const Bytes monitorOn = test::AgwRequest(0, 'm', 0, "", "", {});
    AgwClientRead(st->host, kHost, monitorOn.data(), monitorOn.size());
    Accept();
  }
  // The monitor copies the host got since the last call, as texts.
  std::vector<std::string> Copies() {
    std::vector<std::string> out;
    for (const AgwMessage& m : Host())
      if (m.kind == 'I' || m.kind == 'S' || m.kind == 'T' || m.kind == 'U')
        out.push_back(std::string(1, m.kind) + std::string(m.data.begin(), m.data.end()));
    return out;
  }
  std::string LastMonitorEntry() {
    return fp.ui.monitor.empty() ? std::string() : fp.ui.monitor.back().text;
  }
  // Hands one frame to the modulator as the transmit cycle does.
  void Transmit(const Frame& f) {
    st->l2.TxQueue[1].push_back(f);
    Frame out;
    ASSERT_TRUE(NextTxFrame(*st, 1, out));
    ASSERT_EQ(out, f);
  }
};

TEST_F(Monitor22Test, ReceivedFramesOfTheLink) {
  Receive(I128(0, 0, "hi", 1));
  EXPECT_EQ(LastMonitorEntry(),
            "1:Fm K1REM-1 To N0LOC <I C P R0 S0 Pid=F0 Len=2> [12:00:00R]\r\nhi");
  std::vector<std::string> copies = Copies();
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(
      copies[0],
      std::string("I 1:Fm K1REM-1 To N0LOC <I P R0 S0 pid=F0 Len=2 >[12:00:00]\rhi\r\r") + '\0');

  Receive(S128(kTypeRR, 0, 1, 1));
  EXPECT_EQ(LastMonitorEntry(), "1:Fm K1REM-1 To N0LOC <RR C P R0> [12:00:00R]");
  copies = Copies();
  ASSERT_FALSE(copies.empty());
  EXPECT_EQ(copies[0], std::string("S 1:Fm K1REM-1 To N0LOC <RR P/F R0 >[12:00:00]\r") + '\0');
}

TEST_F(Monitor22Test, SentFramesOfTheLink) {
  struct Case {
    Frame frame;
    std::string entry;
    std::string copy;
  };
  const Bytes xid = {0x82, 0x80, 0x00, 0x00};
  const Case cases[] = {
      {BuildExtendedFrame(Info("abc"), kToThem, LinkPid, 100, 127, kClassI, kTypeI, 1, 1),
       "1:Fm N0LOC To K1REM-1 <I C P R100 S127 Pid=F0 Len=3> [12:00:00T]\r\nabc",
       "T 1:Fm N0LOC To K1REM-1 <I P R100 S127 pid=F0 Len=3 >[12:00:00]\rabc\r\r"},
      {BuildExtendedFrame(ByteView{}, kToThem, 0, 42, 0, kClassS, kTypeSREJ, 1, 0),
       "1:Fm N0LOC To K1REM-1 <SREJ R F R42> [12:00:00T]",
       "T 1:Fm N0LOC To K1REM-1 <SREJ P/F R42 >[12:00:00]\r"},
      {BuildExtendedFrame(ByteView{}, kToThem, 0, 9, 0, kClassS, kTypeRNR, 0, 0),
       "1:Fm N0LOC To K1REM-1 <RNR R R9> [12:00:00T]",
       "T 1:Fm N0LOC To K1REM-1 <RNR R9 >[12:00:00]\r"},
      {BuildFrame(xid, kToThem, 0, 0, 0, kClassU, kTypeXID, 1, 1),
       "1:Fm N0LOC To K1REM-1 <XID C P> [12:00:00T]",
       "T 1:Fm N0LOC To K1REM-1 <XID P>[12:00:00]\r"},
  };
  for (const Case& c : cases) {
    Transmit(c.frame);
    EXPECT_EQ(LastMonitorEntry(), c.entry);
    EXPECT_EQ(Copies(), (std::vector<std::string>{c.copy + '\0'}));
  }
}

TEST_F(Monitor22Test, OurSabmeIsNamedForTheHosts) {
  // A second record calls another station at version 2.2.
  TAX25Port& r = LinkRecord(st->link, 1, 1);
  r.LocalCall = kLocal;
  r.RemoteCall = "W2OTH-0";
  r.Owner = kHost;
  r.Direction = "Outgoing";
  LinkConnect(st->link, 1, 1, "W2OTH-0,N0LOC-0");
  ASSERT_EQ(r.PendingFrames.size(), 1u);
  Transmit(r.PendingFrames.front());
  EXPECT_EQ(LastMonitorEntry(), "1:Fm N0LOC To W2OTH <SABME C P> [12:00:00T]");
  EXPECT_EQ(Copies(), (std::vector<std::string>{
                          std::string("T 1:Fm N0LOC To W2OTH <SABME P>[12:00:00]\r") + '\0'}));
}

TEST_F(Monitor22Test, OtherStationsFramesStayModulo8) {
  // Read with two control bytes this would be "R120 S0 Pid=F0 Len=2".
  const Frame f =
      BuildExtendedFrame(Info("hi"), "W1AW-3,K9XX-0", LinkPid, 120, 0, kClassI, kTypeI, 0, 1);
  Receive(f);
  EXPECT_EQ(LastMonitorEntry(),
            "1:Fm K9XX To W1AW-3 <I C R0 S0 Pid=F0 Len=3> [12:00:00R]\r\n\xF0hi");
  EXPECT_EQ(Copies(),
            (std::vector<std::string>{
                std::string("I 1:Fm K9XX To W1AW-3 <I R0 S0 pid=F0 Len=3 >[12:00:00]\r\xF0hi\r\r") +
                '\0'}));
}

}  // namespace
}  // namespace tw
