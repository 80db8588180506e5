// Monitor entry texts, colours and the line-limited monitor buffer.
#include "ax25/monitor.h"

#include <gtest/gtest.h>

#include <string>

#include "station/station.h"
#include "support.h"

namespace tw {
namespace {

// The two times differ in hour, minute and second, so an entry that used the wrong one cannot
// match by accident.
const DateTime kLocal{2026, 5, 1, 12, 34, 56, 0};
const DateTime kUtc{2026, 5, 1, 10, 4, 5, 0};

// Sets the has-been-repeated bit of a digipeater, which the entry shows as an asterisk. Addresses
// take 7 bytes each and the first two are destination and source, so index 0 changes byte 7 * 2 +
// 6 = 20. The frame must really have a digipeater at that index, as nothing checks it. Works on a
// copy and changes no other byte, a checksum included.
Frame MarkRepeated(Frame frame, int index) {
  frame[7 * (2 + index) + 6] |= 0x80;
  return frame;
}

// The path lists the destination first, then the source and the digipeaters, while the entry text
// puts the source first.
Frame UiHello() {
  return MarkRepeated(
      BuildFrame("hello", "APRS,N0CALL-7,WIDE1-1,WIDE2-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1), 0);
}

// Hands over both times whichever one is wanted; only the utc flag decides which of them appears.
std::string Entry(const Frame& f, int direction = kMonitorReceived, const std::string& tag = "",
                  bool utc = false) {
  return MonitorEntryText(1, f, direction, tag, kLocal, kUtc, utc);
}

// ---- entry texts ----

TEST(MonitorEntryText, ReceivedUiWithDigipeaters) {
  EXPECT_EQ(Entry(UiHello()),
            "1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI C Pid=F0 Len=5> [12:34:56R]\r\nhello");
}

TEST(MonitorEntryText, SentRrResponseWithFinal) {
  // The two numbers after the PID are the receive and the send sequence number, in that order. The
  // last two arguments are the poll/final bit and the command flag: the same bit reads "F" in a
  // response and "P" in a command.
  Frame rr = BuildFrame("", "N1CALL,N0CALL", 0xF0, 3, 0, kClassS, kTypeRR, 1, 0);
  EXPECT_EQ(Entry(rr, kMonitorSent), "1:Fm N0CALL To N1CALL <RR R F R3> [12:34:56T]");
}

TEST(MonitorEntryText, ReceivedSabmWithPoll) {
  Frame sabm = BuildFrame("", "N0CALL,N1CALL", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1);
  EXPECT_EQ(Entry(sabm), "1:Fm N1CALL To N0CALL <SABM C P> [12:34:56R]");
}

struct KindCase {
  // Becomes part of the test's name, so it must be unique in the list and made of letters and
  // digits, as GoogleTest requires.
  const char* name;
  Frame frame;
  std::string expected;
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// dump the raw bytes of the struct.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.name;
}

class MonitorKindTest : public ::testing::TestWithParam<KindCase> {};

TEST_P(MonitorKindTest, Text) { EXPECT_EQ(Entry(GetParam().frame), GetParam().expected); }

// Makes a frame with any control byte, also one for which BuildFrame has no type here. The SABM
// serves only as a source of the address bytes.
Frame WithControl(std::uint8_t control, std::string_view rest = "") {
  Frame f = BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeSABM, 0, 1);
  // Keeps the two 7-byte addresses and drops the rest, so the control byte lands at index 14.
  f.resize(14);
  f.push_back(control);
  f.insert(f.end(), rest.begin(), rest.end());
  // Computed once the control byte and the rest are in place, because it covers everything before
  // it; it is then appended low byte first.
  std::uint16_t fcs = ComputeFcs(f, f.size());
  f.push_back(fcs & 0xFF);
  f.push_back(fcs >> 8);
  return f;
}

// Bit 0x10 of a U control byte is poll/final: 0xF3 has it and shows "P", while 0x6F and 0xAF do
// not. An unknown kind shows neither a length nor its bytes, so "xid" is absent from the text. For
// FRMR the PID argument 0x7F ends up as the first of the three information bytes, which are
// written in hex.
INSTANTIATE_TEST_SUITE_P(
    Kinds, MonitorKindTest,
    ::testing::Values(
        KindCase{"I", BuildFrame("data", "B,A", 0xF0, 5, 3, kClassI, kTypeI, 1, 1),
                 "1:Fm A To B <I C P R5 S3 Pid=F0 Len=4> [12:34:56R]\r\ndata"},
        KindCase{"RnrCommand", BuildFrame("", "B,A", 0, 7, 0, kClassS, kTypeRNR, 0, 1),
                 "1:Fm A To B <RNR C R7> [12:34:56R]"},
        KindCase{"RejResponse", BuildFrame("", "B,A", 0, 2, 0, kClassS, kTypeREJ, 0, 0),
                 "1:Fm A To B <REJ R R2> [12:34:56R]"},
        KindCase{"Disc", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeDISC, 1, 1),
                 "1:Fm A To B <DISC C P> [12:34:56R]"},
        KindCase{"Ua", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeUA, 1, 0),
                 "1:Fm A To B <UA R F> [12:34:56R]"},
        KindCase{"Dm", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeDM, 0, 0),
                 "1:Fm A To B <DM R> [12:34:56R]"},
        // Its three information bytes are the rejected control field and the
        // state, no PID and no text.
        KindCase{"Frmr", BuildFrame(Bytes{0x00, 0x01}, "B,A", 0x7F, 0, 0, kClassU, kTypeFRMR, 1, 0),
                 "1:Fm A To B <FRMR R F Len=3> [12:34:56R]\r\n7F 00 01"},
        KindCase{"Sabme", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeSABME, 1, 1),
                 "1:Fm A To B <SABME C P> [12:34:56R]"},
        KindCase{"SabmeNoPoll", WithControl(0x6F), "1:Fm A To B <SABME C> [12:34:56R]"},
        KindCase{"UiEmpty", BuildFrame("", "B,A", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1),
                 "1:Fm A To B <UI C Pid=F0 Len=0> [12:34:56R]\r\n"},
        KindCase{"XidIsUnknown", WithControl(0xAF, "xid"), "1:Fm A To B <UNKN C> [12:34:56R]"},
        KindCase{"TestIsUnknown", WithControl(0xF3), "1:Fm A To B <UNKN C P> [12:34:56R]"}),
    [](const auto& info) { return std::string(info.param.name); });

// Frames of one of our modulo-128 links: two control bytes, 7-bit numbers.
struct ExtendedCase {
  const char* name;
  Frame frame;
  // Passed on as it is: 0 gives the "R" of a received frame after the time, 1 the "T" of a sent
  // one.
  int direction;
  std::string text;
};

void PrintTo(const ExtendedCase& c, std::ostream* os) {
  *os << c.name;
}

// Supervisory frames carry no information and no send number, so only the type, the receive number
// and the two flags vary.
Frame S128(std::uint8_t type, std::uint8_t nr, int pf, int command) {
  return BuildExtendedFrame(ByteView{}, "B,A", 0, nr, 0, kClassS, type, pf, command);
}

class ExtendedEntryTest : public ::testing::TestWithParam<ExtendedCase> {};

// The last argument, true, makes the reader take two control bytes. It has to come from the
// caller: the tests for modulo 8 leave it out, and there XID reads as unknown, while here it has
// its name.
TEST_P(ExtendedEntryTest, ReadsBothControlBytes) {
  EXPECT_EQ(
      MonitorEntryText(1, GetParam().frame, GetParam().direction, "", kLocal, kUtc, false, true),
      GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, ExtendedEntryTest,
    ::testing::Values(
        ExtendedCase{
            "IPoll",
            BuildExtendedFrame(Bytes{'h', 'i'}, "B,A", 0xF0, 100, 127, kClassI, kTypeI, 1, 1), 0,
            "1:Fm A To B <I C P R100 S127 Pid=F0 Len=2> [12:34:56R]\r\nhi"},
        ExtendedCase{
            "ISent256",
            BuildExtendedFrame(Bytes(256, 'x'), "B,A", 0xF0, 3, 5, kClassI, kTypeI, 0, 1), 1,
            "1:Fm A To B <I C R3 S5 Pid=F0 Len=256> [12:34:56T]\r\n" + std::string(256, 'x')},
        ExtendedCase{"RRFinal", S128(kTypeRR, 77, 1, 0), 0, "1:Fm A To B <RR R F R77> [12:34:56R]"},
        ExtendedCase{"RRPollSent", S128(kTypeRR, 127, 1, 1), 1,
                     "1:Fm A To B <RR C P R127> [12:34:56T]"},
        ExtendedCase{"RNR", S128(kTypeRNR, 64, 0, 0), 0, "1:Fm A To B <RNR R R64> [12:34:56R]"},
        ExtendedCase{"REJ", S128(kTypeREJ, 8, 0, 0), 0, "1:Fm A To B <REJ R R8> [12:34:56R]"},
        ExtendedCase{"SREJFinal", S128(kTypeSREJ, 9, 1, 0), 0,
                     "1:Fm A To B <SREJ R F R9> [12:34:56R]"},
        ExtendedCase{"SREJSent", S128(kTypeSREJ, 120, 0, 0), 1,
                     "1:Fm A To B <SREJ R R120> [12:34:56T]"},
        ExtendedCase{"SABMESent", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeSABME, 1, 1), 1,
                     "1:Fm A To B <SABME C P> [12:34:56T]"},
        ExtendedCase{
            "XIDSent",
            BuildFrame(Bytes{0x82, 0x80, 0x00, 0x00}, "B,A", 0, 0, 0, kClassU, kTypeXID, 1, 1), 1,
            "1:Fm A To B <XID C P> [12:34:56T]"},
        ExtendedCase{
            "XIDAnswer",
            BuildFrame(Bytes{0x82, 0x80, 0x00, 0x00}, "B,A", 0, 0, 0, kClassU, kTypeXID, 1, 0), 0,
            "1:Fm A To B <XID R F> [12:34:56R]"},
        // U frames have one control byte at either modulus.
        ExtendedCase{"UA", BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeUA, 1, 0), 0,
                     "1:Fm A To B <UA R F> [12:34:56R]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MonitorEntryText, BothOrNeitherCommandBitsShowResponse) {
  Frame f = BuildFrame("", "B,A", 0, 0, 0, kClassU, kTypeSABM, 1, 1);
  Frame both = f, neither = f;
  // The command flag is the top bit of the last byte of each address: byte 6 for the destination,
  // byte 13 for the source. A command has only the first set, a response only the second. Equal
  // bits say neither, and the entry then falls back to "R", which also turns the poll into "F".
  both[13] |= 0x80;
  neither[6] &= 0x7F;
  EXPECT_EQ(Entry(both), "1:Fm A To B <SABM R F> [12:34:56R]");
  EXPECT_EQ(Entry(neither), "1:Fm A To B <SABM R F> [12:34:56R]");
}

TEST(MonitorEntryText, AnnotationFollowsTheTime) {
  Frame sabm = BuildFrame("", "N0CALL,N1CALL", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1);
  EXPECT_EQ(Entry(sabm, kMonitorReceived, "+1"), "1:Fm N1CALL To N0CALL <SABM C P> [12:34:56R] [+1]");
  // The tag belongs to the header line, so it stands before the line break and the information
  // text.
  EXPECT_EQ(Entry(UiHello(), kMonitorReceived, "E"),
            "1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI C Pid=F0 Len=5> [12:34:56R] [E]\r\nhello");
}

TEST(MonitorEntryText, UtcTimePart) {
  EXPECT_EQ(Entry(UiHello(), kMonitorSent, "", true),
            "1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI C Pid=F0 Len=5> [UTC:10:04:05T]\r\nhello");
}

TEST(MonitorEntryText, ChannelPrefix) {
  Frame sabm = BuildFrame("", "N0CALL,N1CALL", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1);
  EXPECT_EQ(MonitorEntryText(2, sabm, 0, "", kLocal, kUtc, false),
            "2:Fm N1CALL To N0CALL <SABM C P> [12:34:56R]");
}

TEST(MonitorEntryText, NonAx25NoticeUsesFrameLengthLessTwoAndLocalTime) {
  Frame twenty(20, 0x01);
  // UTC is asked for, yet the notice shows local time. Its length leaves out two bytes: 20 - 2 =
  // 18.
  EXPECT_EQ(MonitorEntryText(1, twenty, 0, "NON-AX25", kLocal, kUtc, true),
            "1: <NON-AX25 frame Len=18> [12:34:56R]");
  // A frame shorter than two bytes gives a length of 0, not a negative one.
  EXPECT_EQ(NonAx25Notice(2, 1, kLocal), "2: <NON-AX25 frame Len=0> [12:34:56R]");
}

TEST(MonitorEntryText, NetRomInformationIsDecodedWithRawLength) {
  // Writes a call the way AX.25 addresses hold it: padded with spaces to six characters, each
  // shifted left by one bit, then a byte with the SSID in bits 1 to 4.
  auto addr = [](std::string call, int ssid) {
    call.resize(6, ' ');
    std::string a;
    for (char c : call) a += static_cast<char>(c << 1);
    a += static_cast<char>(0x60 | (ssid << 1));
    return a;
  };
  // Two 7-byte addresses, the time to live, a 5-byte transport header and two bytes of text make
  // 22. The header gives circuit 1234, send number 3, receive number 7 and 5 for INFO. An SSID of
  // 0 leaves the call without a suffix.
  std::string info = addr("N0CALL", 1) + addr("N1CALL", 0) + "\x07" + "\x12\x34\x03\x07\x05" + "hi";
  // The numbers of the link layer, R1 S2, differ from the S3 R7 inside the packet, so a mix-up of
  // the two layers would show.
  Frame f = BuildFrame(info, "N1CALL-2,N0CALL-2", 0xCF, 1, 2, kClassI, kTypeI, 0, 1);
  EXPECT_EQ(Entry(f),
            "1:Fm N0CALL-2 To N1CALL-2 <I C R1 S2 Pid=CF Len=22> [12:34:56R]\r\n"
            "  [NETROM] N0CALL-1 to N1CALL ttl=7 cct=1234 <INFO S3 R7>:\r\nhi");
}

TEST(MonitorEntryText, IpInformationIsDecoded) {
  // The explicit length of 12 is needed because the literal contains zero bytes, at which a string
  // built from the pointer alone would end. The header is 20 bytes and the total length 0x0017 is
  // 23, which leaves three bytes of text. Protocol 0x2F is 47, shown by its number, and 0x40 is a
  // time to live of 64.
  std::string ip = std::string("\x45\x00\x00\x17\x00\x01\x00\x00\x40\x2F\x00\x00", 12) +
                   "\x2C\x01\x02\x03\x2C\x04\x05\x06" + "gre";
  Frame f = BuildFrame(ip, "QST,N0CALL", 0xCC, 0, 0, kClassU, kTypeUI, 0, 1);
  EXPECT_EQ(Entry(f),
            "1:Fm N0CALL To QST <UI C Pid=CC Len=23> [12:34:56R]\r\n"
            "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=Type47 ttl=64 len=23\r\n"
            "gre");
}

TEST(CleanMonitorText, ControlBytes) {
  // A line feed is dropped and a carriage return becomes CR LF, so a CR LF pair comes out
  // unchanged. Tabs stay, other bytes below 0x20 go, and 0x7F and above pass through. In the case
  // with a zero byte, the literal is split before "b" because "b" is a hex digit and would join
  // the escape; the length 6 keeps the zero from ending the string.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\nb", "ab"},
      {"a\rb", "a\r\nb"},
      {"a\r\nb", "a\r\nb"},
      {"a\tb", "a\tb"},
      {std::string("a\x00\x01\x1B\x1F" "b", 6), "ab"},
      {"\x7F\x80\xFF", "\x7F\x80\xFF"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(CleanMonitorText(c.in), c.out);
}

TEST(MonitorEntryText, InformationControlBytesAreCleaned) {
  // Twelve bytes go in and Len says 12, although the line feed and the 0x07 are gone from the
  // text: the length is that of the frame, not of what is shown.
  Frame f = BuildFrame(std::string("l1\nl2\rl3\tx\x07y"), "B,A", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  EXPECT_EQ(Entry(f), "1:Fm A To B <UI C Pid=F0 Len=12> [12:34:56R]\r\nl1l2\r\nl3\txy");
}

TEST(MonitorEntryColour, ByDirectionAndExclusion) {
  EXPECT_EQ(MonitorEntryColour(false, kMonitorReceived), MonitorColour::Black);
  EXPECT_EQ(MonitorEntryColour(false, kMonitorSent), MonitorColour::Maroon);
  // Exclusion wins over direction, so an excluded frame is green whether sent or received.
  EXPECT_EQ(MonitorEntryColour(true, kMonitorReceived), MonitorColour::Green);
  EXPECT_EQ(MonitorEntryColour(true, kMonitorSent), MonitorColour::Green);
}

// ---- buffer ----

TEST(MonitorBuffer, SplitsEntriesIntoLinesAndKeepsTheNewest) {
  MonitorBuffer b;
  AppendMonitorEntry(b, "one", MonitorColour::Black, 4);
  AppendMonitorEntry(b, "two\r\nthree\r\nfour", MonitorColour::Maroon, 4);
  EXPECT_EQ(MonitorText(b), "one\ntwo\nthree\nfour");
  // Four lines are held and the limit is four, so two new ones push out "one" and "two". The cut
  // falls inside the second entry, which shows that lines are dropped singly.
  AppendMonitorEntry(b, "five\r\nsix", MonitorColour::Green, 4);
  EXPECT_EQ(MonitorText(b), "three\nfour\nfive\nsix");
  ASSERT_EQ(b.lines.size(), 4u);
  // Each line keeps the colour of its entry, so "three" is still maroon after the start of that
  // entry has gone.
  EXPECT_EQ(b.lines[0].colour, MonitorColour::Maroon);
  EXPECT_EQ(b.lines[3].colour, MonitorColour::Green);
  ClearMonitor(b);
  EXPECT_TRUE(b.lines.empty());
  EXPECT_EQ(MonitorText(b), "");
}

TEST(MonitorBuffer, TrailingLineBreakMakesAnEmptyLine) {
  MonitorBuffer b;
  // The part after the last break counts as a line even when it is empty, so this entry uses up
  // two lines of the limit.
  AppendMonitorEntry(b, "head\r\n", MonitorColour::Black, 10);
  EXPECT_EQ(b.lines.size(), 2u);
  EXPECT_EQ(MonitorText(b), "head\n");
}

// ---- the station entry ----

class AddMonitorLineTest : public ::testing::Test {
 protected:
  // The station gets pointers to the fixture's own clock and user interface. The times can be set
  // after it is built because the clock is read for each entry.
  AddMonitorLineTest() {
    Platform p;
    p.clock = &clock;
    p.ui = &ui;
    st = MakeStation(p);
    clock.local = kLocal;
    clock.utc = kUtc;
  }
  test::FakeClock clock;
  test::FakeUserInterface ui;
  // Declared after the clock and the user interface, so it is destroyed before them and never
  // holds pointers to objects that are gone.
  std::unique_ptr<Station> st;
};

TEST_F(AddMonitorLineTest, ShowsAndKeepsTheEntry) {
  AddMonitorLine(st->link, 1, UiHello(), false, kMonitorReceived, "");
  ASSERT_EQ(ui.monitor.size(), 1u);
  EXPECT_EQ(ui.monitor[0].text,
            "1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI C Pid=F0 Len=5> [12:34:56R]\r\nhello");
  EXPECT_EQ(ui.monitor[0].colour, MonitorColour::Black);
  // The user interface receives the entry with its CR LF, while the buffer stores separate lines
  // and joins them with a bare line feed.
  EXPECT_EQ(MonitorText(st->monitor.buffer),
            "1:Fm N0CALL-7 To APRS Via WIDE1-1*,WIDE2-1 <UI C Pid=F0 Len=5> [12:34:56R]\nhello");
}

TEST_F(AddMonitorLineTest, ColoursAndUtcSetting) {
  st->settings.UTCTime = true;
  Frame sabm = BuildFrame("", "N0CALL,N1CALL", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1);
  AddMonitorLine(st->link, 2, sabm, false, kMonitorSent, "");
  // The flag before the direction marks the frame as excluded, hence green and not the black of
  // other received frames.
  AddMonitorLine(st->link, 2, sabm, true, kMonitorReceived, "");
  AddMonitorLine(st->link, 2, Frame(20, 0x01), false, kMonitorReceived, "NON-AX25");
  ASSERT_EQ(ui.monitor.size(), 3u);
  EXPECT_EQ(ui.monitor[0].text, "2:Fm N1CALL To N0CALL <SABM C P> [UTC:10:04:05T]");
  EXPECT_EQ(ui.monitor[0].colour, MonitorColour::Maroon);
  EXPECT_EQ(ui.monitor[1].text, "2:Fm N1CALL To N0CALL <SABM C P> [UTC:10:04:05R]");
  EXPECT_EQ(ui.monitor[1].colour, MonitorColour::Green);
  // The notice keeps local time even with the UTC setting on.
  EXPECT_EQ(ui.monitor[2].text, "2: <NON-AX25 frame Len=18> [12:34:56R]");
}

TEST_F(AddMonitorLineTest, KeepsNrMonitorLinesNewestLines) {
  st->settings.NRMonitorLines = 10;
  for (int i = 0; i < 12; ++i) {
    // Each entry gets its own second, so the times show which ones survive: twelve one-line
    // entries with a limit of ten lose seconds 0 and 1.
    clock.local.second = i;
    AddMonitorLine(st->link, 1, BuildFrame("", "N0CALL,N1CALL", 0, 0, 0, kClassU, kTypeSABM, 1, 1), false,
                   kMonitorReceived, "");
  }
  const auto& lines = st->monitor.buffer.lines;
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines.front().text, "1:Fm N1CALL To N0CALL <SABM C P> [12:34:02R]");
  EXPECT_EQ(lines.back().text, "1:Fm N1CALL To N0CALL <SABM C P> [12:34:11R]");
  // The limit applies to the buffer alone; the user interface was handed every entry.
  EXPECT_EQ(ui.monitor.size(), 12u);
}

TEST_F(AddMonitorLineTest, LimitCountsLinesNotEntries) {
  st->settings.NRMonitorLines = 10;
  // Six entries of two lines make twelve, so the two oldest lines go, which is one whole entry,
  // and the first line left is again a header.
  for (int i = 0; i < 6; ++i) AddMonitorLine(st->link, 1, UiHello(), false, kMonitorReceived, "");
  const auto& lines = st->monitor.buffer.lines;
  ASSERT_EQ(lines.size(), 10u);
  // Searching backwards from position 0 can match only at the start, so this checks a prefix.
  EXPECT_EQ(lines.front().text.rfind("1:Fm N0CALL-7", 0), 0u);
  EXPECT_EQ(lines.back().text, "hello");
}

TEST(AddMonitorLine, RunsWithoutClockOrUserInterface) {
  // A platform with null pointers throughout: an entry must still reach the buffer, with a time of
  // all zeros and nothing shown.
  auto st = MakeStation(Platform{});
  AddMonitorLine(st->link, 1, Frame(3, 0), false, kMonitorReceived, "NON-AX25");
  AddMonitorLine(st->link, 1, Frame{}, false, kMonitorReceived, "");
  // One line is the notice; the other two come from the empty frame, which must be handled without
  // reading past its end.
  ASSERT_EQ(st->monitor.buffer.lines.size(), 3u);
  EXPECT_EQ(st->monitor.buffer.lines[0].text, "1: <NON-AX25 frame Len=1> [00:00:00R]");
}

}  // namespace
}  // namespace tw
