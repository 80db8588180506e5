// Frame codec, address text forms, exclusion lists and the NET/ROM and IP decoders.
#include "ax25/ax25.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

// Takes ints so that hex values, character literals and expressions such as totalLength >> 8 can
// share one braced list. Values are cut to their low eight bits.
Bytes B(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// The length comes from the view, so no terminating zero gets into the bytes. A string literal
// passed here would end at its first embedded zero.
Bytes Str(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Joins the parts in list order. The list holds copies, so a caller may assign the result back to
// a variable that is itself one of the parts.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// One 7-byte address as it appears inside a frame (reserved bits set).
Bytes Addr(std::string call, int ssid, bool last = false) {
  // Resizing both pads and cuts: "AB" becomes "AB" and four spaces, and a longer call loses its
  // tail. The six characters are what keeps the address at seven bytes.
  call.resize(6, ' ');
  Bytes out;
  // The shift leaves bit 0 clear, because a set bit 0 marks the end of the address field. 'A'
  // (0x41) becomes 0x82 and a space becomes 0x40.
  for (char c : call) out.push_back(static_cast<std::uint8_t>(c << 1));
  // The SSID sits in bits 1 to 4 between the reserved bits 0x60 and the extension bit. SSID 7 in
  // the last address gives 0x60 | 0x0E | 0x01 = 0x6F. The value is not masked here, so callers
  // must keep ssid within 0 to 15.
  out.push_back(static_cast<std::uint8_t>(0x60 | (ssid << 1) | (last ? 1 : 0)));
  return out;
}

// The sum is taken before anything is appended, then goes in low byte first: 0x4937 is stored as
// 0x37, 0x49. The other order would not give the residue that ComputeFcs yields over a whole
// frame.
Bytes WithFcs(Bytes body) {
  std::uint16_t fcs = ComputeFcs(body, body.size());
  body.push_back(fcs & 0xFF);
  body.push_back(fcs >> 8);
  return body;
}

// Sets the has-been-repeated bit of digipeater `index` (0 = first digipeater).
Frame MarkRepeated(Frame frame, int index) {
  // Adding 2 skips destination and source, and 6 selects the SSID byte, so index 0 changes byte 20
  // and index 1 byte 27. The FCS is not recomputed; the tests that use this look at decoded
  // addresses, not at the checksum.
  frame[7 * (2 + index) + 6] |= 0x80;
  return frame;
}

// Goes through a real build and decode, so callers get the address text in the form a received
// frame has, with SSID bytes as characters, and not the comma-separated path they passed in.
std::string AddressTextOf(std::string_view path, int command = 1) {
  return DecodeFrame(BuildFrame("x", path, 0xF0, 0, 0, kClassU, kTypeUI, 0, command)).AddressText;
}

// ---- frame check sequence ----

TEST(ComputeFcs, CheckValueOfTheDigitString) {
  // 0x906E is the well-known check value of CRC-16/X.25 for these nine digits. It settles
  // polynomial, initial value, bit order and final complement together.
  Bytes digits = Str("123456789");
  EXPECT_EQ(ComputeFcs(digits, digits.size()), 0x906E);
}

// The buffer holds twelve bytes but the length says nine, so the result must equal that of the
// digits alone. Building and checking both depend on this, as they leave out a trailing FCS.
TEST(ComputeFcs, CoversOnlyTheGivenLength) {
  Bytes digits = Str("123456789xyz");
  EXPECT_EQ(ComputeFcs(digits, 9), 0x906E);
}

// A length of 4 over three bytes must not read past the end. It gives the same 0xFFFF as length 0,
// so a caller cannot tell the two cases apart by the result.
TEST(ComputeFcs, ZeroOrOversizeLengthGivesUncomplementedInitialValue) {
  Bytes data = Str("abc");
  EXPECT_EQ(ComputeFcs(data, 0), 0xFFFF);
  EXPECT_EQ(ComputeFcs(data, 4), 0xFFFF);
  EXPECT_EQ(ComputeFcs(Bytes{}, 0), 0xFFFF);
}

TEST(ComputeFcs, FrameWithItsFcsHasTheGoodResidue) {
  // Over a frame including its FCS, CRC-16/X.25 leaves the fixed residue 0x0F47.
  Frame f = BuildFrame("hello", "APRS,N0CALL-7", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  // The length here includes the two FCS bytes. The register ends at 0xF0B8, and the final
  // complement turns that into 0x0F47.
  EXPECT_EQ(ComputeFcs(f, f.size()), 0x0F47);
}

// ---- building ----

TEST(BuildFrame, UiCommandExactBytes) {
  Frame f = BuildFrame("abc", "CQ-0,N0CALL-7", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  // The characters are shifted left by one: 'C' 0x43 gives 0x86 and 'Q' 0x51 gives 0xA2. The SSID
  // byte 0xE0 is 0x60 plus the C bit 0x80, and the source's 0x6F is 0x60 plus SSID 7 shifted plus
  // the extension bit.
  Frame expected = B({0x86, 0xA2, 0x40, 0x40, 0x40, 0x40, 0xE0,  // CQ-0, C bit set
                      0x9C, 0x60, 0x86, 0x82, 0x98, 0x98, 0x6F,  // N0CALL-7, last address
                      0x03, 0xF0, 'a', 'b', 'c', 0x37, 0x49});
  EXPECT_EQ(f, expected);

  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameClass, kClassU);
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(d.Command, 1);
  EXPECT_EQ(d.PF, 0);
  EXPECT_EQ(d.Pid, 0xF0);
  EXPECT_EQ(d.Info, Str("abc"));
  // The address text holds every address byte shifted right by one. 0xE0 becomes 0x70, so the C
  // bit survives as bit 6, while 0x6F becomes 0x37 and loses its extension bit. The padding spaces
  // stay in.
  EXPECT_EQ(d.AddressText, std::string("CQ    ") + char(0x70) + "N0CALL" + char(0x37));
}

TEST(BuildFrame, UiResponseSwapsTheCommandBits) {
  Frame f = BuildFrame("abc", "CQ-0,N0CALL-7", 0xF0, 0, 0, kClassU, kTypeUI, 0, 0);
  // 14 address bytes, control, PID, three information bytes and two FCS bytes make 21, which puts
  // the FCS at indexes 19 and 20.
  ASSERT_EQ(f.size(), 21u);
  EXPECT_EQ(f[6], 0x60);
  // 0x6F of the command form plus the C bit 0x80, which a response carries in the source and not
  // in the destination.
  EXPECT_EQ(f[13], 0xEF);
  EXPECT_EQ(DecodeFrame(f).Command, 0);
  std::uint16_t fcs = ComputeFcs(f, f.size() - 2);
  EXPECT_EQ(f[19], fcs & 0xFF);
  EXPECT_EQ(f[20], fcs >> 8);
}

// One row gives the inputs of BuildFrame and the control byte they must produce. hasInfo tells
// whether this kind of frame carries PID and information; the test passes both for every row, so
// rows with false also show that they are dropped.
struct ControlCase {
  const char* name;
  std::uint8_t frameClass, frameType, nr, ns;
  int pf, command;
  std::uint8_t control;
  bool hasInfo;
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside the
// type. Without it a failing row would be printed as raw bytes.
void PrintTo(const ControlCase& c, std::ostream* os) {
  *os << c.name;
}

class ControlByteTest : public ::testing::TestWithParam<ControlCase> {};

TEST_P(ControlByteTest, BuildsAndDecodesTheControlByte) {
  const ControlCase& c = GetParam();
  Frame f = BuildFrame("zz", "N1CALL,N0CALL", 0xF0, c.nr, c.ns, c.frameClass, c.frameType, c.pf,
                       c.command);
  // Stops the test before f[14] is read if the frame came out too short.
  ASSERT_GE(f.size(), 17u);
  EXPECT_EQ(f[14], c.control);
  // 14 address bytes, one control byte and two FCS bytes make 17. PID and "zz" add three.
  EXPECT_EQ(f.size(), c.hasInfo ? 20u : 17u);

  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameClass, c.frameClass);
  EXPECT_EQ(d.FrameType, c.frameType);
  EXPECT_EQ(d.PF, c.pf);
  EXPECT_EQ(d.Command, c.command);
  EXPECT_EQ(d.NR, c.frameClass == kClassU ? 0 : c.nr);
  EXPECT_EQ(d.NS, c.frameClass == kClassI ? c.ns : 0);
  EXPECT_EQ(d.Pid, c.hasInfo ? 0xF0 : 0);
  EXPECT_EQ(d.Info, c.hasInfo ? Str("zz") : Bytes{});
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, ControlByteTest,
    ::testing::Values(ControlCase{"I_nr5_p1_ns3", kClassI, kTypeI, 5, 3, 1, 1, 0xB6, true},
                      ControlCase{"I_nr7_ns7", kClassI, kTypeI, 7, 7, 0, 1, 0xEE, true},
                      ControlCase{"RR_nr2_f1", kClassS, kTypeRR, 2, 0, 1, 0, 0x51, false},
                      ControlCase{"RNR_nr4", kClassS, kTypeRNR, 4, 0, 0, 0, 0x85, false},
                      ControlCase{"REJ_nr1_p1", kClassS, kTypeREJ, 1, 0, 1, 1, 0x39, false},
                      ControlCase{"SABM_p1", kClassU, kTypeSABM, 0, 0, 1, 1, 0x3F, false},
                      ControlCase{"UA_f1", kClassU, kTypeUA, 0, 0, 1, 0, 0x73, false},
                      ControlCase{"DM_f1", kClassU, kTypeDM, 0, 0, 1, 0, 0x1F, false},
                      ControlCase{"DISC_p1", kClassU, kTypeDISC, 0, 0, 1, 1, 0x53, false},
                      ControlCase{"UI_p1", kClassU, kTypeUI, 0, 0, 1, 1, 0x13, true},
                      ControlCase{"FRMR", kClassU, kTypeFRMR, 0, 0, 0, 0, 0x87, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Modulo 128: I and S frames carry two control bytes, U frames one.
struct ExtendedCase {
  const char* name;
  std::uint8_t frameClass, frameType, nr, ns, pf;
  Bytes control;
};

void PrintTo(const ExtendedCase& c, std::ostream* os) { *os << c.name; }

class ExtendedControlTest : public ::testing::TestWithParam<ExtendedCase> {};

TEST_P(ExtendedControlTest, BuildsAndDecodesTheControlField) {
  const ExtendedCase& c = GetParam();
  const Frame f = BuildExtendedFrame(Str("zz"), "A,B", 0xF0, c.nr, c.ns, c.frameClass,
                                     c.frameType, c.pf, 1);
  // Here the class alone decides whether PID and information are expected. That suits the table,
  // whose U rows are SABME and UA; a UI or FRMR row would need a flag of its own, as ControlCase
  // has.
  const bool info = c.frameClass == kClassI;
  // The 14 are the two addresses of "A,B", the 3 are PID and "zz", and the 2 are the FCS.
  ASSERT_EQ(f.size(), 14 + c.control.size() + (info ? 3 : 0) + 2);
  EXPECT_EQ(Bytes(f.begin() + 14, f.begin() + 14 + static_cast<long>(c.control.size())), c.control);
  const DecodedFrame d = DecodeExtendedFrame(f);
  EXPECT_EQ(d.FrameClass, c.frameClass);
  EXPECT_EQ(d.FrameType, c.frameType);
  EXPECT_EQ(d.PF, c.pf);
  EXPECT_EQ(d.NR, c.frameClass == kClassU ? 0 : c.nr);
  EXPECT_EQ(d.NS, info ? c.ns : 0);
  EXPECT_EQ(d.Pid, info ? 0xF0 : 0);
  EXPECT_EQ(d.Info, info ? Str("zz") : Bytes{});
}

// N(S) fills the upper seven bits of the first byte, N(R) those of the second, and P/F is bit 0 of
// the second. N(S) 126 gives 0xFC, and N(R) 127 with P gives 0xFE | 0x01 = 0xFF. For RR with N(R)
// 100 and F the second byte is 200 | 1 = 0xC9. U frames keep P/F at 0x10, as in modulo 8: 0x6F
// becomes 0x7F.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ExtendedControlTest,
    ::testing::Values(ExtendedCase{"I_nr127_ns126_p", kClassI, kTypeI, 127, 126, 1, {0xFC, 0xFF}},
                      ExtendedCase{"I_nr0_ns5", kClassI, kTypeI, 0, 5, 0, {0x0A, 0x00}},
                      ExtendedCase{"RR_nr100_f", kClassS, kTypeRR, 100, 0, 1, {0x01, 0xC9}},
                      ExtendedCase{"RNR_nr1", kClassS, kTypeRNR, 1, 0, 0, {0x05, 0x02}},
                      ExtendedCase{"REJ_nr64", kClassS, kTypeREJ, 64, 0, 0, {0x09, 0x80}},
                      ExtendedCase{"SREJ_nr9_f", kClassS, kTypeSREJ, 9, 0, 1, {0x0D, 0x13}},
                      ExtendedCase{"SABME_p", kClassU, kTypeSABME, 0, 0, 1, {0x7F}},
                      ExtendedCase{"UA_f", kClassU, kTypeUA, 0, 0, 1, {0x73}}),
    [](const auto& info) { return std::string(info.param.name); });

// BuildFrame writes a modulo 8 RR with one control byte, 17 bytes in total. Read as modulo 128,
// the second control byte would have to come from the FCS, so the decoder gives up and returns an
// empty result.
TEST(DecodeExtendedFrame, OneControlByteWhereTwoBelongDecodesEmpty) {
  EXPECT_TRUE(DecodeExtendedFrame(BuildFrame("", "A,B", 0, 3, 0, kClassS, kTypeRR, 0, 1))
                  .AddressText.empty());
}

// The bit is set for exactly 1 and not for any nonzero value: pf 2 leaves SABM at 0x2F, where 1
// would give 0x3F.
TEST(BuildFrame, PfOtherThanOneSetsNoPollBit) {
  Frame f = BuildFrame("", "A,B", 0xF0, 0, 0, kClassU, kTypeSABM, 2, 1);
  EXPECT_EQ(f[14], 0x2F);
}

// With fewer than two addresses the address field is empty and the frame starts at its control
// byte. The RR has N(R) 3, hence 0x60 | 0x01 = 0x61, and its information "a" is dropped as for
// every S frame.
TEST(BuildFrame, SingleElementPathGivesNoAddressField) {
  Frame f = BuildFrame("a", "N0CALL-1", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  EXPECT_EQ(f, WithFcs(B({0x03, 0xF0, 'a'})));
  Frame s = BuildFrame("a", "", 0xF0, 3, 0, kClassS, kTypeRR, 0, 0);
  EXPECT_EQ(s, WithFcs(B({0x61})));
}

// The default of 1 lets the command rows leave the last member out; the response rows end in an
// explicit 0.
struct AddressCase {
  const char* path;
  Bytes expected;
  int command = 1;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
  *os << (*c.path ? c.path : "(empty)") << (c.command ? " command" : " response");
}

class EncodeAddressTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(EncodeAddressTest, ExactBytes) {
  EXPECT_EQ(EncodeAddress(GetParam().path, GetParam().command), GetParam().expected);
}

// Addr with the C bit added. The bit belongs to the destination of a command and to the source of
// a response, so the table uses this for either position.
Bytes CommandAddr(std::string call, int ssid, bool last = false) {
  Bytes a = Addr(std::move(call), ssid, last);
  a[6] |= 0x80;
  return a;
}

// SSIDs keep their low four bits: 257 gives 1 and 99 gives 3. Unmasked, 64 shifted left would be
// 0x80 and set the C or H bit, and 48 would run into the reserved bits. Spaces around a number are
// skipped, but "1x" counts as 0, not 1. "A,-3,C" stops at the empty source callsign, which leaves
// one address, and fewer than two give an empty field.
INSTANTIATE_TEST_SUITE_P(
    Paths, EncodeAddressTest,
    ::testing::Values(
        // Long callsigns are cut to six characters; letter case is kept.
        AddressCase{"ABCDEFGH-1,n0call-2", Cat({CommandAddr("ABCDEF", 1), Addr("n0call", 2, true)})},
        // Non-numeric, empty and missing SSIDs are 0.
        AddressCase{"N0CALL-x,N1CALL-", Cat({CommandAddr("N0CALL", 0), Addr("N1CALL", 0, true)})},
        AddressCase{"N0CALL- 5 ,N1CALL-1x", Cat({CommandAddr("N0CALL", 5), Addr("N1CALL", 0, true)})},
        AddressCase{"AB,CD", Cat({CommandAddr("AB", 0), Addr("CD", 0, true)})},
        // Digipeaters carry a clear H bit; only the last address has the extension bit.
        AddressCase{"APRS,N0CALL-7,WIDE1-1,WIDE2-2",
                    Cat({CommandAddr("APRS", 0), Addr("N0CALL", 7), Addr("WIDE1", 1),
                         Addr("WIDE2", 2, true)})},
        // The path ends at the first empty callsign.
        // As a response the source carries the C bit; digipeaters never do.
        AddressCase{"APRS,N0CALL-7,WIDE1-1",
                    Cat({Addr("APRS", 0), CommandAddr("N0CALL", 7), Addr("WIDE1", 1, true)}), 0},
        // An SSID out of range keeps to its four bits: neither the C bit of a
        // command's source nor a response's destination is touched.
        AddressCase{"A-257,B-15", Cat({CommandAddr("A", 1), Addr("B", 15, true)})},
        AddressCase{"CQ,N0CALL-16", Cat({CommandAddr("CQ", 0), Addr("N0CALL", 0, true)})},
        AddressCase{"N0CALL-16,N0UV-99", Cat({Addr("N0CALL", 0), CommandAddr("N0UV", 3, true)}), 0},
        AddressCase{"A-48,B-64,C-112", Cat({CommandAddr("A", 0), Addr("B", 0), Addr("C", 0, true)})},
        AddressCase{"A,B,,C", Cat({CommandAddr("A", 0), Addr("B", 0, true)})},
        AddressCase{"A,-3,C", Bytes{}},
        AddressCase{"", Bytes{}},
        AddressCase{"N0CALL", Bytes{}}));

// What EncodeAddress would cut to four bits is reported here. Text that is not a number passes,
// since it is encoded as 0. Leading zeros do not matter, and a number too long for 64 bits must
// still count as out of range. Just the part up to a second hyphen is looked at, so "-16-3" fails
// and "-3-99" passes.
TEST(SsidInRange, NumbersBeyond15AreRefused) {
  struct Case {
    const char* call;
    bool fits;
  } cases[] = {{"N0CALL", true},     {"N0CALL-0", true},   {"N0CALL-15", true},
               {"N0CALL-015", true}, {"N0CALL- 7 ", true}, {"N0CALL-x", true},
               {"N0CALL-", true},    {"N0CALL-16", false}, {"N0UV-99", false},
               {"N0CALL-0016", false}, {"N0CALL-99999999999999999999", false},
               {"N0CALL-16-3", false}, {"N0CALL-3-99", true}};
  for (const Case& c : cases) EXPECT_EQ(SsidInRange(c.call), c.fits) << c.call;
}

TEST(EncodeAddress, AtMostTenAddresses) {
  // Destination, source and ten digipeaters make twelve elements. Ten fit, so the field ends with
  // R8 and is 10 * 7 = 70 bytes long.
  std::string path = "D,S";
  for (int i = 1; i <= 10; ++i) path += ",R" + std::to_string(i);
  Bytes field = EncodeAddress(path, 0);
  ASSERT_EQ(field.size(), 70u);
  // The tenth address starts at 9 * 7 = 63, and its SSID byte is 69. The extension bit must be
  // there, on the last address kept, although the path goes on to R10.
  EXPECT_EQ(field[63], 'R' << 1);
  EXPECT_EQ(field[64], '8' << 1);
  EXPECT_EQ(field[69] & 1, 1);
}

// ---- decoding ----

TEST(DecodeFrame, CommandNeedsDestinationBitSetAndSourceBitClear) {
  struct Case {
    bool dest, source;
    int command;
  } cases[] = {{true, false, 1}, {true, true, 0}, {false, false, 0}, {false, true, 0}};
  for (const Case& c : cases) {
    Frame f = BuildFrame("", "A,B", 0, 0, 0, kClassU, kTypeUI, 0, 0);
    // Bytes 6 and 13 are the SSID bytes of destination and source. Both branches set the top bit
    // explicitly, so the outcome does not depend on what BuildFrame put there.
    f[6] = c.dest ? f[6] | 0x80 : f[6] & 0x7F;
    f[13] = c.source ? f[13] | 0x80 : f[13] & 0x7F;
    EXPECT_EQ(DecodeFrame(f).Command, c.command) << c.dest << c.source;
  }
}

// 17 bytes, two addresses, control and FCS, are the smallest frame that decodes. Taking one byte
// off must empty the whole result and not leave some fields filled.
TEST(DecodeFrame, ShortFrameDecodesEmpty) {
  Frame f = BuildFrame("", "A,B", 0xF0, 0, 0, kClassU, kTypeSABM, 1, 1);
  ASSERT_EQ(f.size(), 17u);
  f.pop_back();
  DecodedFrame d = DecodeFrame(f);
  EXPECT_TRUE(d.AddressText.empty());
  EXPECT_TRUE(d.Info.empty());
  EXPECT_EQ(d.FrameClass + d.FrameType + d.PF + d.Command + d.Pid + d.NR + d.NS, 0);
}

TEST(DecodeFrame, SeventyAddressBytesWithoutExtensionBitThenControl) {
  Bytes body;
  // No address gets the extension bit, so the decoder has to stop by count after ten addresses and
  // take byte 70 as the control byte.
  for (int i = 0; i < 10; ++i) body = Cat({body, Addr("X" + std::to_string(i), i)});
  body = Cat({body, B({0x03, 0xF0, 'q'})});
  DecodedFrame d = DecodeFrame(WithFcs(body));
  EXPECT_EQ(d.AddressText.size(), 70u);
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(d.Pid, 0xF0);
  EXPECT_EQ(d.Info, Str("q"));
  EXPECT_EQ(AddressCallsign(d.AddressText, 1), "X1-1");
  // Destination and source are X0 and X1, which leaves eight digipeaters, the most that ten
  // addresses allow.
  EXPECT_EQ(DigipeaterList(d.AddressText), "X2-2,X3-3,X4-4,X5-5,X6-6,X7-7,X8-8,X9-9");
}

// BuildFrame writes the pid argument in front of an FRMR's information, and DecodeFrame takes the
// first byte after the control byte back as PID. The two must agree, or the information would
// shift by one byte.
TEST(DecodeFrame, FrmrFirstInformationByteIsReadAsPid) {
  Frame f = BuildFrame(Bytes{0x11, 0x22, 0x33}, "A,B", 0x2C, 0, 0, kClassU, kTypeFRMR, 1, 0);
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameType, kTypeFRMR);
  EXPECT_EQ(d.Pid, 0x2C);
  EXPECT_EQ(d.Info, B({0x11, 0x22, 0x33}));
}

TEST(DecodeFrame, UnknownControlBytesDecodeAsUnnumbered) {
  // 0xF3 without the P/F bit 0x10 is 0xE3, which is reported as the type although it has no
  // constant here. The 0x55 after it shows up neither as PID nor as information.
  Frame f = WithFcs(Cat({Addr("A", 0), Addr("B", 0, true), B({0xF3, 0x55})}));  // TEST with P
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameClass, kClassU);
  EXPECT_EQ(d.FrameType, 0xE3);
  EXPECT_EQ(d.PF, 1);
  EXPECT_EQ(d.Pid, 0);
  EXPECT_TRUE(d.Info.empty());
}

// The pid argument 0x55 must not reach the frame: the byte after the control byte is already the
// first parameter byte, 0x82. The control byte is 0xAF with P, so 0xBF.
TEST(DecodeFrame, XidCarriesItsParametersWithoutPid) {
  const Frame f = BuildFrame(B({0x82, 0x80, 0x00, 0x00}), "B,A", 0x55, 0, 0, kClassU, kTypeXID, 1, 1);
  ASSERT_EQ(f.size(), 14u + 1 + 4 + 2);
  EXPECT_EQ(f[14], 0xBF);
  EXPECT_EQ(f[15], 0x82);
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameClass, kClassU);
  EXPECT_EQ(d.FrameType, kTypeXID);
  EXPECT_EQ(d.PF, 1);
  EXPECT_EQ(d.Pid, 0);
  EXPECT_EQ(d.Info, B({0x82, 0x80, 0x00, 0x00}));
}

// The parameter field of an XID: the example of the standard's figure (its
// classes octets aside), read and written.
TEST(Xid, ParsesAndEncodesTheNegotiatedParameters) {
  // The length 0x0017 counts the 23 bytes after the four header bytes. The rest is identifier,
  // length and value: 06 02 04 00 gives 1024 bits, 08 01 02 a window of 2, 09 02 10 00 gives 4096
  // ms and 0A 01 03 three tries. The function octets 82 A8 22 are at indexes 10 to 12.
  const Bytes example = {0x82, 0x80, 0x00, 0x17, 0x02, 0x02, 0x21, 0x00, 0x03, 0x03, 0x82, 0xA8,
                         0x22, 0x06, 0x02, 0x04, 0x00, 0x08, 0x01, 0x02, 0x09, 0x02, 0x10, 0x00,
                         0x0A, 0x01, 0x03};
  XidParameters p;
  ASSERT_TRUE(ParseXid(example, p));
  EXPECT_TRUE(p.hasFunctions);
  EXPECT_FALSE(p.srej);  // implicit reject (and SREJ multiframe, which needs SREJ)
  EXPECT_TRUE(p.mod128);
  EXPECT_EQ(p.n1Bits, 1024u);
  EXPECT_EQ(p.window, 2);
  EXPECT_EQ(p.t1Ms, 4096u);
  EXPECT_EQ(p.n2, 3);
  // Written back the same, but for SREJ multiframe, which goes only with SREJ.
  Bytes written = example;
  // 0x22 loses its bit 0x20 and becomes 0x02. The other 26 bytes must match, so the encoder also
  // has to keep the order of the parameters.
  written[12] = 0x02;
  EXPECT_EQ(EncodeXid(p), written);
  // The function octets in the other order read the same.
  Bytes swapped = example;
  std::swap(swapped[10], swapped[12]);
  XidParameters q;
  ASSERT_TRUE(ParseXid(swapped, q));
  EXPECT_TRUE(q.mod128);
  EXPECT_FALSE(q.srej);

  XidParameters s;
  s.srej = true;
  s.mod128 = true;
  const Bytes encoded = EncodeXid(s);
  // With srej set the first function octet changes from 0x82 to 0x84, and the last keeps the
  // multiframe bit that was dropped above.
  EXPECT_EQ(Bytes(encoded.begin() + 10, encoded.begin() + 13), B({0x84, 0xA8, 0x22}));
  ASSERT_TRUE(ParseXid(encoded, q));
  // q still held false from the swapped example, so this shows that the parse set the member.
  EXPECT_TRUE(q.srej);
}

// The first case lacks half of the length, and the second begins with an unknown format byte. The
// third announces five bytes where two follow. The fourth has the right group length, but its
// parameter claims four value bytes with one left.
TEST(Xid, CutOrForeignFieldsAreRefused) {
  XidParameters p;
  EXPECT_FALSE(ParseXid(B({0x82, 0x80, 0x00}), p));
  EXPECT_FALSE(ParseXid(B({0x83, 0x80, 0x00, 0x00}), p));
  EXPECT_FALSE(ParseXid(B({0x82, 0x80, 0x00, 0x05, 0x08, 0x01}), p));  // group longer than field
  EXPECT_FALSE(ParseXid(B({0x82, 0x80, 0x00, 0x03, 0x08, 0x04, 0x01}), p));  // value cut
  ASSERT_TRUE(ParseXid(B({0x82, 0x80, 0x00, 0x00}), p));  // no fields: defaults
  EXPECT_FALSE(p.hasFunctions);
  EXPECT_FALSE(p.hasWindow);
}

// Frames of 0x82 bytes (no extension bit, control 0x82 = I frame N(R) 4 N(S) 1
// wherever one is read), optionally with the extension bit at one index. The
// last two bytes stand for the FCS.
struct AddressRunCase {
  const char* name;
  std::size_t length;
  int extensionAt;           // -1: none
  std::size_t addressChars;  // 0: decodes empty
};

void PrintTo(const AddressRunCase& c, std::ostream* os) {
  *os << c.name;
}

class AddressRunTest : public ::testing::TestWithParam<AddressRunCase> {};

TEST_P(AddressRunTest, ControlAndPidComeOnlyFromBeforeTheFcs) {
  const AddressRunCase& c = GetParam();
  Frame f(c.length, 0x82);
  // 0x83 differs from 0x82 in bit 0 alone, so it ends the address field and changes nothing else.
  if (c.extensionAt >= 0) f[static_cast<std::size_t>(c.extensionAt)] = 0x83;
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.AddressText.size(), c.addressChars);
  EXPECT_EQ(d.Pid, 0);  // never an FCS byte
  EXPECT_TRUE(d.Info.empty());
  if (c.addressChars == 0) {
    EXPECT_EQ(d.FrameClass + d.FrameType + d.PF + d.Command + d.NR + d.NS, 0);
    EXPECT_FALSE(IsAx25Frame(d.AddressText, d.Pid));
  } else {
    EXPECT_EQ(d.FrameClass, kClassI);
    EXPECT_EQ(d.NR, 4);
    EXPECT_EQ(d.NS, 1);
    EXPECT_TRUE(IsAx25Frame(d.AddressText, d.Pid));
  }
}

// With 72 bytes and no extension bit, control would be byte 70, the first of the two FCS bytes; 73
// bytes move the FCS on by one and make it readable. With the extension bit at 20, control is byte
// 21: the last FCS byte of 22, the first of 23, and a real control byte in 24.
INSTANTIATE_TEST_SUITE_P(
    Lengths, AddressRunTest,
    ::testing::Values(
        // Whole address groups (21, 28, 70 bytes) would otherwise pass the
        // address test and be taken for frames of a kind read from the FCS.
        AddressRunCase{"NoExtension17", 17, -1, 0}, AddressRunCase{"NoExtension21", 21, -1, 0},
        AddressRunCase{"NoExtension28", 28, -1, 0}, AddressRunCase{"NoExtension70", 70, -1, 0},
        AddressRunCase{"NoExtension72", 72, -1, 0},
        // The address stops after 70 bytes; the 71st is the control byte.
        AddressRunCase{"NoExtension73", 73, -1, 70},
        AddressRunCase{"ControlWouldBeLastFcsByte", 22, 20, 0},
        AddressRunCase{"ControlWouldBeFirstFcsByte", 23, 20, 0},
        AddressRunCase{"ControlJustBeforeFcsWithoutPid", 24, 20, 21}),
    [](const auto& info) { return std::string(info.param.name); });

// A UI frame that ends after its control byte is kept. Its PID reads as 0, which is also what
// frames without a PID field give, and IsAx25Frame accepts that value.
TEST(DecodeFrame, UiFrameWithoutPidByte) {
  Frame f = WithFcs(Cat({Addr("APRS", 0), Addr("N0CALL", 0, true), B({0x03})}));
  ASSERT_EQ(f.size(), 17u);
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(d.FrameType, kTypeUI);
  EXPECT_EQ(d.Pid, 0);
  EXPECT_TRUE(d.Info.empty());
  EXPECT_TRUE(IsAx25Frame(d.AddressText, d.Pid));
}

// ---- validity ----

TEST(IsAx25Frame, AcceptsOnlyListedPids) {
  std::string address = AddressTextOf("A,B");
  // The counter is an int because a byte would wrap from 255 to 0 and the loop would not end.
  for (int pid = 0; pid < 256; ++pid) {
    bool listed = false;
    for (std::uint8_t p : AcceptedPids) listed = listed || p == pid;
    EXPECT_EQ(IsAx25Frame(address, static_cast<std::uint8_t>(pid)), listed) << pid;
  }
}

TEST(IsAx25Frame, ChecksCallsignCharactersAndCompleteGroups) {
  Frame f = BuildFrame("", "N0CALL,N1CALL,WIDE1", 0, 0, 0, kClassU, kTypeSABM, 0, 1);
  EXPECT_TRUE(IsAx25Frame(DecodeFrame(f).AddressText, 0));

  Frame low = f;
  // The first digipeater starts at byte 14, so this is its third character. 0x3E becomes 0x1F in
  // the address text, just below the space.
  low[16] = 0x3E;  // below 0x40 in a callsign position of the first digipeater
  EXPECT_FALSE(IsAx25Frame(DecodeFrame(low).AddressText, 0));

  Frame ssidLow = f;
  // Byte 13 is the source's SSID byte. Bit 0 stays clear, so the address field still runs on to
  // the digipeater.
  ssidLow[13] = 0x00;  // the SSID byte is not examined (extension bit kept on the last)
  EXPECT_TRUE(IsAx25Frame(DecodeFrame(ssidLow).AddressText, 0));

  EXPECT_FALSE(IsAx25Frame("", 0xF0));  // nothing decoded
  // Ten characters are one whole address and a piece of a second; the length must be a multiple of
  // seven.
  EXPECT_FALSE(IsAx25Frame("ABCDEF0ABC", 0xF0));
}

// ---- text forms ----

TEST(TextForms, OfAReceivedFrameWithDigipeaters) {
  Frame f = BuildFrame("", "A1CALL-2,B1CALL,D1-1,D2-15", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  f = MarkRepeated(f, 0);
  std::string a = DecodeFrame(f).AddressText;
  EXPECT_EQ(AddressCallsign(a, 0), "A1CALL-2");
  EXPECT_EQ(AddressCallsign(a, 1), "B1CALL-0");
  // There are four addresses, so index 5 lies past the end and gives an empty callsign with SSID 0
  // instead of an error.
  EXPECT_EQ(AddressCallsign(a, 5), "-0");
  EXPECT_EQ(DigipeaterList(a), "D1-1,D2-15");
  // The ends change places and the digipeaters are reversed, because a reply passes them in the
  // opposite order.
  EXPECT_EQ(ReplyPath(a), "B1CALL-0,A1CALL-2,D2-15,D1-1");
  EXPECT_EQ(AddressPath(a), "A1CALL-2,B1CALL-0,D1-1,D2-15");
  MonitorAddresses m = FormatAddresses(a);
  EXPECT_EQ(m.Destination, "A1CALL-2");
  // The monitor form leaves out an SSID of 0, while AddressCallsign and the path forms write "-0".
  // Compare callsigns in one form only.
  EXPECT_EQ(m.Source, "B1CALL");
  EXPECT_EQ(m.Digipeaters, "D1-1*,D2-15");
}

TEST(TextForms, WithoutDigipeaters) {
  std::string a = AddressTextOf("N1CALL-3,N0CALL");
  EXPECT_EQ(DigipeaterList(a), "");
  EXPECT_EQ(ReplyPath(a), "N0CALL-0,N1CALL-3");
  EXPECT_EQ(AddressPath(a), "N1CALL-3,N0CALL-0");
  EXPECT_EQ(FormatAddresses(a).Digipeaters, "");
}

// The C bit of destination and source is the same bit 0x80 that means "repeated" in a digipeater,
// so the star must depend on the position of the address too.
TEST(TextForms, RepeatedBitShownOnlyForDigipeaters) {
  Frame f = BuildFrame("", "APRS,N0CALL-7,WIDE1-1,RELAY", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  MonitorAddresses m = FormatAddresses(DecodeFrame(MarkRepeated(f, 0)).AddressText);
  EXPECT_EQ(m.Destination, "APRS");  // C bit set, no star
  EXPECT_EQ(m.Source, "N0CALL-7");
  EXPECT_EQ(m.Digipeaters, "WIDE1-1*,RELAY");
}

// The comparison covers the whole frame, FCS included. It holds because no digipeater has repeated
// this frame: a path has no place for that bit, and BuildFrame leaves it clear.
TEST(TextForms, AddressPathRebuildsTheSameAddressField) {
  Frame f = BuildFrame("abc", "CQ,N0CALL-7,WIDE2-2", 0xF0, 0, 0, kClassU, kTypeUI, 0, 1);
  DecodedFrame d = DecodeFrame(f);
  EXPECT_EQ(BuildFrame(d.Info, AddressPath(d.AddressText), d.Pid, 0, 0, d.FrameClass, d.FrameType,
                       d.PF, d.Command),
            f);
}

struct TextCase {
  const char* in;
  const char* out;
};

// Spaces are removed on both sides of the hyphen, a second hyphen ends the SSID, and letter case
// stays. The empty string gives "-0", so the result is not empty even without a callsign.
TEST(NormalizeCallsign, Forms) {
  const TextCase cases[] = {{"N0CALL", "N0CALL-0"},   {" N0CALL - 5 ", "N0CALL-5"},
                            {"N0CALL-", "N0CALL-0"},  {"N0CALL-1-2", "N0CALL-1"},
                            {"n0call-15", "n0call-15"}, {"", "-0"}};
  for (const TextCase& c : cases) EXPECT_EQ(NormalizeCallsign(c.in), c.out) << c.in;
}

// The limit applies before the reversal: of nine elements the first eight are kept, so the result
// starts with 8 and the 9 is lost.
TEST(ReversePath, DropsEmptyElements) {
  const TextCase cases[] = {{"A-1,,B-2", "B-2,A-1"},
                            {"", ""},
                            {"X", "X"},
                            {"1,2,3,4,5,6,7,8,9", "8,7,6,5,4,3,2,1"}};
  for (const TextCase& c : cases) EXPECT_EQ(ReversePath(c.in), c.out) << c.in;
}

TEST(CountDigipeaters, CountsNonEmptyUpToEight) {
  EXPECT_EQ(CountDigipeaters(""), 0);
  EXPECT_EQ(CountDigipeaters("A,,B"), 2);
  EXPECT_EQ(CountDigipeaters("A,B,C,D,E,F,G,H,I"), 8);
}

// The elements are not normalized: "n0call" gets neither an SSID nor upper case. A missing element
// is returned as an empty string.
TEST(PathEnds, FirstTwoElementsAsTheyStand) {
  EXPECT_EQ(PathEnds("n0call,N1CALL-3,D"), std::make_pair(std::string("n0call"), std::string("N1CALL-3")));
  EXPECT_EQ(PathEnds("A"), std::make_pair(std::string("A"), std::string()));
  EXPECT_EQ(PathEnds(""), std::make_pair(std::string(), std::string()));
}

TEST(SplitFields, KeepsEmptyElementsAndStopsAtMax) {
  using V = std::vector<std::string>;
  EXPECT_EQ(SplitFields("a,,b", ',', 10), (V{"a", "", "b"}));
  EXPECT_EQ(SplitFields("a,b,", ',', 10), (V{"a", "b", ""}));
  // An empty text has one empty element, not none. A maximum of 0 is what gives an empty result.
  EXPECT_EQ(SplitFields("", ',', 10), (V{""}));
  // The rest after the last allowed element is dropped, not joined to it: the second element is
  // "b", not "b-c".
  EXPECT_EQ(SplitFields("a-b-c", '-', 2), (V{"a", "b"}));
  EXPECT_EQ(SplitFields("a,b", ',', 0), V{});
}

// ---- exclusion lists ----

TEST(ExclusionLists, ParseCalls) {
  // The list starts with an entry to show that parsing replaces the old content instead of adding
  // to it.
  ExclusionList list{"OLD-1"};
  ParseExcludedCalls(" N0CALL , ,n1call-3,,", list);
  EXPECT_EQ(list, (ExclusionList{"N0CALL-0", "n1call-3"}));
  ParseExcludedCalls("", list);
  EXPECT_TRUE(list.empty());
}

TEST(ExclusionLists, ParseTypes) {
  ExclusionList list{"x"};
  ParseExcludedTypes("33,84,abc,300, 0 ,-1,255,", list);
  // The numbers are decimal byte values: 33 is 0x21 and 84 is 0x54. Text and numbers outside 0 to
  // 255 are skipped. The zero byte needs the counted constructor, because a literal "\0" would
  // turn into an empty string.
  EXPECT_EQ(list, (ExclusionList{"\x21", "\x54", std::string(1, '\0'), "\xFF"}));
  ParseExcludedTypes("", list);
  EXPECT_TRUE(list.empty());
}

// An entry without SSID is stored as "-0" and therefore matches SSID 0 alone, not every SSID of
// the callsign.
TEST(ExclusionLists, CallsMatchEveryAddressWithExactSsid) {
  ExclusionList list;
  ParseExcludedCalls("N0CALL", list);
  EXPECT_TRUE(IsExcludedCall(list, AddressTextOf("APRS,N0CALL")));        // from
  EXPECT_TRUE(IsExcludedCall(list, AddressTextOf("N0CALL,N1CALL")));      // to
  EXPECT_TRUE(IsExcludedCall(list, AddressTextOf("APRS,N1CALL,N0CALL")));  // through
  EXPECT_FALSE(IsExcludedCall(list, AddressTextOf("APRS,N0CALL-1")));
  EXPECT_FALSE(IsExcludedCall(list, ""));

  ParseExcludedCalls("n0call-1", list);
  // The entry is in lower case and the address in upper case, so the comparison ignores case,
  // although the list keeps the entry as typed.
  EXPECT_TRUE(IsExcludedCall(list, AddressTextOf("APRS,N0CALL-1")));
  EXPECT_FALSE(IsExcludedCall(ExclusionList{}, AddressTextOf("APRS,N0CALL-1")));
}

TEST(ExclusionLists, AprsTypesOnlyForUiFrames) {
  ExclusionList list;
  ParseExcludedTypes("84", list);
  EXPECT_TRUE(IsExcludedAprsType(list, kTypeUI, Str("T#001")));
  EXPECT_TRUE(IsExcludedAprsType(list, kTypeUI, Str("t#001")));
  EXPECT_FALSE(IsExcludedAprsType(list, kTypeI, Str("T#001")));
  EXPECT_FALSE(IsExcludedAprsType(list, kTypeUI, Str("!pos")));
  EXPECT_FALSE(IsExcludedAprsType(list, kTypeUI, Bytes{}));
  EXPECT_FALSE(IsExcludedAprsType(ExclusionList{}, kTypeUI, Str("T")));
}

// ---- small formatters ----

TEST(HexByte, TwoUpperCaseDigits) {
  EXPECT_EQ(HexByte(0), "00");
  EXPECT_EQ(HexByte(10), "0A");
  EXPECT_EQ(HexByte(0xA5), "A5");
  EXPECT_EQ(HexByte(255), "FF");
}

TEST(UtcTimeText, TwoDigitsEach) {
  EXPECT_EQ(UtcTimeText(DateTime{2026, 1, 1, 9, 5, 3, 0}), "09:05:03");
  // The 999 in the last field must not round the time up to the next second.
  EXPECT_EQ(UtcTimeText(DateTime{2026, 1, 1, 23, 59, 59, 999}), "23:59:59");
  EXPECT_EQ(UtcTimeText(DateTime{2026, 1, 1, 0, 0, 0, 0}), "00:00:00");
}

// Takes the seven shifted address bytes as they stand in a frame. One byte fewer gives an empty
// string, and SSID 0 is left out, unlike in NormalizeCallsign.
TEST(NetRomCallsign, TrimsAndOmitsSsidZero) {
  EXPECT_EQ(NetRomCallsign(Addr("N0CALL", 3)), "N0CALL-3");
  EXPECT_EQ(NetRomCallsign(Addr("AB", 0)), "AB");
  EXPECT_EQ(NetRomCallsign(Addr("AB", 15)), "AB-15");
  Bytes six = Addr("N0CALL", 3);
  six.pop_back();
  EXPECT_EQ(NetRomCallsign(six), "");
}

// ---- NET/ROM ----

Bytes NetRomHeader(std::uint8_t ttl, std::initializer_list<int> transport) {
  // Two addresses of seven bytes and the ttl make 15 bytes. The five transport bytes, two for the
  // circuit, two numbers and the opcode, bring the header to 20.
  return Cat({Addr("N0CALL", 1), Addr("N1CALL", 0), B({ttl}), B(transport)});
}

// After the 0xFF and the six alias characters, an entry takes 7 + 6 + 7 + 1 = 21 bytes: callsign,
// alias, neighbour and quality. The five bytes of "stray" cannot fill another entry and are
// ignored.
TEST(DecodeNetRom, NodesBroadcastWithTwoEntriesAndStrayBytes) {
  Bytes info = Cat({B({0xFF}), Str("MYNODE"),                                   //
                    Addr("N2CALL", 2), Str("DEST1 "), Addr("N3CALL", 0), B({200}),  //
                    Addr("N4CALL", 0), Str("DEST2 "), Addr("N5CALL", 5), B({7}),    //
                    Str("stray")});
  EXPECT_EQ(DecodeNetRom(info),
            "NODES broadcast from MYNODE\r\n"
            "  DEST1 :N2CALL-2 via N3CALL Q=200\r\n"
            "  DEST2 :N4CALL via N5CALL-5 Q=7\r\n");
}

// The alias is shown with its padding, hence the space before the line end. Seven bytes are the
// minimum: with a five-letter alias the input comes back as it was.
TEST(DecodeNetRom, NodesBroadcastWithoutEntries) {
  EXPECT_EQ(DecodeNetRom(Cat({B({0xFF}), Str("ALIAS ")})), "NODES broadcast from ALIAS \r\n");
  Bytes six = Cat({B({0xFF}), Str("ALIAS")});
  EXPECT_EQ(DecodeNetRom(six), std::string(six.begin(), six.end()));
}

TEST(DecodeNetRom, ShortInputComesBackUnchanged) {
  EXPECT_EQ(DecodeNetRom(Bytes{}), "");
  // Four transport bytes instead of five leave the header one byte short of 20.
  Bytes nineteen = NetRomHeader(7, {1, 2, 3, 4});
  ASSERT_EQ(nineteen.size(), 19u);
  EXPECT_EQ(DecodeNetRom(nineteen), std::string(nineteen.begin(), nineteen.end()));
}

struct NetRomCase {
  const char* name;
  Bytes info;
  std::string expected;
};

void PrintTo(const NetRomCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeNetRomTest : public ::testing::TestWithParam<NetRomCase> {};

TEST_P(DecodeNetRomTest, TransportText) { EXPECT_EQ(DecodeNetRom(GetParam().info), GetParam().expected); }

// The part common to all rows. The circuit bytes 0x12 and 0x34 are shown as hex digits, while ttl
// is decimal.
const std::string kNetRomHead = "  [NETROM] N0CALL-1 to N1CALL ttl=7 cct=1234";

// The last header byte selects the text; 0xE5 gives the same as 0x05. A connect request needs 1 +
// 7 + 7 = 15 payload bytes for window, user and node, and a 16th adds the timeout; with eight,
// just the tag appears. In a connect acknowledge the bytes 0xAB and 0x0C are a circuit, shown as
// AB0C, not the sequence numbers they are in an information frame.
INSTANTIATE_TEST_SUITE_P(
    Opcodes, DecodeNetRomTest,
    ::testing::Values(
        NetRomCase{"Info", Cat({NetRomHeader(7, {0x12, 0x34, 3, 7, 0x05}), Str("hi")}),
                   kNetRomHead + " <INFO S3 R7>:\r\nhi"},
        // choke, NAK and more-follows bits are not shown
        NetRomCase{"InfoWithFlags", Cat({NetRomHeader(7, {0x12, 0x34, 3, 7, 0xE5}), Str("hi")}),
                   kNetRomHead + " <INFO S3 R7>:\r\nhi"},
        NetRomCase{"Pe", Cat({NetRomHeader(7, {0x12, 0x34, 1, 2, 0x00}), Str("x")}),
                   kNetRomHead + " <PE S1 R2>\r\nx"},
        NetRomCase{"Rst", NetRomHeader(7, {0x12, 0x34, 1, 2, 0x07}), kNetRomHead + " <RST S1 R2>\r\n"},
        NetRomCase{"ConReq",
                   Cat({NetRomHeader(7, {0x12, 0x34, 0, 0, 0x01}), B({4}), Addr("USER", 1),
                        Addr("NODE", 0), B({120})}),
                   kNetRomHead + " <CON REQ> w=4 USER-1 at NODE t/o 120"},
        NetRomCase{"ConReqWithoutTimeout",
                   Cat({NetRomHeader(7, {0x12, 0x34, 0, 0, 0x01}), B({4}), Addr("USER", 1),
                        Addr("NODE", 0)}),
                   kNetRomHead + " <CON REQ> w=4 USER-1 at NODE"},
        NetRomCase{"ConReqShortPayload",
                   Cat({NetRomHeader(7, {0x12, 0x34, 0, 0, 0x01}), B({4}), Addr("USER", 1)}),
                   kNetRomHead + " <CON REQ>"},
        NetRomCase{"ConAck", Cat({NetRomHeader(7, {0x12, 0x34, 0xAB, 0x0C, 0x02}), B({4})}),
                   kNetRomHead + " <CON ACK> w=4 my cct=AB0C"},
        NetRomCase{"ConAckEmpty", NetRomHeader(7, {0x12, 0x34, 0xAB, 0x0C, 0x02}),
                   kNetRomHead + " <CON ACK> my cct=AB0C"},
        NetRomCase{"DiscReq", Cat({NetRomHeader(7, {0x12, 0x34, 0, 0, 0x03}), Str("ignored")}),
                   kNetRomHead + " <DISC REQ>"},
        NetRomCase{"DiscAck", NetRomHeader(7, {0x12, 0x34, 0, 0, 0x04}), kNetRomHead + " <DISQ ACK>"},
        NetRomCase{"InfoAck", NetRomHeader(7, {0x12, 0x34, 3, 6, 0x06}), kNetRomHead + " <INFO ACK R6>"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- IP ----

Bytes IpHeader(int versionAndLength, int totalLength, int ttl, int protocol) {
  // Builds the 20 bytes without options. The low half of the first byte counts 4-byte words: 0x45
  // means 20 bytes, and with 0x46 the caller must append four option bytes. The length is stored
  // high byte first, and 0xAB, 0xCD fill the checksum place whatever the other values are.
  return B({versionAndLength, 0, totalLength >> 8, totalLength & 0xFF, 0, 1, 0, 0, ttl, protocol,
            0xAB, 0xCD, 44, 1, 2, 3, 44, 4, 5, 6});
}

// The upper half of dataOffsetByte counts 4-byte words, so 0x50 means 20 bytes and 0x60 means 24.
// The other bytes are the values in the expected texts: 0x04D2 is port 1234, 0x0050 port 80 and
// 0x1000 a window of 4096.
Bytes TcpHeader(int dataOffsetByte, int flags) {
  return B({0x04, 0xD2, 0x00, 0x50, 0x01, 0x02, 0x03, 0x04, 0x0A, 0x0B, 0x0C, 0x0D, dataOffsetByte,
            flags, 0x10, 0x00, 0, 0, 0, 0});
}

struct IpCase {
  const char* name;
  Bytes info;
  std::string expected;
};

void PrintTo(const IpCase& c, std::ostream* os) {
  *os << c.name;
}

class DecodeIpTest : public ::testing::TestWithParam<IpCase> {};

TEST_P(DecodeIpTest, Text) { EXPECT_EQ(DecodeIp(GetParam().info), GetParam().expected); }

// len is the header's length field, not the size of the input: TcpAckPshWithData holds 44 bytes
// and still shows 40, with data=4.
const std::string kIpTcp = "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=TCP ttl=64 len=40\r\n";

// The acknowledge number appears just when the ACK flag 0x10 is set, so 0x02 gives SYN without ack
// and 0x18 gives ACK PSH with it. data= is left out when nothing follows the header. In
// HeaderLengthBeyondData 0x4F announces 60 bytes where 30 exist, so the text ends after the IP
// line.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, DecodeIpTest,
    ::testing::Values(
        IpCase{"TcpSyn", Cat({IpHeader(0x45, 40, 64, 6), TcpHeader(0x50, 0x02)}),
               kIpTcp + "  [TCP] src_port:1234 dest_port:80 seq=01020304 wnd=4096 SYN \r\n"},
        IpCase{"TcpAckPshWithData", Cat({IpHeader(0x45, 40, 64, 6), TcpHeader(0x50, 0x18), Str("data")}),
               kIpTcp + "  [TCP] src_port:1234 dest_port:80 seq=01020304 ack=0A0B0C0D wnd=4096 "
                        "data=4 ACK PSH \r\ndata"},
        IpCase{"TcpAllFlags", Cat({IpHeader(0x45, 40, 64, 6), TcpHeader(0x50, 0x3F)}),
               kIpTcp + "  [TCP] src_port:1234 dest_port:80 seq=01020304 ack=0A0B0C0D wnd=4096 "
                        "URG ACK PSH RST SYN FIN \r\n"},
        // 4 option bytes in the TCP header are part of the header, not data
        IpCase{"TcpOptions",
               Cat({IpHeader(0x45, 40, 64, 6), TcpHeader(0x60, 0x02), B({2, 4, 1, 0})}),
               kIpTcp + "  [TCP] src_port:1234 dest_port:80 seq=01020304 wnd=4096 SYN \r\n"},
        // Header length 24: the 4 option bytes are skipped before the UDP header.
        IpCase{"IpOptionsUdpLength8",
               Cat({IpHeader(0x46, 32, 16, 17), B({0x94, 0x04, 0x00, 0x00}),
                    B({0x00, 0x35, 0x04, 0x00, 0x00, 0x08, 0x12, 0x34})}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=UDP ttl=16 len=32\r\n"
               "  [UDP] src_port:53 dest_port:1024 len=8\r\n"},
        // Header length 24 before a TCP header.
        IpCase{"IpOptionsTcp",
               Cat({IpHeader(0x46, 44, 64, 6), B({0x94, 0x04, 0x00, 0x00}), TcpHeader(0x50, 0x11),
                    Str("z")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=TCP ttl=64 len=44\r\n"
               "  [TCP] src_port:1234 dest_port:80 seq=01020304 ack=0A0B0C0D wnd=4096 data=1 "
               "ACK FIN \r\nz"},
        IpCase{"UdpWithData",
               Cat({IpHeader(0x45, 32, 16, 17), B({0x00, 0x35, 0x04, 0x00, 0x00, 0x0C, 0, 0}),
                    Str("abcd")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=UDP ttl=16 len=32\r\n"
               "  [UDP] src_port:53 dest_port:1024 len=12 data=4\r\nabcd"},
        IpCase{"IcmpEcho", Cat({IpHeader(0x46, 32, 255, 1), B({1, 2, 3, 4}), B({8, 0, 0xF7, 0xFF}), Str("ping")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=ICMP ttl=255 len=32\r\n"
               "  [ICMP] Type=8 Code=0\r\nping"},
        IpCase{"OtherProtocol", Cat({IpHeader(0x45, 23, 64, 47), Str("gre")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=Type47 ttl=64 len=23\r\ngre"},
        // Too short for its protocol's header: the remaining bytes stay undecoded.
        IpCase{"ShortTcp", Cat({IpHeader(0x45, 30, 64, 6), Str("0123456789")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=TCP ttl=64 len=30\r\n0123456789"},
        IpCase{"ShortUdp", Cat({IpHeader(0x45, 27, 64, 17), Str("1234567")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=UDP ttl=64 len=27\r\n1234567"},
        IpCase{"ShortIcmp", Cat({IpHeader(0x45, 23, 64, 1), Str("abc")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=ICMP ttl=64 len=23\r\nabc"},
        // A header length beyond the datagram leaves nothing to decode.
        IpCase{"HeaderLengthBeyondData", Cat({IpHeader(0x4F, 30, 64, 6), Str("0123456789")}),
               "  [IP] Fm 44.1.2.3 To 44.4.5.6 prot=TCP ttl=64 len=30\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DecodeIp, ShortDatagramComesBackUnchanged) {
  Bytes nineteen = IpHeader(0x45, 19, 64, 6);
  // Leaves 19 bytes, one short of the smallest IP header. The length passed to IpHeader plays no
  // part in this.
  nineteen.pop_back();
  EXPECT_EQ(DecodeIp(nineteen), std::string(nineteen.begin(), nineteen.end()));
  EXPECT_EQ(DecodeIp(Bytes{}), "");
}

TEST(DecodeIp, TcpDataOffsetBeyondSegmentIsShownAsNegativeData) {
  // 0xF0 announces a header of 15 * 4 = 60 bytes in a segment of 20, and 20 - 60 gives the -40.
  // The count must therefore stay signed, and no data bytes may follow the line.
  Bytes info = Cat({IpHeader(0x45, 40, 64, 6), TcpHeader(0xF0, 0x01)});
  EXPECT_EQ(DecodeIp(info),
            kIpTcp + "  [TCP] src_port:1234 dest_port:80 seq=01020304 wnd=4096 data=-40 FIN \r\n");
}

}  // namespace
}  // namespace tw
