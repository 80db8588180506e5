// Link layer: records and sending, receive path and handlers, timers.
#include "ax25/ax25_l2.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "station/station.h"
#include "link_harness.h"
#include "support.h"

namespace tw {
namespace {

using test::AgwMessage;
using test::ParseAgwMessages;

// Both calls carry their SSID, even a zero one. The registry compares the text exactly, while
// AGWPE notices show this call as "N0LOC".
constexpr const char* kLocal = "N0LOC-0";
constexpr const char* kRemote = "K1REM-1";
constexpr const char* kToUs = "N0LOC-0,K1REM-1";    // frames from the remote station
constexpr const char* kToThem = "K1REM-1,N0LOC-0";  // our frames, and the reply path
// The AGWPE client that SetUp connects and registers for kLocal, so links opened by a SABM to
// kLocal get this number as Owner.
constexpr int kHost = 5;

Bytes Info(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Compact text of a frame for exact comparisons of what a link queued.
std::string Describe(const Frame& f) {
  const DecodedFrame d = DecodeFrame(f);
  std::string kind;
  if (d.FrameClass == kClassI) {
    kind = "I" + std::to_string(d.NS) + " nr" + std::to_string(d.NR) + " " +
           std::string(d.Info.begin(), d.Info.end());
  } else if (d.FrameClass == kClassS) {
    // The index is the S frame's type value: RR is 1, RNR is 5 and REJ is 9. The empty strings
    // only fill the gaps.
    const char* names[] = {"", "RR", "", "", "", "RNR", "", "", "", "REJ"};
    kind = std::string(names[d.FrameType]) + " nr" + std::to_string(d.NR);
  } else {
    switch (d.FrameType) {
      case kTypeSABM: kind = "SABM"; break;
      case kTypeUA: kind = "UA"; break;
      case kTypeDM: kind = "DM"; break;
      case kTypeDISC: kind = "DISC"; break;
      case kTypeFRMR: kind = "FRMR"; break;
      // UI and SABME end up here as well.
      default: kind = "U?"; break;
    }
  }
  return kind + (d.PF ? " pf" : "") + (d.Command ? " cmd" : " res");
}

// Keeps the order of the queue, so a comparison checks the sending order too.
std::vector<std::string> Describe(const std::vector<Frame>& frames) {
  std::vector<std::string> out;
  for (const Frame& f : frames) out.push_back(Describe(f));
  return out;
}

// A frame from the remote station to us.
Frame I(std::uint8_t ns, std::uint8_t nr, const std::string& info, int p = 0,
               const char* path = kToUs) {
  // BuildFrame takes N(R) before N(S), the reverse of this helper's own parameters. The final 1
  // makes the frame a command.
  return BuildFrame(Info(info), path, LinkPid, nr, ns, kClassI, kTypeI, p, 1);
}
Frame S(std::uint8_t type, std::uint8_t nr, int pf, int command,
               const char* path = kToUs) {
  // Whether the frame asks or answers depends on `command`: an RR command with the bit set is a
  // poll, an RR response with it set is the final answer to one. N(S) has no meaning in an S frame
  // and is passed as 0.
  return BuildFrame(ByteView{}, path, LinkPid, nr, 0, kClassS, type, pf, command);
}
Frame U(std::uint8_t type, int pf, int command, const char* path = kToUs) {
  return BuildFrame(ByteView{}, path, LinkPid, 0, 0, kClassU, type, pf, command);
}

// The same frame as heard after digipeaters 0 .. n-1 repeated it (H bits set).
Frame Repeated(Frame f, int n) {
  // Each address field takes 7 bytes and the first two are destination and source, so digipeater i
  // starts at 7 * (2 + i) and its SSID byte, which holds the H bit on top, is 6 further on: byte
  // 20 for the first and 27 for the second. n must not exceed the digipeaters in the path, or
  // bytes behind the addresses are changed.
  for (int i = 0; i < n; ++i) f[7 * (2 + i) + 6] |= 0x80;
  // The old FCS covers the addresses without the H bits. It has to come off before the new one is
  // computed, or it would be counted as data.
  f.resize(f.size() - 2);
  const std::uint16_t fcs = ComputeFcs(f, f.size());
  // The FCS goes low byte first.
  f.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  f.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return f;
}

// Fixture with a station on fake platform parts, one AGWPE host and one registered callsign. Tests
// either send frames through the whole receive path with Receive or write the fields of a link
// record directly, then compare the record, its queued frames and what the host was sent. Nothing
// takes frames off the queue by itself, so a test clears it between steps.
class LinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    st = MakeStation(fp.Wire());
    // The version 2.0 procedures; version 2.2 (Link22Test) sets its own.
    st->settings.MaxVersion = AllChannels<std::string>("2.0");
    LinkLayerInit(st->link);
    AgwInit(st->host);
    AgwClientConnect(st->host, kHost);
    // Without the registration a SABM to kLocal is ignored, so no test that opens a link could
    // work; the assertion stops such a test here.
    ASSERT_TRUE(RegisterCallsign(st->link, kLocal, kHost));
  }

  // Returns the live record on channel 1, not a copy, so tests can set a state directly instead of
  // producing it with frames.
  TAX25Port& L(int link = 0) { return LinkRecord(st->link, 1, link); }
  std::vector<std::string> Pending(int link = 0) { return Describe(L(link).PendingFrames); }
  void ClearPending(int link = 0) { L(link).PendingFrames.clear(); }
  // Takes the output away from the fake server, so each call returns what was sent since the one
  // before. A bare call throws the messages away.
  std::vector<AgwMessage> Host() { return ParseAgwMessages(fp.agwServer.Take(kHost)); }

  // Enters at the dispatcher, so monitoring, exclusion, digipeater and ownership checks all run
  // before a handler sees the frame.
  void Receive(const Frame& f) { DispatchReceivedFrame(st->link, 1, f, "[1]"); }

  // An incoming link on record `link` (the lower records are then busy),
  // with its UA, the host's notice and the monitor entries dropped.
  void Connect() {
    Receive(U(kTypeSABM, 1, 1));
    // A fatal assertion leaves this helper and not the test that called it, so a failure here is
    // followed by failures in the test itself.
    ASSERT_EQ(L().State, kLink);
    ClearPending();
    Host();
  }

  // Queues host data the way the AGWPE server does.
  void HostSends(const std::vector<std::string>& items, int link = 0) {
    for (const auto& s : items) L(link).SendQueue.push_back(Info(s));
    // Passing the record's own V(S) as the received N(R) starts a burst as if all sent frames had
    // been acknowledged. On a link that is not up yet the items simply stay in SendQueue.
    ContinueSending(st->link, 1, link, kToThem, L(link).VS);
  }

  // Declared before the station so that it is destroyed after it: the station's platform holds
  // pointers into this object.
  test::FakePlatform fp;
  std::unique_ptr<Station> st;
};

// ---------------------------------------------------------------- records

TEST_F(LinkTest, InitialRecordsAreFreeWithNoOwner) {
  // Channels count from 1 and links from 0. An owner of -1 means no host, since 0 could be a
  // host's number.
  for (int ch = 1; ch <= kChannels; ++ch)
    for (int l = 0; l < kLinksPerChannel; ++l) {
      const TAX25Port& r = LinkRecord(st->link, ch, l);
      EXPECT_EQ(r.State, kNoLink);
      EXPECT_EQ(r.Owner, -1);
      EXPECT_TRUE(r.PendingFrames.empty());
    }
  EXPECT_EQ(FindFreeLink(st->link, 1), 0);
  // At this point all records are free, so -1 here comes from the channel number being out of
  // range and not from a lack of records.
  EXPECT_EQ(FindFreeLink(st->link, 0), -1);
  EXPECT_EQ(FindFreeLink(st->link, 5), -1);
}

TEST_F(LinkTest, StateNames) {
  // The position in the list is the state's numeric value, so renumbering the state constants
  // breaks this test. The first value past the end, 6, gives an empty string and not a null
  // pointer.
  const std::vector<std::string> names = {"No link", "Link",     "Chk link",
                                          "Wait ack", "Try link", "Try unlink"};
  for (std::uint8_t s = 0; s < names.size(); ++s) EXPECT_EQ(LinkStateName(s), names[s]);
  EXPECT_STREQ(LinkStateName(6), "");
}

TEST_F(LinkTest, RegistryRefusesSecondRegistrationAndUnregistersForEveryone) {
  // The second host is refused and the first stays the owner; a registration is not handed over.
  EXPECT_FALSE(RegisterCallsign(st->link, kLocal, 9));
  EXPECT_EQ(RegisteredOwner(st->link, kLocal), kHost);
  EXPECT_TRUE(RegisterCallsign(st->link, "N0LOC-1", 9));
  EXPECT_EQ(RegisteredOwner(st->link, "N0LOC-1"), 9);
  EXPECT_FALSE(IsCallsignRegistered(st->link, "n0loc-0"));  // exact comparison
  // The call takes no host number, so it removes the registration whoever made it. Other
  // callsigns, even with the same base call, are left alone.
  UnregisterCallsign(st->link, kLocal);
  EXPECT_FALSE(IsCallsignRegistered(st->link, kLocal));
  EXPECT_EQ(RegisteredOwner(st->link, kLocal), -1);
  EXPECT_TRUE(IsCallsignRegistered(st->link, "N0LOC-1"));
}

TEST_F(LinkTest, LookUpsMatchCallsAndPathLowestRecordFirst) {
  // Two links between the same two stations that differ in their path alone, with owners 43 and 45
  // so that results can be told apart.
  for (int l : {3, 5}) {
    L(l).State = kLink;
    L(l).LocalCall = kLocal;
    L(l).RemoteCall = kRemote;
    L(l).Owner = 40 + l;
  }
  // The path is kept in the order in which it stands in frames coming from the remote station, so
  // it can be matched against a received frame's address text without being reversed.
  L(3).DigiPath = "DIGI-2,DIGI-1";
  const std::string direct = DecodeFrame(U(kTypeUA, 1, 0)).AddressText;
  const std::string viaDigis =
      DecodeFrame(U(kTypeUA, 1, 0, "N0LOC-0,K1REM-1,DIGI-2,DIGI-1")).AddressText;
  // Record 3 has the same calls and a lower number, yet its digipeaters do not match the direct
  // frame, so record 5 is found.
  EXPECT_EQ(FindLinkByFrame(st->link, 1, direct), 5);
  EXPECT_EQ(FindLinkByFrame(st->link, 1, viaDigis), 3);
  EXPECT_EQ(FindLinkByFrame(st->link, 2, direct), -1);
  // Seen from the direct frame, record 3 is the link on another path. Once it is free, its calls
  // and path are still filled in but no longer count.
  EXPECT_TRUE(OtherPathLinkExists(st->link, 1, direct));
  L(3).State = kNoLink;
  EXPECT_FALSE(OtherPathLinkExists(st->link, 1, direct));
  // This look-up takes no path. Record 3 still holds both calls and is passed over because its
  // state is kNoLink. The order is local call, then remote call; swapped calls find nothing.
  EXPECT_EQ(FindLinkByCalls(st->link, 1, kLocal, kRemote), 5);
  EXPECT_EQ(FindLinkByCalls(st->link, 1, kRemote, kLocal), -1);
  EXPECT_EQ(LinkOwner(st->link, 1, 5, true), 45);
  EXPECT_EQ(LinkOwner(st->link, 1, 5, false), -1);
}

TEST_F(LinkTest, LinkResetKeepsPendingFramesStateCallsAndOwner) {
  TAX25Port& r = L();
  r.State = kWaitAck;
  r.LocalCall = kLocal;
  r.Owner = 3;
  r.Direction = "Incoming";
  // Every field that a reset must clear gets a value other than its cleared one first; otherwise a
  // reset that forgot it would go unnoticed.
  r.VS = r.VR = r.VsEnd = r.VA = 5;
  r.IPollCount = 2;
  r.Window.push_back(Info("x"));
  r.SendQueue.push_back(Info("y"));
  r.Collector.push_back(Info("\x02z"));
  r.LastInfo[4] = Info("w");
  r.SentBytes = r.RcvdBytes = r.SentPackets = r.RcvdPackets = r.RcvdCollected = 9;
  r.SessionStart = r.SessionEnd = 1.5;
  r.PendingFrames.push_back(U(kTypeUA, 1, 0));
  r.T1Ticks = 7;
  LinkReset(st->link, 1, 0);
  // One sum covers all the counters: a missed one would leave its 5, or the 2 of IPollCount, in
  // the result.
  EXPECT_EQ(r.VS + r.VR + r.VsEnd + r.VA + r.IPollCount, 0);
  EXPECT_TRUE(r.Window.empty() && r.SendQueue.empty() && r.Collector.empty());
  EXPECT_TRUE(r.LastInfo[4].empty());
  EXPECT_EQ(r.SentBytes + r.RcvdBytes + r.SentPackets + r.RcvdPackets + r.RcvdCollected, 0);
  EXPECT_EQ(r.SessionStart + r.SessionEnd, 0);
  EXPECT_EQ(r.State, kWaitAck);
  EXPECT_EQ(r.LocalCall, kLocal);
  EXPECT_EQ(r.Owner, 3);
  EXPECT_EQ(r.Direction, "Incoming");
  // A UA or DISC queued just before the reset would never go out if the reset emptied this queue.
  EXPECT_EQ(r.PendingFrames.size(), 1u);
  EXPECT_EQ(r.T1Ticks, 7);  // timers are LinkClearTimers' business
  LinkClearTimers(st->link, 1, 0);
  EXPECT_EQ(r.T1Ticks, 0);
}

// Identical means the whole frame. The third call repeats the first and is dropped, so UA keeps
// its place before DM; the fourth differs in the F bit alone and is kept as a frame of its own.
TEST_F(LinkTest, QueueLinkFrameDropsIdenticalFrame) {
  QueueLinkFrame(st->link, 1, 0, U(kTypeUA, 1, 0));
  QueueLinkFrame(st->link, 1, 0, U(kTypeDM, 1, 0));
  QueueLinkFrame(st->link, 1, 0, U(kTypeUA, 1, 0));
  QueueLinkFrame(st->link, 1, 0, U(kTypeUA, 0, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res", "DM pf res", "UA res"}));
}

TEST_F(LinkTest, OutOfRangeChannelOrLinkTouchesNothing) {
  // Channel 0 lies below the first channel, link 32 is one past the last record and channel 5 is
  // above the last channel. Each call must return before it uses the number as an index.
  LinkConnect(st->link, 0, 0, kToThem);
  LinkConnect(st->link, 1, 32, kToThem);
  SendDM(st->link, 5, 0, kToThem, true);
  DispatchReceivedFrame(st->link, 0, U(kTypeSABM, 1, 1), "");
  for (int ch = 1; ch <= kChannels; ++ch)
    for (int l = 0; l < kLinksPerChannel; ++l) {
      EXPECT_EQ(LinkRecord(st->link, ch, l).State, kNoLink);
      EXPECT_TRUE(LinkRecord(st->link, ch, l).PendingFrames.empty());
    }
}

// ---------------------------------------------------------------- sending

TEST_F(LinkTest, ConnectSendsSabmWithReversedDigipeatersAndTriesLink) {
  // LinkConnect reads the digipeaters from the record, so the caller fills in the record first.
  // The path argument names just the two stations.
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().DigiPath = "D2-0,D1-0";
  LinkConnect(st->link, 1, 0, kToThem);
  EXPECT_EQ(L().State, kTryLink);
  // The first SABM already counts as an attempt, which is why RetryTest sees exactly as many SABMs
  // as there are retries.
  EXPECT_EQ(L().RetryCount, 1);
  ASSERT_EQ(L().PendingFrames.size(), 1u);
  // Compared byte for byte because Describe shows no addresses. The stored path "D2-0,D1-0" is in
  // the order heard; frames to the remote station need it the other way round, D1 first.
  EXPECT_EQ(L().PendingFrames[0],
            BuildFrame(ByteView{}, "K1REM-1,N0LOC-0,D1-0,D2-0", LinkPid, 0, 0, kClassU, kTypeSABM,
                       1, 1));
  L().State = kLink;
  ClearPending();
  LinkConnect(st->link, 1, 0, kToThem);
  EXPECT_TRUE(L().PendingFrames.empty());  // nothing happens on a link that is up
}

// One answer from the remote station to a full window of four frames, and what the link then
// queues.
struct WindowCase {
  const char* name;
  // The value for TXFrmMode. The cases show the difference after a REJ: with 1 the outstanding
  // frames alone go again, with 0 the window is also filled up with new items.
  int mode;
  Frame answer;  // after the first four frames went out
  std::vector<std::string> sent;
  std::uint8_t state;
  // Items still unacknowledged after the answer, including those just sent because of it.
  std::size_t window;
  bool polledFirst = false;  // a time-out poll came before the answer ("Chk link")
};

// GoogleTest finds this by its signature and prints the case name in failure messages; without it
// the struct would appear as a dump of its bytes.
void PrintTo(const WindowCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowTest : public LinkTest, public ::testing::WithParamInterface<WindowCase> {};

TEST_P(WindowTest, MaxframeFourSixItems) {
  const WindowCase& c = GetParam();
  st->settings.Maxframe[1] = 4;
  st->settings.TXFrmMode[1] = static_cast<std::uint8_t>(c.mode);
  Connect();
  // Six items meet a window of four: a to d go out as frames 0 to 3 and e and f stay in SendQueue.
  // The poll bit on the last frame of the burst asks the remote station for an answer.
  HostSends({"a", "b", "c", "d", "e", "f"});
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I0 nr0 a cmd", "I1 nr0 b cmd", "I2 nr0 c cmd",
                                                 "I3 nr0 d pf cmd"}));
  EXPECT_EQ(L().State, kWaitAck);
  EXPECT_EQ(L().VS, 4);
  EXPECT_EQ(L().VsEnd, 4);
  ClearPending();
  if (c.polledFirst) {
    // Stands for the time-out: it moves the link to "Chk link", in which a following answer is
    // handled differently from one in "Wait ack".
    LinkPoll(st->link, 1, 0, kToThem);
    ASSERT_EQ(L().State, kChkLink);
    ClearPending();
  }
  Receive(c.answer);
  // The queue was empty before the answer, so this is all that the answer set off, in order.
  EXPECT_EQ(Pending(), c.sent);
  EXPECT_EQ(L().State, c.state);
  EXPECT_EQ(L().Window.size(), c.window);
}

// In the RR4 cases a to d are acknowledged, so e and f follow as frames 4 and 5 and two items are
// outstanding. RR2 without F takes a and b off the window but sends nothing, although there is
// room again. REJ2 takes the same two off and repeats c and d; mode 0 adds e and f, which makes
// the window four. RNR acknowledges too, but the link goes to "Chk link" and sends nothing until a
// poll.
INSTANTIATE_TEST_SUITE_P(
    Link, WindowTest,
    ::testing::Values(
        WindowCase{"RR4Mode1", 1, S(kTypeRR, 4, 1, 0), {"I4 nr0 e cmd", "I5 nr0 f pf cmd"},
                   kWaitAck, 2},
        WindowCase{"RR4Mode0", 0, S(kTypeRR, 4, 1, 0), {"I4 nr0 e cmd", "I5 nr0 f pf cmd"},
                   kWaitAck, 2},
        WindowCase{"RR2OnlyAcknowledges", 1, S(kTypeRR, 2, 0, 0), {}, kWaitAck, 2},
        // Everything still outstanding goes again at once, the poll on the last.
        WindowCase{"REJ2Mode1RepeatsOutstanding", 1, S(kTypeREJ, 2, 0, 0),
                   {"I2 nr0 c cmd", "I3 nr0 d pf cmd"}, kWaitAck, 2},
        WindowCase{"REJ2Mode0RepeatsWindow",
                   0,
                   S(kTypeREJ, 2, 0, 0),
                   {"I2 nr0 c cmd", "I3 nr0 d cmd", "I4 nr0 e cmd", "I5 nr0 f pf cmd"},
                   kWaitAck,
                   4},
        // An I frame from them acknowledges like an RR response; our RR follows.
        WindowCase{"IFrameNR4Mode1",
                   1,
                   I(0, 4, "z"),
                   {"I4 nr0 e cmd", "I5 nr0 f pf cmd", "RR nr1 res"},
                   kWaitAck,
                   2},
        // After a poll any answer resumes sending, even one outside VS .. VsEnd.
        WindowCase{"RR2AfterPollRepeatsOutstanding", 1, S(kTypeRR, 2, 1, 0),
                   {"I2 nr0 c cmd", "I3 nr0 d pf cmd"}, kWaitAck, 2, true},
        WindowCase{"RNRAfterSendingWaitsForThePoll", 1, S(kTypeRNR, 2, 0, 0), {}, kChkLink, 2}),
    [](const auto& info) { return std::string(info.param.name); });

// A loss costs one round trip, not one per frame: after REJ R0 the whole
// window goes again in one transmission, and its acknowledgement sends the rest.
TEST_F(LinkTest, RejectResendsTheWholeWindowAtOnce) {
  st->settings.Maxframe[1] = 5;
  Connect();
  HostSends({"a", "b", "c", "d", "e", "f", "g"});
  ClearPending();
  // N(R) 0 acknowledges nothing, so all five frames are repeated and only the fifth polls. V(S)
  // ends at 5 again, as before the REJ.
  Receive(S(kTypeREJ, 0, 0, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I0 nr0 a cmd", "I1 nr0 b cmd", "I2 nr0 c cmd",
                                                 "I3 nr0 d cmd", "I4 nr0 e pf cmd"}));
  EXPECT_EQ(L().VS, 5);
  ClearPending();
  Receive(S(kTypeRR, 5, 1, 0));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I5 nr0 f cmd", "I6 nr0 g pf cmd"}));
  // Seven items have been queued as frames by now, but packets count as sent when they are
  // acknowledged, so f and g are not included yet.
  EXPECT_EQ(L().SentPackets, 5);
  ClearPending();
  // A loss in the middle: the answer to the poll names the first missing one.
  Receive(S(kTypeRR, 6, 1, 0));
  // N(R) 6 acknowledges f, and the F bit marks the RR as the answer to the poll on g, so g is
  // repeated at once. In RR2OnlyAcknowledges a partial acknowledgement without F repeats nothing.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I6 nr0 g pf cmd"}));
}

TEST_F(LinkTest, AcknowledgementCountsSentFramesAndBytes) {
  Connect();
  HostSends({"abc", "de"});
  Receive(S(kTypeRR, 2, 1, 0));
  EXPECT_EQ(L().SentPackets, 2);
  // The bytes are those of the information fields: 3 for "abc" and 2 for "de".
  EXPECT_EQ(L().SentBytes, 5);
  EXPECT_EQ(L().VA, 2);
  EXPECT_EQ(L().State, kLink);  // nothing more to send
}

TEST_F(LinkTest, PollRepeatsShortFrameTwiceThenUsesRR) {
  st->settings.IPOLL[1] = 3;
  Connect();
  HostSends({"abc"});
  ClearPending();
  LinkPoll(st->link, 1, 0, kToThem);
  LinkPoll(st->link, 1, 0, kToThem);
  LinkPoll(st->link, 1, 0, kToThem);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I0 nr0 abc pf cmd", "RR nr0 pf cmd"}));
  EXPECT_EQ(L().State, kChkLink);
  // Each poll counts as a retry, including the one whose frame was dropped as a duplicate.
  EXPECT_EQ(L().RetryCount, 3);
  // A first item longer than IPOLL is polled with RR at once.
  st->settings.IPOLL[1] = 2;
  // Set back so that the limit of two repeats cannot be the reason for the RR that follows; the
  // length of 3 against an IPOLL of 2 is.
  L().IPollCount = 0;
  ClearPending();
  LinkPoll(st->link, 1, 0, kToThem);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr0 pf cmd"}));
}

TEST_F(LinkTest, DisconnectNotifiesReleasesAndStillSendsDisc) {
  Connect();
  // Written into the record after connecting, so that the DISC has a path to reverse. The link
  // itself was opened directly.
  L().DigiPath = "D2-0,D1-0";
  LinkDisconnect(st->link, kHost, 1, 0, kToThem);
  // The record is free at once, without waiting for the remote station's UA. The DISC was built
  // from the calls and the path before these were cleared, and stays in the queue of the free
  // record.
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_EQ(L().RemoteCall, "");
  EXPECT_EQ(L().DigiPath, "");
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'd');
  // The notice names the remote station although RemoteCall is already empty, so it has to be made
  // before the record is released.
  EXPECT_EQ(test::NoticeText(host[0]), "*** DISCONNECTED From Station K1REM-1");
  ASSERT_EQ(L().PendingFrames.size(), 1u);
  EXPECT_EQ(L().PendingFrames[0], BuildFrame(ByteView{}, "K1REM-1,N0LOC-0,D1-0,D2-0", LinkPid, 0,
                                             0, kClassU, kTypeDISC, 1, 1));
  // The pruning before transmission runs on a free record here and must leave the DISC alone.
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DISC pf cmd"}));
  ClearPending();
  LinkDisconnect(st->link, kHost, 1, 0, kToThem);  // already free: nothing
  EXPECT_TRUE(L().PendingFrames.empty());
  EXPECT_TRUE(Host().empty());
}

// I frames still waiting when the link ends never follow the DISC, wherever
// the window stood.
TEST_F(LinkTest, DisconnectDropsWaitingIFrames) {
  Connect();
  HostSends({"a", "b", "c", "d", "e"});
  Receive(S(kTypeRR, 3, 1, 0));
  // Frames 0 to 2 are acknowledged and d and e have moved into the window, so the waiting frames
  // are numbered 3 and 4, away from zero.
  ASSERT_EQ(L().VA, 3);
  ASSERT_EQ(Pending(), (std::vector<std::string>{"I3 nr0 d cmd", "I4 nr0 e pf cmd"}));
  LinkDisconnect(st->link, kHost, 1, 0, kToThem);
  // The disconnect moves V(A) back to 0 while frames 3 and 4 were numbered for the old window.
  // Pruning must still recognise them as belonging to no link, or they would go out behind the
  // DISC.
  EXPECT_EQ(L().VA, 0);
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DISC pf cmd"}));
}

// ---------------------------------------------------------------- pruning

struct PruneCase {
  const char* name;
  std::vector<Frame> queued;
  std::vector<std::string> left;
};

void PrintTo(const PruneCase& c, std::ostream* os) {
  *os << c.name;
}

class PruneTest : public LinkTest, public ::testing::WithParamInterface<PruneCase> {};

// The record has VR 3 and nothing outstanding, in "Link".
TEST_P(PruneTest, KeepsOnlyTheNewestAcknowledgement) {
  const PruneCase& c = GetParam();
  L().State = kLink;
  L().VR = 3;
  // Assigned directly instead of through QueueLinkFrame, so pruning gets exactly this list and
  // nothing has been dropped beforehand.
  L().PendingFrames = c.queued;
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), c.left);
}

// An S frame of ours to the remote station, a response unless told otherwise. The frames to prune
// need our own sending direction, which S does not have by default.
Frame Ours(std::uint8_t type, std::uint8_t nr, int pf, int command = 0) {
  return S(type, nr, pf, command, kToThem);
}

// With V(R) 3, an RR or REJ response with another N(R) is out of date and goes. Among the current
// ones a REJ beats an RR, even an RR with F, and within one type the frame with F wins. In the
// last case the RR command goes because a link in "Link" has nothing to poll for, and the SABM
// goes because the link is up; RNR is left alone even with the old N(R) 1.
INSTANTIATE_TEST_SUITE_P(
    Link, PruneTest,
    ::testing::Values(
        PruneCase{"OlderRRDropped",
                  {Ours(kTypeRR, 1, 0), Ours(kTypeRR, 2, 0), Ours(kTypeRR, 3, 0)},
                  {"RR nr3 res"}},
        PruneCase{"FinalRRBeatsPlainOne",
                  {Ours(kTypeRR, 3, 0), Ours(kTypeRR, 3, 1)},
                  {"RR nr3 pf res"}},
        PruneCase{"CurrentREJBeatsRR",
                  {Ours(kTypeRR, 3, 1), Ours(kTypeREJ, 3, 0)},
                  {"REJ nr3 res"}},
        PruneCase{"FinalREJBeatsPlainREJ",
                  {Ours(kTypeREJ, 3, 0), Ours(kTypeREJ, 3, 1), Ours(kTypeREJ, 2, 0)},
                  {"REJ nr3 pf res"}},
        PruneCase{"StaleREJDroppedRRStays",
                  {Ours(kTypeREJ, 2, 1), Ours(kTypeRR, 3, 0)},
                  {"RR nr3 res"}},
        PruneCase{"PollDroppedOnLinkOtherFramesStay",
                  {Ours(kTypeRR, 3, 1, 1), Ours(kTypeRNR, 1, 0),
                   U(kTypeUA, 1, 0, kToThem), U(kTypeSABM, 1, 1, kToThem),
                   U(kTypeDM, 1, 0, kToThem)},
                  {"RNR nr1 res", "UA pf res", "DM pf res"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, PruningDropsAcknowledgedIFramesAndRefreshesNR) {
  Connect();
  HostSends({"a", "b", "c"});
  // Frames 0 and 1 are acknowledged meanwhile and frame 2 arrived from them.
  AcknowledgeTo(st->link, 1, 0, 1);
  L().VR = 5;
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I1 nr5 b cmd", "I2 nr5 c pf cmd"}));
  // Checks the whole rebuilt frame: N(R) 5, N(S) 1 and an FCS that fits the changed control byte.
  EXPECT_EQ(L().PendingFrames[0],
            BuildFrame(Info("b"), kToThem, LinkPid, 5, 1, kClassI, kTypeI, 0, 1));
}

// ---------------------------------------------------------------- receive path

TEST_F(LinkTest, IncomingSabmOpensLinkWithUAAndConnectNotice) {
  // The H bit of D1 has to be set, as a frame that its digipeater has not repeated yet is ignored.
  Receive(Repeated(U(kTypeSABM, 1, 1, "N0LOC-0,K1REM-1,D1-0"), 1));
  const TAX25Port& r = L();
  EXPECT_EQ(r.State, kLink);
  EXPECT_EQ(r.LocalCall, kLocal);
  EXPECT_EQ(r.RemoteCall, kRemote);
  // Kept as heard; frames going out turn the order round.
  EXPECT_EQ(r.DigiPath, "D1-0");
  EXPECT_EQ(r.Direction, "Incoming");
  EXPECT_EQ(r.Owner, kHost);
  EXPECT_GT(r.SessionStart, 0);
  ASSERT_EQ(r.PendingFrames.size(), 1u);
  EXPECT_EQ(r.PendingFrames[0], BuildFrame(ByteView{}, "K1REM-1,N0LOC-0,D1-0", LinkPid, 0, 0,
                                           kClassU, kTypeUA, 1, 0));
  const auto host = Host();
  ASSERT_GE(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'C');
  // AGWPE ports count from 0, so channel 1 is port 0.
  EXPECT_EQ(host[0].port, 0);
  EXPECT_EQ(host[0].from, kRemote);
  // An SSID of 0 is left off in the host's message, though the record keeps "N0LOC-0".
  EXPECT_EQ(host[0].to, "N0LOC");
  // An incoming link says "To Station"; a link that we asked for says "With Station", as
  // UAAnswersOurSabm checks.
  EXPECT_EQ(test::NoticeText(host[0]), "*** CONNECTED To Station K1REM-1");
}

TEST_F(LinkTest, SabmToUnregisteredCallsignGetsNothing) {
  // Differs from the registered call in the SSID alone. No answer is sent, not even a DM, because
  // another station on the channel may own that call.
  Receive(U(kTypeSABM, 1, 1, "N0LOC-3,K1REM-1"));
  for (int l = 0; l < kLinksPerChannel; ++l) {
    EXPECT_EQ(L(l).State, kNoLink);
    EXPECT_TRUE(L(l).PendingFrames.empty());
  }
  // Also when a link between the two exists: the frame has no owner.
  L(4).State = kLink;
  // This time a record matches the frame's calls, but the call is still not registered, so finding
  // a link is not enough to earn an answer.
  L(4).LocalCall = "N0LOC-3";
  L(4).RemoteCall = kRemote;
  L(4).Owner = -1;
  Receive(U(kTypeSABM, 1, 1, "N0LOC-3,K1REM-1"));
  EXPECT_TRUE(L(4).PendingFrames.empty());
  EXPECT_TRUE(L(0).PendingFrames.empty());
}

TEST_F(LinkTest, SabmRefusedWithDMWhenAllRecordsAreBusy) {
  for (int l = 0; l < kLinksPerChannel; ++l) {
    L(l).State = kLink;
    L(l).LocalCall = kLocal;
    // A different remote call for each record, so that the SABM matches no existing link and
    // really needs a free record.
    L(l).RemoteCall = "OTHER-" + std::to_string(l);
  }
  Receive(U(kTypeSABM, 1, 1));
  // With no record to put the answer on, it goes into the queue of record 0. Its path comes from
  // the received frame and not from the link that uses record 0.
  EXPECT_EQ(Pending(0), (std::vector<std::string>{"DM pf res"}));
  EXPECT_EQ(L(0).PendingFrames[0],
            BuildFrame(ByteView{}, kToThem, LinkPid, 0, 0, kClassU, kTypeDM, 1, 0));
  for (const auto& m : Host()) EXPECT_NE(m.kind, 'C');
}

TEST_F(LinkTest, RepeatedSabmBeforeTrafficIsAnsweredAgainAndChangesNothing) {
  Connect();
  // A V(R) of 0 is what "before traffic" means here: the remote station probably missed our UA and
  // simply asks again.
  L().VR = 0;
  L().T1Ticks = 3;
  const double start = L().SessionStart;
  // Moves the clock so that a session started anew would show another SessionStart.
  fp.clock.local.second = 30;
  Receive(U(kTypeSABM, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res"}));
  EXPECT_EQ(L().State, kLink);
  EXPECT_EQ(L().SessionStart, start);
  EXPECT_EQ(L().T1Ticks, 3);
  for (const auto& m : Host()) EXPECT_EQ(m.kind, 0) << "notice " << m.kind;
}

TEST_F(LinkTest, SabmAfterTrafficEndsSessionAndStartsNewOne) {
  st->settings.StatLog = true;
  // The process id keeps test runs side by side apart.
  const std::string dir =
      ::testing::TempDir() + "/l2_sabm_restart_" + std::to_string(::getpid());
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  st->l2.LogDirectory = dir;
  Connect();
  Receive(I(0, 0, "hello"));
  ClearPending();
  Host();
  // One minute passes, which gives the session time in the log line and keeps the session from
  // being too short to be logged.
  fp.clock.local.minute = 1;
  Receive(U(kTypeSABM, 1, 1));
  const auto host = Host();
  // The old session ends for the host before the new one begins, so the host never has two open
  // connections with one station.
  ASSERT_EQ(host.size(), 2u);
  EXPECT_EQ(host[0].kind, 'd');
  EXPECT_EQ(host[1].kind, 'C');
  EXPECT_EQ(test::NoticeText(host[1]), "*** CONNECTED To Station K1REM-1");
  EXPECT_EQ(L().State, kLink);
  EXPECT_EQ(L().VR, 0);
  EXPECT_EQ(L().RcvdBytes, 0);
  // Taken from the clock after it moved, so this is the new session's own start.
  EXPECT_EQ(L().SessionStart, DateTimeToDays(fp.clock.local));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res"}));
  // Binary mode keeps the CR LF as written on platforms that would translate line ends.
  std::ifstream log(dir + "/log.txt", std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(log)), {});
  // One packet with 5 bytes was received and nothing was sent. The three rates are 0 because 5
  // bytes in 60 seconds round down to nothing.
  EXPECT_NE(text.find("N0LOC-0   K1REM-1   0      0         1      5         0      0     0     0     22-12-26 12:00:00 00:01:00\r\n"),
            std::string::npos)
      << text;
  std::filesystem::remove_all(dir);
}

// Empty I frames move the sequence numbers as well: a SABM after them starts
// a new session, or their next frame 0 would be taken as out of sequence.
TEST_F(LinkTest, SabmAfterEmptyIFramesStartsNewSession) {
  Connect();
  Receive(I(0, 0, ""));
  Receive(I(1, 0, ""));
  // Two empty frames moved V(R) to 2 and left the byte count at 0, so a byte count cannot tell
  // whether there has been traffic.
  ASSERT_EQ(L().VR, 2);
  ASSERT_EQ(L().RcvdBytes, 0);
  ClearPending();
  Host();
  Receive(U(kTypeSABM, 1, 1));
  std::string kinds;
  // Joins the kinds in order: "dC" is the disconnect notice followed by the connect notice.
  for (const auto& m : Host()) kinds += m.kind;
  EXPECT_EQ(kinds, "dC");
  EXPECT_EQ(L().VR, 0);
  EXPECT_EQ(L().RcvdPackets, 0);
  ClearPending();
  // Frame 0 is in sequence again only because V(R) went back to 0. With V(R) still 2 it would be
  // answered with a REJ and its data would not reach the host.
  Receive(I(0, 0, "new"));
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].data, Info("new"));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr1 res"}));
}

// A version 2.2 caller opens with SABME; FRMR (not DM, which refuses) makes it
// fall back to SABM, which then connects as usual.
TEST_F(LinkTest, SabmeIsRejectedWithFrmrAndTheSabmThatFollowsConnects) {
  Receive(U(kTypeSABME, 1, 1));
  ASSERT_EQ(Pending(), (std::vector<std::string>{"FRMR pf res"}));
  const std::uint8_t info[] = {0x00, 0x01};
  // Compared as a whole frame, since Describe shows neither the two information bytes nor the PID.
  EXPECT_EQ(L().PendingFrames[0],
            BuildFrame(ByteView(info, sizeof info), kToThem, 0x7F, 0, 0, kClassU, kTypeFRMR, 1, 0));
  // The refusal takes no record: the FRMR waits in the queue of a free one, and the SABM that
  // follows can still use it.
  EXPECT_EQ(L().State, kNoLink);
  for (const auto& m : Host()) EXPECT_NE(m.kind, 'C');

  ClearPending();
  Receive(U(kTypeSABM, 1, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"UA pf res"}));
  EXPECT_EQ(L().State, kLink);
}

TEST_F(LinkTest, SabmeToACallNobodyRegisteredGetsNoAnswer) {
  Receive(U(kTypeSABME, 1, 1, "N0LOC-7,K1REM-1"));
  EXPECT_TRUE(L().PendingFrames.empty());
}

TEST_F(LinkTest, SabmWhileTryingLinkIsRefusedAndOurAttemptGoesOn) {
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  // The record is filled in by hand the way a host's connect request would leave it, with the
  // owner set before LinkConnect.
  L().Owner = kHost;
  LinkConnect(st->link, 1, 0, kToThem);
  ClearPending();
  Receive(U(kTypeSABM, 1, 1));
  // The two SABMs crossed. The DM answers theirs, while our own attempt keeps its state and its
  // timer goes on.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DM pf res"}));
  EXPECT_EQ(L().State, kTryLink);
}

TEST_F(LinkTest, CommandsWithoutLinkToRegisteredCallGetDMOnRecordZero) {
  L(0).State = kLink;  // record 0 answers whatever its state
  L(0).LocalCall = "X-0";
  // F only answers P.
  const std::vector<std::pair<Frame, const char*>> answered = {
      {I(0, 0, "x"), "DM res"},         {I(0, 0, "x", 1), "DM pf res"},
      {S(kTypeRR, 0, 1, 1), "DM pf res"}, {S(kTypeRNR, 0, 0, 1), "DM res"},
      {S(kTypeREJ, 0, 0, 1), "DM res"},   {U(kTypeDISC, 1, 1), "DM pf res"}};
  for (const auto& [f, dm] : answered) {
    // Cleared for every frame; otherwise an equal DM would be dropped as a duplicate and the check
    // would see the one from the frame before.
    ClearPending();
    Receive(f);
    EXPECT_EQ(Pending(), (std::vector<std::string>{dm})) << Describe(f);
  }
  // Responses, UA and DM are themselves answers, and answering them could make two stations reply
  // to each other endlessly. The last frame is a poll, but for a call that nobody registered.
  const std::vector<Frame> ignored = {
      S(kTypeRR, 0, 1, 0),       U(kTypeUA, 1, 0),        U(kTypeDM, 1, 0),
      U(kTypeUI, 0, 1),          S(kTypeRR, 0, 1, 1, "N0LOC-7,K1REM-1")};
  for (const Frame& f : ignored) {
    ClearPending();
    Receive(f);
    EXPECT_TRUE(L(0).PendingFrames.empty()) << Describe(f);
  }
}

// The host disconnects right after the last data arrived; the remote station,
// not yet having heard our DISC, goes on. Our DISC answers it: no DM (least of
// all one with F = 1 that answers no poll) goes before the remote's UA.
TEST_F(LinkTest, FramesAfterOurDiscGetNoDM) {
  Connect();
  Receive(I(0, 0, "last"));
  LinkDisconnect(st->link, kHost, 1, 0, kToThem);
  Receive(I(1, 0, "more"));
  Receive(S(kTypeRR, 0, 1, 1));
  PrepareLinkFrames(st->link, 1, 0);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DISC pf cmd"}));
}

TEST_F(LinkTest, SabmThroughAnotherPathWhileLinkExistsGetsNoAnswer) {
  Connect();
  // Same two stations, different path: the record for the direct link does not match, and opening
  // a second one would give the two stations two links at once. So the frame is dropped without UA
  // or DM.
  Receive(Repeated(U(kTypeSABM, 1, 1, "N0LOC-0,K1REM-1,D1-0"), 1));
  EXPECT_TRUE(L(0).PendingFrames.empty());
  EXPECT_EQ(L(1).State, kNoLink);
}

TEST_F(LinkTest, DigipeatedFrameIsTakenOnlyOnceRepeated) {
  // Link through two digipeaters, as heard from us: D2 then D1 towards us.
  const char* path = "N0LOC-0,K1REM-1,D1-0,D2-0";
  // Heard straight from the remote station, before D1 passed it on. Taking it now would mean
  // taking it again when the repeated copy arrives.
  Receive(U(kTypeSABM, 1, 1, path));
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_TRUE(L().PendingFrames.empty());
  // D1 has repeated the frame and D2 has not. One set H bit is enough for it to be taken.
  Receive(Repeated(U(kTypeSABM, 1, 1, path), 1));
  EXPECT_EQ(L().State, kLink);
  EXPECT_EQ(L().DigiPath, "D1-0,D2-0");
  ClearPending();
  Receive(Repeated(I(0, 0, "a", 0, path), 1));
  Receive(Repeated(I(0, 0, "a", 0, path), 2));  // the same frame from the second digipeater
  EXPECT_EQ(L().VR, 1);
  // The first copy advances V(R) to 1 and gets RR. The second has N(S) 0, which is now out of
  // sequence, so it gets REJ with the same N(R) and is not delivered again.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr1 res", "REJ nr1 res"}));
  EXPECT_EQ(L().PendingFrames[0], BuildFrame(ByteView{}, "K1REM-1,N0LOC-0,D2-0,D1-0", LinkPid, 1,
                                             0, kClassS, kTypeRR, 0, 0));
}

TEST_F(LinkTest, MonitorRawCopiesAndExclusions) {
  // Host 6 asks for raw frames ("k") and monitoring ("m").
  AgwClientConnect(st->host, 6);
  for (char kind : {'k', 'm'}) {
    // An AGWPE message starts with a header of 36 bytes with the kind at offset 4. With the rest
    // zero there is no data behind it.
    std::vector<std::uint8_t> req(36, 0);
    req[4] = static_cast<std::uint8_t>(kind);
    AgwClientRead(st->host, 6, req.data(), req.size());
  }
  fp.agwServer.Take(6);
  // Every call empties host 6's output, so each check sees just what came since the check before.
  const auto kinds = [&] {
    std::string k;
    for (const auto& m : ParseAgwMessages(fp.agwServer.Take(6))) k += m.kind;
    return k;
  };
  const Frame ui = U(kTypeUI, 0, 1);
  Receive(ui);
  EXPECT_EQ(fp.ui.monitor.size(), 1u);
  EXPECT_EQ(kinds(), "KU");  // raw copy first, then the monitor message

  st->settings.NonAX25Frm[1] = false;
  // Switching NonAX25Frm off makes no difference to an ordinary AX.25 frame.
  Receive(ui);
  EXPECT_EQ(kinds(), "KU");

  // Not AX.25 (PID 0x01): monitored as such and copied only with NonAX25Frm.
  Frame odd = BuildFrame(Info("x"), kToUs, 0x01, 0, 0, kClassU, kTypeUI, 0, 1);
  fp.ui.monitor.clear();
  Receive(odd);
  EXPECT_TRUE(fp.ui.monitor.empty());
  EXPECT_EQ(kinds(), "");
  st->settings.NonAX25Frm[1] = true;
  Receive(odd);
  EXPECT_EQ(fp.ui.monitor.size(), 1u);
  EXPECT_NE(fp.ui.monitor[0].text.find("NON-AX25"), std::string::npos) << fp.ui.monitor[0].text;
  EXPECT_EQ(kinds(), "K");
  // Four bytes cannot hold two addresses, so there is nothing to show in the monitor, whose entry
  // count stays at 1.
  Receive(Frame{1, 2, 3, 4});  // too short to decode: raw copy only
  EXPECT_EQ(kinds(), "K");
  EXPECT_EQ(fp.ui.monitor.size(), 1u);

  // An excluded call is monitored but neither copied nor processed.
  ParseExcludedCalls("K1REM-1", st->settings.ExcludedCalls[1]);
  fp.ui.monitor.clear();
  // A SABM that would open a link if its sender were not on the excluded list, which makes it
  // visible that processing stops.
  Receive(U(kTypeSABM, 1, 1));
  EXPECT_EQ(fp.ui.monitor.size(), 1u);
  EXPECT_EQ(kinds(), "");
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_TRUE(L().PendingFrames.empty());
}

// Records the tray state the receive path shows.
class TrayUi : public test::FakeUserInterface {
 public:
  std::vector<std::pair<bool, bool>> tray;  // (receiving, transmitting)
  void SetTrayState(bool receiving, bool transmitting) override {
    tray.emplace_back(receiving, transmitting);
  }
};

TEST_F(LinkTest, EveryReceivedFrameShowsReceiveActivityInTheTray) {
  TrayUi ui;
  st->platform.ui = &ui;
  Receive(U(kTypeUI, 0, 1));
  Receive(Frame{1, 2, 3});  // too short to decode, still received
  // The tray shows the station as a whole: transmission on channel 2 counts although the frame
  // arrived on channel 1.
  st->sound.TxState[2] = 2;  // the other channel is on the air
  Receive(U(kTypeUI, 0, 1));
  EXPECT_EQ(ui.tray, (std::vector<std::pair<bool, bool>>{{true, false}, {true, false},
                                                         {true, true}}));
  // `ui` lives in this test's body and is gone before the fixture destroys the station, so the
  // pointer must not be left aimed at it.
  st->platform.ui = &fp.ui;
}

// ---------------------------------------------------------------- handlers

TEST_F(LinkTest, InSequenceIFrameDeliversAndAcknowledges) {
  Connect();
  // The poll bit makes the acknowledgement an RR with F set; N(R) 1 names the next frame expected.
  Receive(I(0, 0, "hello", 1));
  EXPECT_EQ(L().VR, 1);
  EXPECT_EQ(L().RcvdPackets, 1);
  EXPECT_EQ(L().RcvdBytes, 5);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr1 pf res"}));
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'D');
  EXPECT_EQ(host[0].pid, LinkPid);
  EXPECT_EQ(host[0].data, Info("hello"));
}

// What is expected when frame 1 arrives before frame 0, with and without the collector.
struct CollectorCase {
  int frameCollector;
  std::string delivered;  // to the host after N(S) 1 then N(S) 0
  std::uint8_t vr;
  int rcvdPackets;
  int rcvdCollected;
};

void PrintTo(const CollectorCase& c, std::ostream* os) {
  *os << "FrameCollector " << c.frameCollector;
}

class CollectorTest : public LinkTest, public ::testing::WithParamInterface<CollectorCase> {};

TEST_P(CollectorTest, OutOfSequenceFrameWaitsForTheMissingOne) {
  const CollectorCase& c = GetParam();
  st->settings.FrameCollector[1] = static_cast<std::uint16_t>(c.frameCollector);
  Connect();
  Receive(I(1, 0, "second"));
  // V(R) is still 0, so the REJ asks for frame 0, whether or not frame 1 is kept.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"REJ nr0 res"}));
  EXPECT_EQ(L().Collector.size(), c.frameCollector ? 1u : 0u);
  EXPECT_TRUE(Host().empty());
  ClearPending();
  Receive(I(0, 0, "first", 1));
  const auto host = Host();
  // With the collector on, frame 0 closes the gap and the held frame follows it in the same host
  // message, "firstsecond".
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(std::string(host[0].data.begin(), host[0].data.end()), c.delivered);
  EXPECT_EQ(L().VR, c.vr);
  EXPECT_EQ(L().RcvdPackets, c.rcvdPackets);
  EXPECT_EQ(L().RcvdCollected, c.rcvdCollected);
  // With collecting, V(R) jumps from 0 to 2 and one RR covers both frames. Without it the RR names
  // frame 1, which the remote station must send again.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr" + std::to_string(c.vr) + " pf res"}));
}

INSTANTIATE_TEST_SUITE_P(Link, CollectorTest,
                         ::testing::Values(CollectorCase{6, "firstsecond", 2, 2, 1},
                                           CollectorCase{0, "first", 1, 1, 0}));

TEST_F(LinkTest, CollectorKeepsRangeAndOneItemPerSequenceNumber) {
  // With V(R) 0 a value of 2 lets frames 1 and 2 be held; frame 3 is one too far ahead.
  st->settings.FrameCollector[1] = 2;
  Connect();
  Receive(I(3, 0, "beyond"));  // VR + 3: outside the range
  Receive(I(2, 0, "two"));
  Receive(I(2, 0, "again"));   // N(S) 2 already held
  Receive(I(1, 0, "one"));
  // Of the four frames, "beyond" and "again" were not kept: the first copy of a sequence number
  // stays.
  ASSERT_EQ(L().Collector.size(), 2u);
  Receive(I(0, 0, "zero"));
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  // The frames came in the order 2, 1, 0 and are delivered by sequence number. V(R) then stands at
  // 3, behind the last one delivered.
  EXPECT_EQ(std::string(host[0].data.begin(), host[0].data.end()), "zeroonetwo");
  EXPECT_EQ(L().VR, 3);
  EXPECT_TRUE(L().Collector.empty());
}

TEST_F(LinkTest, RepeatOfLastAcceptedFrameIsNotCollectedAndGetsREJ) {
  Connect();
  Receive(I(0, 0, "data"));
  ClearPending();
  Host();
  Receive(I(0, 0, "data", 1));
  EXPECT_TRUE(L().Collector.empty());
  // The remote station evidently missed our acknowledgement. The REJ tells it that frame 1 is
  // next, with F set because the repeat polled.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"REJ nr1 pf res"}));
  EXPECT_TRUE(Host().empty());
  EXPECT_EQ(L().RcvdPackets, 1);
}

TEST_F(LinkTest, IFrameInTryLinkIsIgnored) {
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  LinkConnect(st->link, 1, 0, kToThem);
  ClearPending();
  Receive(I(0, 0, "early"));
  EXPECT_TRUE(L().PendingFrames.empty());
  EXPECT_EQ(L().VR, 0);
  EXPECT_TRUE(Host().empty());
}

TEST_F(LinkTest, CommandsAreAnswered) {
  Connect();
  // Set by hand so that the answers visibly carry our own V(R) and not the 2 of the received
  // frames.
  L().VR = 6;
  Receive(S(kTypeRR, 2, 1, 1));
  Receive(S(kTypeRNR, 2, 0, 1));
  Receive(S(kTypeREJ, 2, 0, 1));
  // The second and third answer are the same RR, so only one is kept.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr6 pf res"}));
  ClearPending();
  // Without P and with an empty queue, the plain RR can be seen alone.
  Receive(S(kTypeRR, 2, 0, 1));
  EXPECT_EQ(Pending(), (std::vector<std::string>{"RR nr6 res"}));
}

TEST_F(LinkTest, RNRResponseAcknowledgesAndWaitsForThePoll) {
  Connect();
  HostSends({"a", "b"});
  L().RetryCount = 4;
  Receive(S(kTypeRNR, 1, 0, 0));
  EXPECT_EQ(L().State, kChkLink);
  // N(R) 1 acknowledges "a" and leaves "b" waiting.
  EXPECT_EQ(L().Window.size(), 1u);
  // Any answer proves that the station is still there, so the retries start over.
  EXPECT_EQ(L().RetryCount, 0);
}

TEST_F(LinkTest, UAAnswersOurSabm) {
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  LinkConnect(st->link, 1, 0, kToThem);
  fp.clock.local.second = 7;
  Receive(U(kTypeUA, 1, 0));
  EXPECT_EQ(L().State, kLink);
  EXPECT_EQ(L().RetryCount, 0);
  // The session starts with the UA and not with our SABM, which went out 7 seconds earlier by the
  // clock.
  EXPECT_EQ(L().SessionStart, DateTimeToDays(fp.clock.local));
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'C');
  EXPECT_EQ(test::NoticeText(host[0]), "*** CONNECTED With Station K1REM-1");
}

// A frame that ends a link or an attempt, the state it arrives in and our reply to it, if any.
struct EndCase {
  const char* name;
  std::uint8_t from;  // state before
  Frame frame;
  std::vector<std::string> answer;
  bool notice;
};

void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

class EndTest : public LinkTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndTest, LinkEnds) {
  const EndCase& c = GetParam();
  L().State = c.from;
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  // The window item and the byte count are there so that clearing them can be seen.
  L().Window.push_back(Info("x"));
  L().RcvdBytes = 3;
  Receive(c.frame);
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_EQ(L().RemoteCall, "");
  EXPECT_EQ(L().LocalCall, "");
  EXPECT_TRUE(L().Window.empty());
  EXPECT_EQ(L().RcvdBytes, 0);
  // The answer is still queued after the record was released.
  EXPECT_EQ(Pending(), c.answer);
  const auto host = Host();
  ASSERT_EQ(host.size(), c.notice ? 1u : 0u);
  if (c.notice) {
    EXPECT_EQ(host[0].kind, 'd');
    EXPECT_EQ(test::NoticeText(host[0]), "*** DISCONNECTED From Station K1REM-1");
  }
}

// DISC gets UA when a link exists and DM while we are still connecting. A DM from the remote
// station ends the link without a reply. FRMR gets a DM whose F bit is clear, as the FRMR's was.
// The host gets its notice in every case.
INSTANTIATE_TEST_SUITE_P(
    Link, EndTest,
    ::testing::Values(
        EndCase{"DiscOnLink", kLink, U(kTypeDISC, 1, 1), {"UA pf res"}, true},
        EndCase{"DiscWaitAck", kWaitAck, U(kTypeDISC, 1, 1), {"UA pf res"}, true},
        EndCase{"DiscTryLink", kTryLink, U(kTypeDISC, 1, 1), {"DM pf res"}, true},
        EndCase{"DMOnLink", kLink, U(kTypeDM, 1, 0), {}, true},
        EndCase{"DMTryLink", kTryLink, U(kTypeDM, 1, 0), {}, true},
        EndCase{"FRMRTryLink", kTryLink,
                BuildFrame(Info("abc"), kToUs, 0xF0, 0, 0, kClassU, kTypeFRMR, 0, 0),
                {"DM res"}, true},
        EndCase{"FRMRChkLink", kChkLink,
                BuildFrame(Info("abc"), kToUs, 0xF0, 0, 0, kClassU, kTypeFRMR, 0, 0),
                {"DM res"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------- a host's links: data while connecting, a lost host

TEST_F(LinkTest, DataQueuedWhileConnectingSurvivesRetryAndGoesAfterUA) {
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  LinkConnect(st->link, 1, 0, kToThem);
  HostSends({"early"});  // a host may send right after its connect request
  EXPECT_EQ(L().SendQueue.size(), 1u);
  // LinkConnect also runs for each retry. If it emptied SendQueue, data that the host had sent
  // early would be lost without notice.
  LinkConnect(st->link, 1, 0, kToThem);  // the time-out repeats the SABM
  EXPECT_EQ(L().SendQueue.size(), 1u);
  ClearPending();
  Receive(U(kTypeUA, 1, 0));
  // The UA starts sending by itself, without another call from the host.
  EXPECT_EQ(Pending(), (std::vector<std::string>{"I0 nr0 early pf cmd"}));
  EXPECT_EQ(L().State, kWaitAck);
}

TEST_F(LinkTest, LostHostReleasesItsLinksSilently) {
  // Host 8 registered nothing and opened a link of its own; host 5 owns kLocal.
  L(2).State = kWaitAck;
  L(2).LocalCall = "N0OUT-0";
  L(2).RemoteCall = kRemote;
  L(2).Owner = 8;
  // Already queued for the lost host's link; it must not go out once the link has no owner.
  L(2).PendingFrames.push_back(I(0, 0, "x", 0, "K1REM-1,N0OUT-0"));
  Connect();
  L(1).State = kLink;
  // Belongs to a third host, 9, and must come through both releases unchanged.
  L(1).LocalCall = "N0XYZ-0";
  L(1).Owner = 9;
  ReleaseLostHost(st->link, 8);
  EXPECT_EQ(L(2).State, kNoLink);
  EXPECT_TRUE(L(2).PendingFrames.empty());
  EXPECT_EQ(L(0).State, kLink);
  ReleaseLostHost(st->link, kHost);
  EXPECT_EQ(L(0).State, kNoLink);
  // The call has to become free again, or a host that reconnects could not register it.
  EXPECT_FALSE(IsCallsignRegistered(st->link, kLocal));
  EXPECT_EQ(L(1).State, kLink);
  EXPECT_TRUE(Host().empty());
}

// ---------------------------------------------------------------- timers

// Ticks once; returns the frames the tick queued (they are then "sent").
std::vector<std::string> TickOnce(Station& st) {
  LinkTimerTick(st.link);
  std::vector<std::string> out;
  for (int l = 0; l < kLinksPerChannel; ++l) {
    auto& pending = LinkRecord(st.link, 1, l).PendingFrames;
    for (const auto& d : Describe(pending)) out.push_back(d);
    // The acknowledgement timer stands still while frames wait in the queue, so without this it
    // would never advance past the first frame.
    pending.clear();
  }
  return out;
}

// Ticks until something is queued; returns the tick that queued it (0: none).
int TicksUntilFrame(Station& st, int limit, std::vector<std::string>* frames = nullptr) {
  for (int t = 1; t <= limit; ++t) {
    auto out = TickOnce(st);
    if (!out.empty()) {
      if (frames) *frames = out;
      return t;
    }
  }
  return 0;
}

// One combination of path, setting and open links, with the tick on which the first poll is due.
struct AckTimeCase {
  const char* name;
  std::string digis;
  bool dynamic;
  int otherOpenLinks;
  int expectedTick;
};

void PrintTo(const AckTimeCase& c, std::ostream* os) {
  *os << c.name;
}

class AckTimeTest : public LinkTest, public ::testing::WithParamInterface<AckTimeCase> {};

TEST_P(AckTimeTest, PollComesAfterTheAcknowledgementTime) {
  const AckTimeCase& c = GetParam();
  st->settings.DynamicFrack[1] = c.dynamic;
  // These links only have to be open to count as load on the channel. Record 0 is the one being
  // timed.
  for (int l = 1; l <= c.otherOpenLinks; ++l) L(l).State = kLink;
  L().State = kWaitAck;
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().DigiPath = c.digis;
  L().Window.push_back(Info("x"));
  std::vector<std::string> frames;
  // Ten ticks make a second. The direct path polls at tick 50; two digipeaters make it 250, five
  // times as long, which fits the two extra hops each way plus one. Three open links with the
  // dynamic setting double it to 100, and with the setting off they change nothing.
  EXPECT_EQ(TicksUntilFrame(*st, 2000, &frames), c.expectedTick);
  EXPECT_EQ(frames, (std::vector<std::string>{"I0 nr0 x pf cmd"}));
  EXPECT_EQ(L().State, kChkLink);
  EXPECT_EQ(L().T1Ticks, 0);
}

INSTANTIATE_TEST_SUITE_P(Link, AckTimeTest,
                         ::testing::Values(AckTimeCase{"Direct", "", false, 0, 50},
                                           AckTimeCase{"TwoDigipeaters", "D2-0,D1-0", false, 0, 250},
                                           AckTimeCase{"DynamicThreeLinks", "", true, 2, 100},
                                           AckTimeCase{"DynamicOneLink", "", true, 0, 50},
                                           AckTimeCase{"StaticThreeLinks", "", false, 2, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, PollFrameCarriesReversedDigipeaters) {
  L().State = kChkLink;
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().DigiPath = "D2-0,D1-0";
  // Far past the acknowledgement time, so a single tick is enough to cause the poll. The window is
  // empty, so the poll is an RR.
  L().T1Ticks = 500;
  st->rx.TimerTick.store(kTickDue);
  LinkTimerTick(st->link);
  ASSERT_EQ(L().PendingFrames.size(), 1u);
  EXPECT_EQ(L().PendingFrames[0], BuildFrame(ByteView{}, "K1REM-1,N0LOC-0,D1-0,D2-0", LinkPid, 0,
                                             0, kClassS, kTypeRR, 1, 1));
}

struct RetryCase {
  const char* name;
  int retries;
  bool connecting;     // else a link waiting for acknowledgement
  int attempts;        // SABMs (connecting, the first included) or polls
  // The connecting cases end at retries times 50, since the first SABM went out before tick 1: 15
  // * 50 = 750. A stalled link first waits 50 ticks for its first poll, so it ends one period
  // later: 16 * 50 = 800.
  int givenUpAtTick;
};

void PrintTo(const RetryCase& c, std::ostream* os) {
  *os << c.name;
}

class RetryTest : public LinkTest, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(RetryTest, LinkIsGivenUpWhenRetriesAreUsed) {
  const RetryCase& c = GetParam();
  st->settings.Retries[1] = static_cast<std::uint16_t>(c.retries);
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  int attempts = 0;
  if (c.connecting) {
    LinkConnect(st->link, 1, 0, kToThem);
    // The SABM counts as sent from here on; left in the queue it would hold the timer back.
    ClearPending();
    attempts = 1;
  } else {
    L().State = kWaitAck;
    L().Window.push_back(Info("x"));
  }
  int tick = 0;
  std::vector<std::string> last;
  // The upper limit turns a link that is never given up into a failed check instead of an endless
  // loop.
  while (L().State != kNoLink && tick < 100000) {
    ++tick;
    last = TickOnce(*st);
    // The tick that gives the link up queues the DISC, which is not an attempt and is kept in
    // `last` instead.
    if (L().State != kNoLink) attempts += static_cast<int>(last.size());
  }
  EXPECT_EQ(attempts, c.attempts);
  EXPECT_EQ(tick, c.givenUpAtTick);
  EXPECT_EQ(last, (std::vector<std::string>{"DISC pf cmd"}));
  const auto host = Host();
  ASSERT_EQ(host.size(), 1u);
  EXPECT_EQ(test::NoticeText(host[0]), "*** DISCONNECTED From Station K1REM-1");
}

INSTANTIATE_TEST_SUITE_P(Link, RetryTest,
                         ::testing::Values(RetryCase{"Connect15", 15, true, 15, 750},
                                           RetryCase{"Connect1", 1, true, 1, 50},
                                           RetryCase{"Stalled15", 15, false, 15, 800},
                                           RetryCase{"Stalled1", 1, false, 1, 100}),
                         [](const auto& info) { return std::string(info.param.name); });

// A host's disconnect: the DISC goes again at the acknowledgement time until
// the other station answers it, a new link between the two begins, or the
// retries are used up; whatever ends the wait, nothing more goes out.
struct ReleaseCase {
  const char* name;
  int retries;
  const char* answerAfterSecondDisc;  // "UA", "DM", "SABM", "" for none
  int discs;                          // DISCs sent in all
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseTest : public LinkTest, public ::testing::WithParamInterface<ReleaseCase> {};

TEST_P(ReleaseTest, AHostsDisconnectIsSentAgainUntilItIsAnswered) {
  const ReleaseCase& c = GetParam();
  st->settings.Retries[1] = static_cast<std::uint16_t>(c.retries);
  Connect();
  // Unlike LinkDisconnect alone, this leaves a note in Releases, from which later ticks send the
  // DISC again while the record itself is already free.
  HostDisconnect(st->link, kHost, 1, 0, kToThem);
  EXPECT_EQ(L().State, kNoLink);
  ASSERT_EQ(Host().size(), 1u);  // the notice, at once
  std::vector<int> discTicks;
  bool answered = false;
  // Runs long after the last DISC to show that no more follow. In the SABM case the new link is
  // idle and polls after 1801 ticks, so this limit must stay low enough that it does not use up
  // its retries and send a DISC of its own.
  for (int tick = 1; tick <= 2000; ++tick) {
    // Other frames are skipped, such as the UA for the new link.
    for (const std::string& f : TickOnce(*st))
      if (f == "DISC pf cmd") discTicks.push_back(tick);
    const std::string answer = c.answerAfterSecondDisc;
    // Answers once, right after the second DISC has gone out.
    if (!answered && discTicks.size() == 2 && !answer.empty()) {
      if (answer == "UA") Receive(U(kTypeUA, 1, 0));
      if (answer == "DM") Receive(U(kTypeDM, 1, 0));
      if (answer == "SABM") Receive(U(kTypeSABM, 1, 1));
      answered = true;
    }
  }
  // The first goes with the disconnect; each next one 5 s after the last
  // went out.
  ASSERT_EQ(static_cast<int>(discTicks.size()), c.discs);
  // The first DISC was queued by the disconnect and is collected in tick 1. The next ones follow
  // 50 ticks apart, so four retries give ticks 1, 51, 101 and 151.
  for (std::size_t k = 0; k < discTicks.size(); ++k)
    EXPECT_EQ(discTicks[k], 1 + 50 * static_cast<int>(k)) << "DISC " << k + 1;
  // The wait has to be taken off the list however it ended, or it would keep matching later
  // frames.
  EXPECT_TRUE(st->link.l2.Releases[1].empty());
}

INSTANTIATE_TEST_SUITE_P(Link, ReleaseTest,
                         ::testing::Values(ReleaseCase{"NeverAnswered", 4, "", 4},
                                           ReleaseCase{"OneRetry", 1, "", 1},
                                           ReleaseCase{"UaAnswersTheSecond", 10, "UA", 2},
                                           ReleaseCase{"DmAnswersTheSecond", 10, "DM", 2},
                                           ReleaseCase{"ANewLinkEndsTheWait", 10, "SABM", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LinkTest, AConnectNeverAnsweredIsNotDisconnectedAgain) {
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Owner = kHost;
  LinkConnect(st->link, 1, 0, kToThem);
  ClearPending();
  // The remote station never confirmed a link, so one DISC is enough and nothing is left in
  // Releases to repeat it.
  HostDisconnect(st->link, kHost, 1, 0, kToThem);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DISC pf cmd"}));
  ClearPending();
  EXPECT_EQ(TicksUntilFrame(*st, 1000), 0);
}

TEST_F(LinkTest, IdleLinkIsPolledAfterIdleTime) {
  Connect();
  // At ten ticks a second this is just over three minutes.
  EXPECT_EQ(TicksUntilFrame(*st, 5000), 1801);
  EXPECT_EQ(L().State, kChkLink);
  EXPECT_EQ(L().IdleTicks, 0);
  // A frame from the remote station restarts the idle time.
  LinkClearTimers(st->link, 1, 0);
  L().State = kLink;
  // Stops well short of the idle time. If the RR did not restart the count, the poll would come
  // after about 800 further ticks and not after the full 1801.
  for (int t = 0; t < 1000; ++t) TickOnce(*st);
  Receive(S(kTypeRR, 0, 0, 0));
  ClearPending();
  EXPECT_EQ(TicksUntilFrame(*st, 5000), 1801);
}

TEST_F(LinkTest, AcknowledgementTimerWaitsWhileTransmittingOrFramesWait) {
  Connect();
  HostSends({"a"});  // pending, not yet on the air
  // Ticks by hand because TickOnce would empty the queue, and the waiting frame is what this part
  // is about.
  for (int t = 0; t < 10; ++t) {
    st->rx.TimerTick.store(kTickDue);
    LinkTimerTick(st->link);
  }
  EXPECT_EQ(L().T1Ticks, 0);
  ClearPending();
  st->sound.TxState[1] = 2;
  for (int t = 0; t < 10; ++t) TickOnce(*st);
  EXPECT_EQ(L().T1Ticks, 0);
  st->sound.TxState[1] = 0;
  st->sound.TxState[2] = 2;  // the other channel does not hold this one back
  for (int t = 0; t < 10; ++t) TickOnce(*st);
  // Ten ticks and no more: none of the twenty before counted, neither those with a frame waiting
  // nor those during our own transmission.
  EXPECT_EQ(L().T1Ticks, 10);
  // The idle timer runs on while transmitting.
  L().State = kLink;
  L().IdleTicks = 0;
  // The own channel is transmitting again, this time in "Link", where the idle timer is the one
  // that counts.
  st->sound.TxState[1] = 2;
  for (int t = 0; t < 10; ++t) TickOnce(*st);
  EXPECT_EQ(L().IdleTicks, 10);
}

// The tick hands the KISS hosts their acknowledgements, per channel, only
// while that channel is quiet and only with the KISS server on.
TEST_F(LinkTest, TickSendsKissAcknowledgementsOfQuietChannels) {
  constexpr int kKissHost = 7;
  KissClientConnect(st->host, kKissHost);
  auto& ready = st->kiss.KissAckReady;
  const std::deque<KissAckId> ids1 = {{0x12, 0x34}, {0x56, 0x78}};
  const std::deque<KissAckId> ids2 = {{0x9A, 0xBC}};
  // Frames that have left the transmitter (none waits in its queue).
  for (const KissAckId& id : ids1) ready[1].push_back(KissAck{kKissHost, id, Frame{1}});
  for (const KissAckId& id : ids2) ready[2].push_back(KissAck{kKissHost, id, Frame{2}});

  // The acknowledgements are kept while the server is off, not thrown away.
  st->settings.KissServer = false;
  TickOnce(*st);
  EXPECT_EQ(ready[1].size(), 2u);
  EXPECT_TRUE(fp.kissServer.Take(kKissHost).empty());

  st->settings.KissServer = true;
  // Holds back channel 1 alone, so channel 2's acknowledgement goes out in the same tick.
  st->sound.TxState[1] = 2;
  TickOnce(*st);
  EXPECT_EQ(ready[1].size(), 2u);
  EXPECT_TRUE(ready[2].empty());
  EXPECT_EQ(fp.kissServer.Take(kKissHost), KissEncodeAcks(2, ids2));

  st->sound.TxState[1] = 0;
  TickOnce(*st);
  EXPECT_TRUE(ready[1].empty());
  // Both identifiers go out together, in the order in which their frames were sent.
  EXPECT_EQ(fp.kissServer.Take(kKissHost), KissEncodeAcks(1, ids1));
}

// Channel B runs with its own records and its own settings.
TEST_F(LinkTest, ChannelBUsesItsOwnRecordsAndSettings) {
  st->settings.Maxframe[1] = 4;
  st->settings.Maxframe[2] = 1;
  st->settings.FrackTime[1] = 5;
  st->settings.FrackTime[2] = 2;
  DispatchReceivedFrame(st->link, 2, U(kTypeSABM, 1, 1), "[2]");
  TAX25Port& b = LinkRecord(st->link, 2, 0);
  ASSERT_EQ(b.State, kLink);
  EXPECT_EQ(L().State, kNoLink);
  const auto host = Host();
  ASSERT_GE(host.size(), 1u);
  EXPECT_EQ(host[0].kind, 'C');
  // Channel 2 is AGWPE port 1.
  EXPECT_EQ(host[0].port, 1);
  b.PendingFrames.clear();
  for (const char* item : {"a", "b"}) b.SendQueue.push_back(Info(item));
  ContinueSending(st->link, 2, 0, kToThem, b.VS);
  // With a window of one, the first item is also the last of the burst and carries the poll.
  // Channel 1's setting of 4 would have let "b" go as well.
  EXPECT_EQ(Describe(b.PendingFrames), (std::vector<std::string>{"I0 nr0 a pf cmd"}));
  b.PendingFrames.clear();

  // A stalled link on each channel: B polls after 2 s, A after 5 s.
  L().State = kWaitAck;
  L().LocalCall = kLocal;
  L().RemoteCall = kRemote;
  L().Window.push_back(Info("x"));
  int polledA = 0;
  int polledB = 0;
  for (int t = 1; t <= 60 && !(polledA && polledB); ++t) {
    TickOnce(*st);
    if (!polledA && L().State == kChkLink) polledA = t;
    if (!polledB && b.State == kChkLink) polledB = t;
    // TickOnce empties channel 1's queues only; frames left here would stop B's acknowledgement
    // timer.
    b.PendingFrames.clear();
  }
  EXPECT_EQ(polledA, 50);
  EXPECT_EQ(polledB, 20);
}

TEST_F(LinkTest, FreeRecordsAreNotTicked) {
  // One tick short of the acknowledgement time and far past the idle time, so a tick that did not
  // skip free records would change the values or queue a poll.
  L(3).T1Ticks = 49;
  L(3).IdleTicks = 5000;
  TickOnce(*st);
  EXPECT_EQ(L(3).T1Ticks, 49);
  EXPECT_EQ(L(3).IdleTicks, 5000);
  EXPECT_TRUE(L(3).PendingFrames.empty());
}

// ---------------------------------------------------------------- session log

class SessionLogTest : public LinkTest {
 protected:
  void SetUp() override {
    // Comes first because it makes the station that the lines below change.
    LinkTest::SetUp();
    // A parameterised test's name holds a '/': one directory, not two.
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '_');
    dir = ::testing::TempDir() + "/l2_log_" + std::to_string(::getpid()) + "_" + name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    st->l2.LogDirectory = dir;
    st->settings.StatLog = true;
  }
  void TearDown() override {
    std::filesystem::remove_all(dir);
    LinkTest::TearDown();
  }
  std::string LogText() {
    std::ifstream f(dir + "/log.txt", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(f)), {});
  }
  bool LogExists() { return std::filesystem::exists(dir + "/log.txt"); }
  // A finished session on record 0 of `seconds` from 22-12-26 12:00:00.
  TAX25Port& Session(double seconds, int sent, int rcvd) {
    TAX25Port& r = L();
    r.LocalCall = kLocal;
    r.RemoteCall = kRemote;
    r.SessionStart = DateTimeToDays(fp.clock.local);
    // Times are counted in days, so seconds are divided by 86400.
    r.SessionEnd = r.SessionStart + seconds / 86400.0;
    r.SentBytes = sent;
    r.RcvdBytes = rcvd;
    return r;
  }
  std::string dir;
};

TEST_F(SessionLogTest, WritesHeaderAndLineWithCRLF) {
  TAX25Port& r = Session(90, 4500, 900);
  r.SentPackets = 30;
  r.RcvdPackets = 9;
  r.RcvdCollected = 2;
  LogSession(st->link, 1, 0);
  // The second session adds a line to the file but no second header.
  LogSession(st->link, 1, 0);
  // The three figures after the 2 collected packets are bytes per second over 90 seconds: 4500 /
  // 90 = 50, 900 / 90 = 10, and 5400 / 90 = 60 for both together.
  const std::string line =
      "N0LOC-0   K1REM-1   30     4500      9      900       2      50    10    60    "
      "22-12-26 12:00:00 00:01:30\r\n";
  EXPECT_EQ(LogText(),
            "Mycall    CorrCall  TXPkt  TXByte    RXPkt  RXByte    FCPkt  RXCPS TXCPS T.CPS "
            "Begin session     SesTime\r\n"
            "--------  --------- ------ --------- ------ --------- ------ ----- ----- ----- "
            "----------------- --------\r\n" +
                line + line);
}

struct LineCase {
  const char* name;
  double seconds;
  int sent;
  int rcvd;
  const char* local;
  int sentPackets;
  const char* expected;
};

void PrintTo(const LineCase& c, std::ostream* os) {
  *os << c.name;
}

class SessionLineTest : public SessionLogTest, public ::testing::WithParamInterface<LineCase> {};

// Formats a record without touching a file. 25 hours show as 01:00:00, as the time column holds no
// days. Text longer than its column is cut so that the columns stay aligned: the call to 9
// characters and 1234567 to "123456". Over 2 seconds, 5 bytes give 2.5 and become 2, while 7 give
// 3.5 and become 4.
TEST_P(SessionLineTest, Formats) {
  const LineCase& c = GetParam();
  TAX25Port& r = Session(c.seconds, c.sent, c.rcvd);
  r.LocalCall = c.local;
  r.SentPackets = c.sentPackets;
  EXPECT_EQ(FormatSessionLine(r), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Link, SessionLineTest,
    ::testing::Values(
        LineCase{"TwentyFiveHours", 25 * 3600.0, 90000, 0, "N0LOC-0", 1,
                 "N0LOC-0   K1REM-1   1      90000     0      0         0      1     0     1     "
                 "22-12-26 12:00:00 01:00:00"},
        LineCase{"LongFieldsCut", 10, 1, 1, "ABCDEFGHIJK-15", 1234567,
                 "ABCDEFGHI K1REM-1   123456 1         0      1         0      0     0     0     "
                 "22-12-26 12:00:00 00:00:10"},
        // 2.5 and 3.5 per second round to even; their sum 6 is rounded once.
        LineCase{"HalvesToEven", 2, 5, 7, "N0LOC-0", 0,
                 "N0LOC-0   K1REM-1   0      5         0      7         0      2     4     6     "
                 "22-12-26 12:00:00 00:00:02"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionLogTest, ShortSessionOrStatLogOffNeverTouchesTheFile) {
  // Just under one second, which is too short even with data in both directions.
  Session(0.999, 100, 100);
  LogSession(st->link, 1, 0);
  EXPECT_FALSE(LogExists());
  Session(90, 100, 100);
  // The session would be long enough now, so the setting alone keeps the file from being made.
  st->settings.StatLog = false;
  LogSession(st->link, 1, 0);
  EXPECT_FALSE(LogExists());
}

TEST_F(SessionLogTest, SessionWithoutDataCreatesOnlyTheHeader) {
  // Long enough to open the log, but with no data in either direction no line is written for it.
  Session(5, 0, 0);
  LogSession(st->link, 1, 0);
  EXPECT_EQ(LogText(),
            std::string(kSessionLogHeader1) + "\r\n" + kSessionLogHeader2 + "\r\n");
}

TEST_F(SessionLogTest, UnwritableLogIsSkippedAndTheLinkStillEnds) {
  st->l2.LogDirectory = dir + "/missing/deeper";
  Connect();
  // With data and five minutes of session time the log line is really attempted, so the missing
  // directory is what stops it.
  L().RcvdBytes = 10;
  fp.clock.local.minute = 5;
  LinkDisconnect(st->link, kHost, 1, 0, kToThem);
  EXPECT_EQ(L().State, kNoLink);
  EXPECT_EQ(Pending(), (std::vector<std::string>{"DISC pf cmd"}));
  EXPECT_EQ(Host().size(), 1u);
  // The directory is not created on the way either.
  EXPECT_FALSE(std::filesystem::exists(dir + "/missing"));
}

TEST(LinkDateTime, DaysRoundTripAndEpoch) {
  // Day 0 is 30 December 1899 and the fraction is the time of day, so noon on 1 January 2000 is
  // 36526.5.
  EXPECT_EQ(DateTimeToDays(DateTime{1899, 12, 30, 0, 0, 0, 0}), 0.0);
  EXPECT_EQ(DateTimeToDays(DateTime{2000, 1, 1, 12, 0, 0, 0}), 36526.5);
  // The last millisecond of a day has no exact value as a fraction. Cutting off instead of
  // rounding could return 998, and rounding too coarsely would carry into the next day, here also
  // the next month.
  const DateTime t = DaysToDateTime(DateTimeToDays(DateTime{2026, 2, 28, 23, 59, 59, 999}));
  EXPECT_EQ(t.year, 2026);
  EXPECT_EQ(t.month, 2);
  EXPECT_EQ(t.day, 28);
  EXPECT_EQ(t.hour, 23);
  EXPECT_EQ(t.minute, 59);
  EXPECT_EQ(t.second, 59);
  EXPECT_EQ(t.millisecond, 999);
}

}  // namespace
}  // namespace tw
