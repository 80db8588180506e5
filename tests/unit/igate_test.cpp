/*
 * Runs the gateway inside a station whose platform and APRS-IS link are fakes. Each test
 * configures and starts it, reports the link as connected, then feeds it heard frames, server
 * lines and elapsed time. What it does is read back from the lines and opens the fake link
 * recorded, the notices shown to the user and the transmit queue. Its timeouts advance by the
 * seconds handed to the tick, so half an hour passes without waiting.
 */
#include "aprs/igate.h"

#include <gtest/gtest.h>

#include "fake_aprs_is.h"
#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

// The path lists the destination first, then the source, then the digipeaters: "APRS,N1ABC-9" is
// heard as N1ABC-9>APRS.
Frame Heard(const std::string& path, const std::string& info) {
  return BuildFrame(std::string_view(info), path, 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
}

// The same, repeated by its first digipeater (H bit set).
Frame HeardThroughDigipeater(const std::string& path, const std::string& info) {
  Frame f = Heard(path, info);
  // Seven bytes each for destination and source put the first digipeater at bytes 14 to 20, and
  // its H bit is the top bit of the last one. The path must therefore name a digipeater.
  f[20] |= 0x80;
  // The FCS covers the address bytes, so it has to follow the changed bit.
  const std::uint16_t fcs = ComputeFcs(f, f.size() - 2);
  f[f.size() - 2] = static_cast<std::uint8_t>(fcs & 0xFF);
  f[f.size() - 1] = static_cast<std::uint8_t>(fcs >> 8);
  return f;
}

class IgateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Platform p = fakes.Wire();
    p.aprsIs = &link;
    st = MakeStation(p);
    // A directory that is not there keeps a settings file on the test machine from deciding the
    // outcome; the values the tests need are set below.
    st->settingsPath = "/nonexistent-dir/tw-velta-9k6.ini";
    LoadSettings(*st);
    Settings& s = st->settings;
    s.IgateEnabled = true;
    s.IgateCallsign = "N0IG-10";
    s.IgateServer = "127.0.0.1";
    s.IgatePort = 14580;
    s.IgatePasscode = "23456";
    s.IgateFilter = "m/50";
    s.IgateToRfPath = "WIDE1-1";
  }
  std::vector<std::string> Configure() { return ConfigureIgate(st->igate, st->settings); }
  // The order matters: the settings must be accepted, starting opens the link, and only the report
  // of a connection brings out the login line. That login is therefore the first entry in
  // link.sent in every test that starts this way.
  void Start() {
    ASSERT_TRUE(Configure().empty());
    StartIgate(st->link, st->igate);
    IgateConnected(st->link, st->igate);
  }
  void Tick(double seconds) {
    // In 512-frame blocks, as the receive cycle runs it.
    for (double t = 0; t < seconds; t += 512.0 / 48000) IgateTick(st->link, st->igate, 512.0 / 48000);
  }
  void Hear(const Frame& f) { IgateFrameHeard(st->link, st->igate, 1, f); }
  void FromServer(const std::string& line) { IgateLine(st->link, st->igate, line); }
  // Reads the queue without emptying it, so counts add up over a test.
  std::vector<std::string> ToAir() {
    std::vector<std::string> infos;
    for (const Frame& f : st->l2.TxQueue[1]) {
      const DecodedFrame d = DecodeFrame(f);
      infos.push_back(AddressPath(d.AddressText) + " " + std::string(d.Info.begin(), d.Info.end()));
    }
    return infos;
  }

  test::FakePlatform fakes;
  test::FakeAprsIsLink link;
  // Declared last and so destroyed first, while the fakes the station was wired to still exist.
  std::unique_ptr<Station> st;
};

TEST_F(IgateTest, LogsInAndGatesWhatItHears) {
  Start();
  EXPECT_EQ(link.opens, std::vector<std::string>{"127.0.0.1:14580"});
  ASSERT_EQ(link.sent.size(), 1u);
  EXPECT_EQ(link.sent[0], "user N0IG-10 pass 23456 vers Tonewright 1.0 filter m/50");
  Hear(Heard("APRS,N1ABC-9,WIDE1-1", "!4903.50N/07201.75W>"));
  Hear(Heard("APRS,N1ABC-9,NOGATE", ">not this"));
  // The login and one gated frame; the NOGATE frame added nothing.
  EXPECT_EQ(link.sent.size(), 2u);
  EXPECT_EQ(link.sent[1], "N1ABC-9>APRS,WIDE1-1,qAR,N0IG-10:!4903.50N/07201.75W>");
  // The passcode is in no notice and no monitor line.
  for (const auto& n : fakes.ui.notices) EXPECT_EQ(n.find("23456"), std::string::npos) << n;
  EXPECT_EQ(IgateSummary(st->igate).find("23456"), std::string::npos);
  EXPECT_EQ(IgateSummary(st->igate),
            "IGate N0IG-10 to APRS-IS 127.0.0.1:14580 (filter m/50); messages for stations heard "
            "directly to the air on A via WIDE1-1, at most 6 a minute");
}

TEST_F(IgateTest, ExcludedCallsAreNotGated) {
  ParseExcludedCalls("N1ABC-9", st->settings.ExcludedCalls[1]);
  Start();
  Hear(Heard("APRS,N1ABC-9,WIDE1-1", ">excluded"));
  // Only the login was sent.
  EXPECT_EQ(link.sent.size(), 1u);
}

TEST_F(IgateTest, MessagesGoToTheAirOnlyForStationsHeardDirectly) {
  Start();
  Hear(Heard("APRS,N1ABC-9,WIDE1-1", ">direct"));
  Hear(HeardThroughDigipeater("APRS,N3FAR,K1DIG", ">through a digipeater"));
  FromServer("N2XYZ>APRS,TCPIP*,qAC,T2TEST::N1ABC-9  :hello{1");
  FromServer("N2XYZ>APRS,TCPIP*,qAC,T2TEST::N3FAR    :not heard directly{2");
  FromServer("N2XYZ>APRS,TCPIP*,qAC,T2TEST::N9NONE   :never heard{3");
  FromServer("N2XYZ>APRS,TCPIP*,qAC,T2TEST:>a status, no message");
  FromServer("N2XYZ>APRS,NOGATE,qAC,T2TEST::N1ABC-9  :kept off the air{4");
  // One of the five lines passes. The others name a station heard through a digipeater, one never
  // heard, no addressee at all, or carry NOGATE.
  EXPECT_EQ(ToAir(), std::vector<std::string>{
                         "APZTW-0,N0IG-10,WIDE1-1 }N2XYZ>APRS,TCPIP,N0IG-10*::N1ABC-9  :hello{1"});
  // Half an hour later the station no longer counts as heard.
  Tick(30 * 60 + 1);
  // The silent server was given up during that half hour. Connecting again leaves the age of the
  // last hearing as the reason the next message stays off the air.
  IgateConnected(st->link, st->igate);
  FromServer("N2XYZ>APRS,TCPIP*,qAC,T2TEST::N1ABC-9  :hello again{5");
  EXPECT_EQ(ToAir().size(), 1u);
}

TEST_F(IgateTest, ToTheAirIsRateLimited) {
  Start();
  Hear(Heard("APRS,N1ABC-9", ">direct"));
  for (int i = 0; i < 10; ++i) FromServer("N2XYZ>APRS,TCPIP*::N1ABC-9  :m{" + std::to_string(i));
  EXPECT_EQ(ToAir().size(), 6u);
  // A minute renews the allowance and is still short of the 90 s after which a silent server is
  // dropped.
  Tick(60);
  FromServer("N2XYZ>APRS,TCPIP*::N1ABC-9  :later");
  // Six and the new one: the four messages over the limit were dropped, not kept for later.
  EXPECT_EQ(ToAir().size(), 7u);
}

TEST_F(IgateTest, ReconnectsAfterALossAndGivesUpASilentServer) {
  Start();
  IgateLost(st->link, st->igate, "the server closed the connection");
  EXPECT_EQ(fakes.ui.notices.back(),
            "IGate: the APRS-IS server 127.0.0.1:14580 is lost (the server closed the connection); "
            "trying again in 10 s.");
  // Nothing is gated meanwhile, and nothing waits for the server.
  Hear(Heard("APRS,N1ABC-9", ">while lost"));
  EXPECT_EQ(link.sent.size(), 1u);
  Tick(9.9);
  EXPECT_EQ(link.opens.size(), 1u);
  // 9.9 s and 0.2 s add up to just over the 10 s wait, so the second attempt falls in this step.
  Tick(0.2);
  EXPECT_EQ(link.opens.size(), 2u);
  IgateConnected(st->link, st->igate);
  EXPECT_EQ(link.sent.back(), "user N0IG-10 pass 23456 vers Tonewright 1.0 filter m/50");
  // A server that accepts and then says nothing (no keep-alive) is given up.
  const int closes = link.closes;
  Tick(89);
  EXPECT_EQ(link.closes, closes);
  // Any line from the server, even a comment, restarts the 90 s of silence. Without it the next 89
  // s would end the connection.
  FromServer("# keepalive");
  Tick(89);
  EXPECT_EQ(link.closes, closes);
  Tick(1.1);
  EXPECT_EQ(link.closes, closes + 1);
  EXPECT_EQ(fakes.ui.notices.back(),
            "IGate: the APRS-IS server 127.0.0.1:14580 has sent nothing for 90 s; trying again in 10 s.");
  // A connection attempt that gets nowhere is given up too.
  Tick(10.1);
  EXPECT_EQ(link.opens.size(), 3u);
  // No connection is reported after the third open, so the attempt itself times out after 30 s.
  Tick(30.1);
  EXPECT_EQ(fakes.ui.notices.back(),
            "IGate: the APRS-IS server 127.0.0.1:14580 does not answer; trying again in 10 s.");
}

TEST_F(IgateTest, BadLinesAreDroppedWithOneNotice) {
  Start();
  Hear(Heard("APRS,N1ABC-9", ">direct"));
  const std::size_t before = fakes.ui.notices.size();
  FromServer("garbage without a packet");
  FromServer("N2XYZ>APRS:>bell\x07");
  FromServer(std::string(5000, 'x'));
  // Three bad lines, one notice: the later ones are dropped quietly.
  EXPECT_EQ(fakes.ui.notices.size(), before + 1);
  EXPECT_EQ(fakes.ui.notices.back(), "IGate: a line from the APRS-IS server that is no packet was dropped.");
  // Starts with "#" like a keep-alive, but "unverified" in it earns a notice of its own.
  FromServer("# logresp N0IG-10 unverified, server T2TEST");
  EXPECT_EQ(fakes.ui.notices.back(), "IGate: the server did not take the passcode: nothing is gated to APRS-IS.");
  EXPECT_TRUE(ToAir().empty());
}

TEST_F(IgateTest, OffByDefaultAndWithBadSettings) {
  Settings defaults;
  EXPECT_FALSE(defaults.IgateEnabled);
  st->settings.IgateEnabled = false;
  // Switched off is not an error, so there is no notice, and starting afterwards opens nothing.
  EXPECT_TRUE(Configure().empty());
  StartIgate(st->link, st->igate);
  EXPECT_TRUE(link.opens.empty());
  st->settings.IgateEnabled = true;
  struct Case {
    void (*set)(Settings&);
    const char* notice;
  } const cases[] = {
      {[](Settings& s) { s.IgateCallsign = "N0 IG"; },
       "IGate: \"N0 IG\" is no callsign (Callsign in section IGate); the IGate is off."},
      {[](Settings& s) { s.IgateServer = ""; },
       "IGate: no APRS-IS server is set (Server and Port in section IGate); the IGate is off."},
      {[](Settings& s) { s.IgatePasscode = "abc"; },
       "IGate: the passcode is not a number (Passcode in section IGate); the IGate is off."},
  };
  for (const Case& c : cases) {
    // Builds a new station with good settings, so each case has just its own one wrong value and
    // the notice can be matched exactly.
    SetUp();
    c.set(st->settings);
    EXPECT_EQ(Configure(), std::vector<std::string>{c.notice});
    EXPECT_FALSE(st->igate.active);
  }
}

}  // namespace
}  // namespace tw
