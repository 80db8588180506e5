#include "aprs/digipeater_rules.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace tw {
namespace {

// A UI frame from a path written "SRC>DST,D1*,D2" ("*": the element is used).
Frame FrameOf(const std::string& tnc2, const std::string& info = "!test") {
  const std::size_t gt = tnc2.find('>');
  std::vector<std::string> parts;
  std::stringstream rest(tnc2.substr(gt + 1));
  for (std::string p; std::getline(rest, p, ',');) parts.push_back(p);
  SplitFrame f;
  const auto addr = [](std::string text, bool command) {
    const bool used = !text.empty() && text.back() == '*';
    if (used) text.pop_back();
    AddressBytes a = MakeDigipeaterAddress(*ParseStationCall(text), used);
    if (command) a.raw[6] |= 0x80;
    return a;
  };
  f.destination = addr(parts[0], true);
  f.source = addr(tnc2.substr(0, gt), false);
  for (std::size_t i = 1; i < parts.size(); ++i) f.digipeaters.push_back(addr(parts[i], false));
  f.rest = {0x03, 0xF0};
  f.rest.insert(f.rest.end(), info.begin(), info.end());
  return JoinFrame(f);
}

// "SRC>DST,D1*,D2" of a frame.
std::string PathOf(const Frame& frame) {
  const auto f = SplitAtAddresses(frame);
  if (!f) return "(not a frame)";
  std::string text = ElementText(f->source.Call()) + ">" + ElementText(f->destination.Call());
  for (const AddressBytes& a : f->digipeaters) text += "," + ElementText(a.Call()) + (a.Used() ? "*" : "");
  return text;
}

std::vector<DigiRule> Rules(const std::vector<std::string>& texts) {
  std::vector<DigiRule> rules;
  for (const auto& t : texts) {
    ParsedDigiRule r = ParseDigiRule(t);
    EXPECT_TRUE(r.rule.has_value()) << t << ": " << r.error;
    if (r.rule) rules.push_back(*r.rule);
  }
  return rules;
}

const StationCall kMe{"N0DIG", 5};

TEST(DigiRules, RelaysTheNextUnusedElementByTheRules) {
  const std::vector<DigiRule> rules =
      Rules({"A A (WIDE|TRACE)[1-7]-[1-7] 2", "A A RELAY|TEST"});
  struct Case {
    const char* heard;
    const char* sent;  // "" when nothing is sent
  } const cases[] = {
      {"N1ABC>APRS,WIDE1-1", "N1ABC>APRS,N0DIG-5*"},
      {"N1ABC>APRS,WIDE1-1,WIDE2-1", "N1ABC>APRS,N0DIG-5*,WIDE2-1"},
      {"N1ABC>APRS,WIDE2-2", "N1ABC>APRS,N0DIG-5*,WIDE2-1"},
      {"N1ABC>APRS,WIDE2-1", "N1ABC>APRS,N0DIG-5*"},
      {"N1ABC>APRS,K1XYZ*,WIDE2-1", "N1ABC>APRS,K1XYZ*,N0DIG-5*"},
      {"N1ABC>APRS,K1XYZ*,WIDE2-2", "N1ABC>APRS,K1XYZ*,N0DIG-5*,WIDE2-1"},
      {"N1ABC>APRS,TRACE2-2", "N1ABC>APRS,N0DIG-5*,TRACE2-1"},
      {"N1ABC>APRS,N0DIG-5", "N1ABC>APRS,N0DIG-5*"},
      {"N1ABC>APRS,N0DIG-5,WIDE2-2", "N1ABC>APRS,N0DIG-5*,WIDE2-2"},
      {"N1ABC>APRS,RELAY,WIDE2-1", "N1ABC>APRS,N0DIG-5*,WIDE2-1"},
      {"N1ABC>APRS,TEST", "N1ABC>APRS,N0DIG-5*"},
      // Beyond the hop limit, used up, or asking for more hops than its n.
      {"N1ABC>APRS,WIDE3-3", ""},
      {"N1ABC>APRS,WIDE3-1", ""},
      {"N1ABC>APRS,WIDE2-3", ""},
      {"N1ABC>APRS,WIDE2", ""},
      {"N1ABC>APRS,K1XYZ*,WIDE1*", ""},
      {"N1ABC>APRS", ""},
      // Not ours: another call, another SSID of ours, a pattern that is no whole element.
      {"N1ABC>APRS,K1XYZ,WIDE2-2", ""},
      {"N1ABC>APRS,N0DIG-6", ""},
      {"N1ABC>APRS,RELAYS", ""},
      {"N1ABC>APRS,WIDE12-1", ""},
      // Our own frames, heard back.
      {"N0DIG-5>APRS,WIDE1-1", ""},
      // Only the next unused element counts.
      {"N1ABC>APRS,K1XYZ,N0DIG-5", ""},
      // A full path: the hop is counted, our call has no room.
      {"N1ABC>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-2", "N1ABC>APRS,A1*,A2*,A3*,A4*,A5*,A6*,A7*,WIDE2-1"},
      {"N1ABC>APRS,A1*,A2*,A3*,A4*,A5*,A6*,WIDE2-2", "N1ABC>APRS,A1*,A2*,A3*,A4*,A5*,A6*,N0DIG-5*,WIDE2-1"},
  };
  for (const Case& c : cases) {
    const auto out = ApplyDigiRules(FrameOf(c.heard), 1, kMe, rules, false);
    if (std::string(c.sent).empty()) {
      EXPECT_TRUE(out.empty()) << c.heard << " was sent as " << (out.empty() ? "" : PathOf(out[0].frame));
      continue;
    }
    ASSERT_EQ(out.size(), 1u) << c.heard;
    EXPECT_EQ(out[0].channel, 1) << c.heard;
    EXPECT_EQ(PathOf(out[0].frame), c.sent) << c.heard;
  }
}

TEST(DigiRules, SentFrameKeepsEverythingButThePathToTheByte) {
  const Frame heard = FrameOf("N1ABC>APRS,WIDE1-1,WIDE2-1", "!4903.50N/07201.75W-");
  const auto out = ApplyDigiRules(heard, 1, kMe, Rules({"A A WIDE1-1"}), false);
  ASSERT_EQ(out.size(), 1u);
  const Frame expected = {
      0x82, 0xA0, 0xA4, 0xA6, 0x40, 0x40, 0xE0,  // APRS, command
      0x9C, 0x62, 0x82, 0x84, 0x86, 0x40, 0x60,  // N1ABC
      0x9C, 0x60, 0x88, 0x92, 0x8E, 0x40, 0xEA,  // N0DIG-5, used
      0xAE, 0x92, 0x88, 0x8A, 0x64, 0x40, 0x63,  // WIDE2-1, last
      0x03, 0xF0, '!', '4', '9', '0', '3', '.', '5', '0', 'N', '/', '0', '7', '2', '0', '1', '.',
      '7', '5', 'W', '-'};
  ASSERT_EQ(out[0].frame.size(), expected.size() + 2);
  EXPECT_EQ(Frame(out[0].frame.begin(), out[0].frame.end() - 2), expected);
  const std::uint16_t fcs = ComputeFcs(expected, expected.size());
  EXPECT_EQ(out[0].frame[expected.size()], fcs & 0xFF);
  EXPECT_EQ(out[0].frame[expected.size() + 1], fcs >> 8);
}

TEST(DigiRules, FillInRuleRelaysOnlyWide1) {
  const auto rules = Rules({"A A WIDE1-1"});
  EXPECT_EQ(ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE1-1,WIDE2-1"), 1, kMe, rules, false).size(), 1u);
  EXPECT_TRUE(ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE2-2"), 1, kMe, rules, false).empty());
  EXPECT_TRUE(ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE2-1"), 1, kMe, rules, false).empty());
  // Our own call is relayed by every rule.
  EXPECT_EQ(ApplyDigiRules(FrameOf("N1ABC>APRS,N0DIG-5"), 1, kMe, rules, false).size(), 1u);
  // Letter case of the pattern does not matter.
  EXPECT_EQ(ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE1-1"), 1, kMe, Rules({"A A wide1-1"}), false).size(), 1u);
}

TEST(DigiRules, ChannelToChannel) {
  const auto rules = Rules({"A B WIDE[12]-[12]", "B A WIDE1-1", "A A WIDE1-1"});
  const auto fromA = ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE1-1"), 1, kMe, rules, false);
  ASSERT_EQ(fromA.size(), 2u);
  EXPECT_EQ(fromA[0].channel, 2);
  EXPECT_EQ(fromA[1].channel, 1);
  EXPECT_EQ(PathOf(fromA[0].frame), "N1ABC>APRS,N0DIG-5*");
  const auto fromB = ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE2-2"), 2, kMe, rules, false);
  EXPECT_TRUE(fromB.empty());
  // The first rule for a channel that relays the frame wins.
  const auto two = Rules({"A A WIDE2-2 1", "A A WIDE2-2"});
  const auto out = ApplyDigiRules(FrameOf("N1ABC>APRS,WIDE2-2"), 1, kMe, two, false);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(PathOf(out[0].frame), "N1ABC>APRS,N0DIG-5*,WIDE2-1");
}

TEST(DigiRules, PreemptiveTakesOurCallOrAnAliasAhead) {
  const auto rules = Rules({"A A RELAY"});
  struct Case {
    const char* heard;
    const char* preemptive;
  } const cases[] = {
      {"N1ABC>APRS,K1XYZ,N0DIG-5,WIDE2-1", "N1ABC>APRS,N0DIG-5*,WIDE2-1"},
      {"N1ABC>APRS,K1AAA*,K1XYZ,K2XYZ,RELAY", "N1ABC>APRS,K1AAA*,N0DIG-5*"},
      {"N1ABC>APRS,K1XYZ,WIDE2-1", ""},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(ApplyDigiRules(FrameOf(c.heard), 1, kMe, rules, false).empty()) << c.heard;
    const auto out = ApplyDigiRules(FrameOf(c.heard), 1, kMe, rules, true);
    if (std::string(c.preemptive).empty()) {
      EXPECT_TRUE(out.empty()) << c.heard;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.heard;
      EXPECT_EQ(PathOf(out[0].frame), c.preemptive);
    }
  }
}

TEST(DigiRules, RuleTexts) {
  struct Case {
    const char* text;
    int from, to, hops;
    const char* error;  // "" when the text is a rule
  } const cases[] = {
      {"A A WIDE1-1", 1, 1, 7, ""},
      {"a b (WIDE|TRACE)[1-7]-[1-7] 2", 1, 2, 2, ""},
      {"  B   A   RELAY  ", 2, 1, 7, ""},
      {"1 2 WIDE2-2 1", 1, 2, 1, ""},
      {"A WIDE1-1", 0, 0, 0, "a rule is \"<from> <to> <pattern> [<hop limit>]\""},
      {"A C WIDE1-1", 0, 0, 0, "the channels are A or B"},
      {"A A WIDE( 2", 0, 0, 0, "\"WIDE(\" is not a regular expression"},
      {"A A WIDE2-2 8", 0, 0, 0, "the hop limit is a number from 1 to 7"},
      {"A A WIDE2-2 x", 0, 0, 0, "the hop limit is a number from 1 to 7"},
      {"A A ((W{100}){100}){100}", 0, 0, 0, "a pattern is up to 64 letters, digits and - | ( ) [ ] . * + ? ^ $ (at most 4 of * + ?, none twice in a row)"},
      {"A A ..**..*", 0, 0, 0, "a pattern is up to 64 letters, digits and - | ( ) [ ] . * + ? ^ $ (at most 4 of * + ?, none twice in a row)"},
      {"A A |T*******", 0, 0, 0, "a pattern is up to 64 letters, digits and - | ( ) [ ] . * + ? ^ $ (at most 4 of * + ?, none twice in a row)"},
      {"A A ]-\\1111111111111111111111", 0, 0, 0, "a pattern is up to 64 letters, digits and - | ( ) [ ] . * + ? ^ $ (at most 4 of * + ?, none twice in a row)"},
      {"A A W.*|T.*|R.?", 1, 1, 7, ""},
  };
  for (const Case& c : cases) {
    const ParsedDigiRule r = ParseDigiRule(c.text);
    EXPECT_EQ(r.error, c.error) << c.text;
    if (std::string(c.error).empty()) {
      ASSERT_TRUE(r.rule) << c.text;
      EXPECT_EQ(r.rule->from, c.from);
      EXPECT_EQ(r.rule->to, c.to);
      EXPECT_EQ(r.rule->hopLimit, c.hops);
    } else {
      EXPECT_FALSE(r.rule) << c.text;
    }
  }
}

TEST(DigiRules, StationCalls) {
  EXPECT_EQ(ParseStationCall("n0dig-5"), (StationCall{"N0DIG", 5}));
  EXPECT_EQ(ParseStationCall("N0DIG"), (StationCall{"N0DIG", 0}));
  EXPECT_FALSE(ParseStationCall(""));
  EXPECT_FALSE(ParseStationCall("N0DIG-16"));
  EXPECT_FALSE(ParseStationCall("N0DIG-"));
  EXPECT_FALSE(ParseStationCall("TOOLONG1"));
  EXPECT_FALSE(ParseStationCall("N0 DIG"));
}

TEST(DigiRules, MalformedFramesAreNotRelayed) {
  const auto rules = Rules({"A A WIDE1-1"});
  Frame f = FrameOf("N1ABC>APRS,WIDE1-1");
  Frame noEnd = f;
  for (std::size_t i = 6; i < 28; i += 7) noEnd[i] &= 0xFE;  // no extension bit anywhere
  EXPECT_TRUE(ApplyDigiRules(noEnd, 1, kMe, rules, false).empty());
  EXPECT_TRUE(ApplyDigiRules(Frame(f.begin(), f.begin() + 22), 1, kMe, rules, false).empty());
  EXPECT_TRUE(ApplyDigiRules(Frame{}, 1, kMe, rules, false).empty());
}

}  // namespace
}  // namespace tw
