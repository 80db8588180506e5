// Arbitrary bytes as a frame heard by the digipeater and the IGate, and as
// text: lines from an APRS-IS server, a beacon line, a digipeater rule.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/aprs_text.h"
#include "aprs/beacons.h"
#include "aprs/digipeater_rules.h"
#include "aprs/igate_rules.h"

namespace {

// One input takes several routes: all its bytes go through HeardFrame, each of its lines through
// ServerLine, and its first line through the beacon and rule parsers. Check traps when a property
// fails, which the fuzzer sees as a crash; calls whose result is dropped are there only to be run
// on odd input.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Parsed on first use and shared by later inputs. The results are dereferenced unchecked, so a
// text added here must parse.
const std::vector<tw::DigiRule>& Rules() {
  static const std::vector<tw::DigiRule> rules = [] {
    std::vector<tw::DigiRule> r;
    for (const char* t : {"A A (WIDE|TRACE)[1-7]-[1-7] 2", "A B WIDE1-1", "A A RELAY|TEST"}) {
      r.push_back(*tw::ParseDigiRule(t).rule);
    }
    return r;
  }();
  return rules;
}

void HeardFrame(tw::ByteView bytes) {
  const tw::StationCall me{"N0DIG", 5};
  for (const bool preemptive : {false, true}) {
    for (const tw::DigiOutput& o : tw::ApplyDigiRules(bytes, 1, me, Rules(), preemptive)) {
      Check(tw::ComputeFcs(o.frame, o.frame.size()) == 0x0F47);
      const auto sent = tw::SplitAtAddresses(o.frame);
      Check(sent && sent->digipeaters.size() <= tw::kMaxDigipeaters);
    }
  }
  if (const auto line = tw::AprsIsLineOfFrame(bytes, me)) {
    // The explicit length 3 keeps the NUL in the searched set; without it the literal would end
    // before that character.
    Check(line->find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos);
  }
  tw::HeardDirectly(bytes);
}

void ServerLine(std::string_view line) {
  const auto p = tw::ParseAprsIsLine(line);
  if (!p) return;
  // Only an accepted line is held to the length limit; a longer one has to be refused by the
  // parser.
  Check(line.size() <= tw::kAprsIsMaxLine);
  tw::MessageAddressee(p->info);
  tw::StaysOffTheAir(*p);
  Check(!tw::ThirdPartyInfo(*p, tw::StationCall{"N0IG", 10}).empty());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const tw::ByteView bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  HeardFrame(bytes);
  std::size_t start = 0;
  // With <= an empty input still gives one empty line, and "a\n" gives "a" and then "".
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    ServerLine(text.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view first = text.substr(0, text.find('\n'));
  if (const auto b = tw::ParseBeacon(first); b.beacon) {
    const tw::Frame f = tw::BeaconFrame(tw::StationCall{"N0DIG", 5}, *b.beacon, tw::DateTime{});
    Check(tw::ComputeFcs(f, f.size()) == 0x0F47);
  }
  if (const auto r = tw::ParseDigiRule(first); r.rule) {
    std::vector<tw::DigiRule> rules{*r.rule};
    tw::ApplyDigiRules(bytes, r.rule->from, tw::StationCall{"N0DIG", 5}, rules, false);
  }
  return 0;
}
