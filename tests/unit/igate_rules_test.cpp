/*
 * Checks the text rules of the gateway in both directions, as tables of input and expected output
 * with no station or connection behind them. Towards APRS-IS, a short header text becomes a real
 * frame, and the rule turns that frame into a line or declines it. From APRS-IS, a line is parsed
 * into a packet, and that packet or its information is then asked for its addressee, its ban from
 * the air and its third-party form. Declining shows as an empty result.
 */
#include "aprs/igate_rules.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

const StationCall kIgate{"N0IG", 10};

// A frame from "SRC>DST,D1*,D2" with a control byte and PID.
Frame FrameOf(const std::string& tnc2, const std::string& info, std::uint8_t control = 0x03,
              std::uint8_t pid = 0xF0) {
  const std::size_t gt = tnc2.find('>');
  std::vector<std::string> parts;
  std::stringstream rest(tnc2.substr(gt + 1));
  // Splits at the commas: part 0 is the destination, the rest are digipeaters in path order.
  for (std::string p; std::getline(rest, p, ',');) parts.push_back(p);
  const auto addr = [](std::string text) {
    const bool used = !text.empty() && text.back() == '*';
    if (used) text.pop_back();
    // The parse result is used unchecked, so each name in a test header must be a valid callsign
    // once its star is removed.
    return MakeDigipeaterAddress(*ParseStationCall(text), used);
  };
  SplitFrame f;
  f.destination = addr(parts[0]);
  f.source = addr(tnc2.substr(0, gt));
  for (std::size_t i = 1; i < parts.size(); ++i) f.digipeaters.push_back(addr(parts[i]));
  f.rest = {control, pid};
  f.rest.insert(f.rest.end(), info.begin(), info.end());
  // The joined frame ends in its two FCS bytes; the test that alters a frame below relies on that.
  return JoinFrame(f);
}

TEST(IgateRules, WhatGoesToAprsIs) {
  struct Case {
    const char* heard;
    std::string info;
    const char* line;  // "" when it stays off APRS-IS
  } const cases[] = {
      {"N1ABC-9>APRS", "!4903.50N/07201.75W>", "N1ABC-9>APRS,qAR,N0IG-10:!4903.50N/07201.75W>"},
      {"N1ABC>APRS,WIDE1-1,WIDE2-1", ">status", "N1ABC>APRS,WIDE1-1,WIDE2-1,qAR,N0IG-10:>status"},
      {"N1ABC>APRS,K1DIG*,WIDE2-1", ">status", "N1ABC>APRS,K1DIG*,WIDE2-1,qAR,N0IG-10:>status"},
      // Only the last used digipeater is marked.
      {"N1ABC>APRS,K1DIG*,K2DIG*,WIDE2*", ">s", "N1ABC>APRS,K1DIG,K2DIG,WIDE2*,qAR,N0IG-10:>s"},
      // The information ends at a CR, LF or NUL.
      {"N1ABC>APRS", ">one\rtwo", "N1ABC>APRS,qAR,N0IG-10:>one"},
      {"N1ABC>APRS", std::string(">one\0two", 8), "N1ABC>APRS,qAR,N0IG-10:>one"},
      {"N1ABC>APRS", "\n", ""},
      {"N1ABC>APRS", "", ""},
      {"N1ABC>APRS,TCPIP*", ">s", ""},
      {"N1ABC>APRS,WIDE1-1,TCPXX", ">s", ""},
      {"N1ABC>APRS,NOGATE", ">s", ""},
      {"N1ABC>APRS,RFONLY,WIDE2-1", ">s", ""},
      {"N1ABC>APRS,K1DIG*", "}N2XYZ>APRS,TCPIP,N1ABC*:>third party", ""},
      {"N0IG-10>APRS,WIDE1-1", ">our own", ""},
  };
  for (const Case& c : cases) {
    const auto line = AprsIsLineOfFrame(FrameOf(c.heard, c.info), kIgate);
    if (std::string(c.line).empty()) {
      EXPECT_FALSE(line) << c.heard << " gated as " << line.value_or("");
    } else {
      EXPECT_EQ(line.value_or("(not gated)"), c.line) << c.heard;
    }
  }
  // Not a UI frame with PID F0: an I frame, a UI frame of another protocol.
  EXPECT_FALSE(AprsIsLineOfFrame(FrameOf("N1ABC>APRS", ">s", 0x00), kIgate));
  EXPECT_FALSE(AprsIsLineOfFrame(FrameOf("N1ABC>APRS", ">s", 0x03, 0xCF), kIgate));
  // An address that is no callsign, which could end the line early.
  Frame odd = FrameOf("N1ABC>APRS", ">s");
  // The destination takes bytes 0 to 6, so byte 8 is the second character of the source. Address
  // characters sit one bit to the left, which makes the CR 0x1A here.
  odd[7 + 1] = 0x0D << 1;  // a CR in the source callsign
  // With the FCS made right again, a checksum mismatch cannot be the reason for the refusal.
  const std::uint16_t fcs = ComputeFcs(odd, odd.size() - 2);
  odd[odd.size() - 2] = static_cast<std::uint8_t>(fcs & 0xFF);
  odd[odd.size() - 1] = static_cast<std::uint8_t>(fcs >> 8);
  EXPECT_FALSE(AprsIsLineOfFrame(odd, kIgate));
  // The poll bit does not matter.
  EXPECT_TRUE(AprsIsLineOfFrame(FrameOf("N1ABC>APRS", ">s", 0x13), kIgate));
}

TEST(IgateRules, HeardDirectly) {
  EXPECT_TRUE(HeardDirectly(FrameOf("N1ABC>APRS,WIDE1-1,WIDE2-1", ">s")));
  EXPECT_FALSE(HeardDirectly(FrameOf("N1ABC>APRS,K1DIG*,WIDE2-1", ">s")));
  // Three bytes are too short to hold even the two addresses.
  EXPECT_FALSE(HeardDirectly(Frame{1, 2, 3}));
}

TEST(IgateRules, LoginLine) {
  EXPECT_EQ(AprsIsLoginLine(kIgate, "12345", "Tonewright 1.0", "m/50"),
            "user N0IG-10 pass 12345 vers Tonewright 1.0 filter m/50");
  // SSID 0 is left out of the callsign, and an empty filter drops the word "filter" as well.
  EXPECT_EQ(AprsIsLoginLine(StationCall{"N0IG", 0}, "-1", "Tonewright 1.0", ""),
            "user N0IG pass -1 vers Tonewright 1.0");
}

TEST(IgateRules, LinesFromTheServer) {
  // The first colon of the pair ends the header, the second belongs to the message. The addressee
  // is padded to nine characters, here seven and two spaces.
  const auto p = ParseAprsIsLine("N2XYZ-7>APRS,TCPIP*,qAC,T2TEST::N1ABC-9  :hello{12");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->source, "N2XYZ-7");
  EXPECT_EQ(p->destination, "APRS");
  EXPECT_EQ(p->path, (std::vector<std::string>{"TCPIP*", "qAC", "T2TEST"}));
  EXPECT_EQ(p->info, ":N1ABC-9  :hello{12");
  EXPECT_EQ(MessageAddressee(p->info), "N1ABC-9");
  EXPECT_FALSE(StaysOffTheAir(*p));
  // The path from the server is replaced by TCPIP and the gateway's own callsign, marked as used.
  EXPECT_EQ(ThirdPartyInfo(*p, kIgate), "}N2XYZ-7>APRS,TCPIP,N0IG-10*::N1ABC-9  :hello{12");

  for (const char* bad : {"# aprsc 2.1.14", "", "no packet here", "N2XYZ:>APRS,x", "N2XYZ>APRS:",
                          "N2 XYZ>APRS:>s", "N2XYZ>APRS,TC PIP:>s", "N2XYZ>APRS:>bell\x07",
                          "N2XYZ>:>s", "N2XYZ-1234567>APRS:>s"}) {
    EXPECT_FALSE(ParseAprsIsLine(bad)) << bad;
  }
  // The header alone adds 11 characters, so this line is over the limit by at least that much.
  EXPECT_FALSE(ParseAprsIsLine("N2XYZ>APRS:" + std::string(kAprsIsMaxLine, 'x')));
  const auto off = ParseAprsIsLine("N2XYZ>APRS,NOGATE,qAC,T2TEST::N1ABC    :hi");
  ASSERT_TRUE(off);
  EXPECT_TRUE(StaysOffTheAir(*off));

  EXPECT_FALSE(MessageAddressee(">status"));
  // Too short for a nine-character addressee between two colons.
  EXPECT_FALSE(MessageAddressee(":short:"));
  EXPECT_FALSE(MessageAddressee(":         :blank addressee"));
  EXPECT_EQ(MessageAddressee(":BLN1     :bulletin"), "BLN1");
}

}  // namespace
}  // namespace tw
