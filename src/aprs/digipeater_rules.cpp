/*
 * Takes a frame apart at its address field, rewrites the path by the first rule that relays it to
 * a channel, and joins it again with a new FCS. ApplyDigiRules drives this: SplitAtAddresses,
 * FirstUnused for the element whose turn it is, RelayedBy for each candidate rule, then JoinFrame.
 * Patterns are matched against the text from ElementText, so they see elements as operators write
 * them. No state outlives a call; the rules come ready compiled from ParseDigiRule.
 */
#include "aprs/digipeater_rules.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <sstream>

namespace tw {

namespace {

constexpr std::size_t kAddressLength = 7;
constexpr std::size_t kMaxAddresses = 10;
constexpr std::size_t kMaxPatternLength = 64;
constexpr long kMaxQuantifiers = 4;

std::string Upper(std::string_view text) {
  std::string u(text);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::optional<int> ParseChannel(std::string_view t) {
  const std::string u = Upper(t);
  if (u == "A" || u == "1") return 1;
  if (u == "B" || u == "2") return 2;
  return std::nullopt;
}

// The whole text has to be a number: "5x", an empty text and a value too large for int give
// nothing. A minus sign is accepted, so callers check the range.
std::optional<int> ParseSmallNumber(std::string_view t) {
  int v = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (t.empty() || ec != std::errc{} || end != t.data() + t.size()) return std::nullopt;
  return v;
}

// n of a WIDEn-N or TRACEn-N style element (letters and one digit 1..7).
std::optional<int> HopCount(const StationCall& c) {
  // WIDE2 gives 2 whatever its SSID. RELAY, WIDE8 and WIDE12 give nothing, so a rule that matches
  // them treats them as aliases.
  const std::string& s = c.call;
  if (s.size() < 2) return std::nullopt;
  const char last = s.back();
  if (last < '1' || last > '0' + kMaxHops) return std::nullopt;
  for (std::size_t i = 0; i + 1 < s.size(); ++i) {
    if (!std::isalpha(static_cast<unsigned char>(s[i]))) return std::nullopt;
  }
  return last - '0';
}

// The match covers the whole element, and SSID 0 is not in its text: a used-up WIDE2-0 is tested
// as "WIDE2", which WIDE2-[1-7] does not match.
bool Matches(const DigiRule& rule, const StationCall& c) {
  return std::regex_match(ElementText(c), rule.pattern);
}

// Elements that count hops are left out, so preemption does not jump ahead to a WIDEn-N.
bool IsAlias(const DigiRule& rule, const StationCall& c) {
  return !HopCount(c) && Matches(rule, c);
}

// Relays element k of `f` for one rule; false when the rule does not take it.
bool RelayElement(SplitFrame& f, std::size_t k, const StationCall& myCall, const DigiRule& rule) {
  auto& digis = f.digipeaters;
  const StationCall el = digis[k].Call();
  // Our own call needs no pattern match and no hop limit; setting the H bit is enough.
  if (el == myCall) {
    digis[k].raw[6] |= 0x80;
    return true;
  }
  if (!Matches(rule, el)) return false;
  const std::optional<int> hops = HopCount(el);
  if (!hops) {
    digis[k] = MakeDigipeaterAddress(myCall, true);
    return true;
  }
  const int remaining = el.ssid;
  // Refused before `f` is touched. With a hop limit of 2, WIDE3-3 has too high an n, WIDE2-0 has
  // no hop left and WIDE2-3 claims more hops than its n allows.
  if (*hops > rule.hopLimit || remaining < 1 || remaining > *hops) return false;
  // The last hop: WIDE2-1 gives way to our call, marked used, so the path does not grow.
  if (remaining == 1) {
    digis[k] = MakeDigipeaterAddress(myCall, true);
    return true;
  }
  // WIDE2-2 becomes our call, used, followed by WIDE2-1, unused, which the next digipeater can
  // take. The counted-down element is written at k first; the insertion then pushes it to k + 1.
  digis[k] = MakeDigipeaterAddress(StationCall{el.call, remaining - 1}, false);
  // A full path has no room for our call: the hop is still counted.
  if (digis.size() < kMaxDigipeaters) {
    digis.insert(digis.begin() + static_cast<long>(k), MakeDigipeaterAddress(myCall, true));
  }
  return true;
}

std::optional<std::size_t> FirstUnused(const SplitFrame& f) {
  for (std::size_t k = 0; k < f.digipeaters.size(); ++k) {
    if (!f.digipeaters[k].Used()) return k;
  }
  return std::nullopt;
}

// A later unused element that is our call or an alias of the rule.
std::optional<std::size_t> PreemptedElement(const SplitFrame& f, std::size_t first,
                                            const StationCall& myCall, const DigiRule& rule) {
  // A used element behind an unused one is out of order, so the search ends there without a
  // result.
  for (std::size_t k = first + 1; k < f.digipeaters.size(); ++k) {
    const StationCall el = f.digipeaters[k].Call();
    if (f.digipeaters[k].Used()) return std::nullopt;
    if (el == myCall || IsAlias(rule, el)) return k;
  }
  return std::nullopt;
}

std::optional<SplitFrame> RelayedBy(const SplitFrame& heard, std::size_t first,
                                    const StationCall& myCall, const DigiRule& rule,
                                    bool preemptive) {
  SplitFrame f = heard;
  if (RelayElement(f, first, myCall, rule)) return f;
  if (!preemptive) return std::nullopt;
  const std::optional<std::size_t> later = PreemptedElement(heard, first, myCall, rule);
  if (!later) return std::nullopt;
  f = heard;
  // The skipped elements go, which moves the found one to index `first`. With our call N0CALL and
  // a rule that refuses RELAY, the path RELAY,N0CALL,WIDE2-1 becomes N0CALL (used),WIDE2-1.
  f.digipeaters.erase(f.digipeaters.begin() + static_cast<long>(first),
                      f.digipeaters.begin() + static_cast<long>(*later));
  if (RelayElement(f, first, myCall, rule)) return f;
  return std::nullopt;
}

}  // namespace

std::optional<StationCall> ParseStationCall(std::string_view text) {
  const std::size_t dash = text.find('-');
  StationCall c;
  c.call = Upper(text.substr(0, dash));
  if (c.call.empty() || c.call.size() > 6) return std::nullopt;
  for (const char ch : c.call) {
    if (!std::isalnum(static_cast<unsigned char>(ch))) return std::nullopt;
  }
  // "N0CALL-" fails on the empty number, "N0CALL--1" on the range and "N0CALL-1-2" on the second
  // dash.
  if (dash != std::string_view::npos) {
    const std::optional<int> ssid = ParseSmallNumber(text.substr(dash + 1));
    if (!ssid || *ssid < 0 || *ssid > 15) return std::nullopt;
    c.ssid = *ssid;
  }
  return c;
}

std::string ElementText(const StationCall& c) {
  return c.ssid == 0 ? c.call : c.call + "-" + std::to_string(c.ssid);
}

// The first check that fails sets `error` and returns; `rule` is filled only at the end, so
// callers can test it alone.
ParsedDigiRule ParseDigiRule(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  ParsedDigiRule r;
  if (words.size() < 3 || words.size() > 4) {
    r.error = "a rule is \"<from> <to> <pattern> [<hop limit>]\"";
    return r;
  }
  DigiRule rule;
  const std::optional<int> from = ParseChannel(words[0]);
  const std::optional<int> to = ParseChannel(words[1]);
  if (!from || !to) {
    r.error = "the channels are A or B";
    return r;
  }
  rule.from = *from;
  rule.to = *to;
  rule.patternText = words[2];
  // What a path element needs, and no more: counted repetitions and escapes
  // (back references) can make an automaton of any size from a short text,
  // and many quantifiers make matching even a short element slow.
  const std::string& pattern = words[2];
  const bool plain = std::all_of(pattern.begin(), pattern.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) ||
           std::string_view("-|()[].*+?^$").find(c) != std::string_view::npos;
  });
  const auto quantifier = [](char c) { return c == '*' || c == '+' || c == '?'; };
  const auto quantifiers = std::count_if(pattern.begin(), pattern.end(), quantifier);
  const bool stacked = std::adjacent_find(pattern.begin(), pattern.end(), [&](char a, char b) {
                         return quantifier(a) && quantifier(b);
                       }) != pattern.end();
  if (pattern.size() > kMaxPatternLength || !plain || quantifiers > kMaxQuantifiers || stacked) {
    r.error = "a pattern is up to 64 letters, digits and - | ( ) [ ] . * + ? ^ $ (at most 4 of * + ?, none twice in a row)";
    return r;
  }
  // The character check lets an unbalanced bracket such as "(WIDE" through; compiling it throws,
  // and that becomes an error text.
  try {
    rule.pattern = std::regex(words[2], std::regex::ECMAScript | std::regex::icase);
  } catch (const std::regex_error&) {
    r.error = "\"" + words[2] + "\" is not a regular expression";
    return r;
  }
  if (words.size() == 4) {
    const std::optional<int> hops = ParseSmallNumber(words[3]);
    if (!hops || *hops < 1 || *hops > kMaxHops) {
      r.error = "the hop limit is a number from 1 to 7";
      return r;
    }
    rule.hopLimit = *hops;
  }
  r.rule = std::move(rule);
  return r;
}

// Characters sit in the upper seven bits, hence the shift; padding blanks are skipped. The SSID is
// bits 1 to 4 of the last byte: 0xF4 gives 10.
StationCall AddressBytes::Call() const {
  StationCall c;
  for (std::size_t i = 0; i < 6; ++i) {
    const char ch = static_cast<char>(raw[i] >> 1);
    if (ch != ' ') c.call.push_back(ch);
  }
  c.ssid = (raw[6] >> 1) & 0x0F;
  return c;
}

AddressBytes MakeDigipeaterAddress(const StationCall& c, bool used) {
  AddressBytes a;
  for (std::size_t i = 0; i < 6; ++i) {
    const char ch = i < c.call.size() ? c.call[i] : ' ';
    a.raw[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(ch) << 1);
  }
  // SSID 1 gives 0x62 unused and 0xE2 used. Bit 0 stays clear, as JoinFrame marks the end of the
  // addresses.
  a.raw[6] = static_cast<std::uint8_t>(0x60 | ((c.ssid & 0x0F) << 1) | (used ? 0x80 : 0));
  return a;
}

std::optional<SplitFrame> SplitAtAddresses(ByteView frame) {
  std::size_t count = 0;
  bool ended = false;
  // Stops after the first address whose last byte has bit 0 set, after ten addresses, or where the
  // frame has no room for another.
  while (!ended && count < kMaxAddresses && (count + 1) * kAddressLength <= frame.size()) {
    ended = (frame[(count + 1) * kAddressLength - 1] & 0x01) != 0;
    ++count;
  }
  // With two addresses the header is 14 bytes, so 17 bytes is the shortest frame accepted.
  const std::size_t header = count * kAddressLength;
  // The control byte and the two FCS bytes follow.
  if (!ended || count < 2 || frame.size() < header + 3) return std::nullopt;
  SplitFrame f;
  const auto take = [&](std::size_t i) {
    AddressBytes a;
    std::copy_n(frame.begin() + static_cast<long>(i * kAddressLength), kAddressLength,
                a.raw.begin());
    // The end mark is cleared in each copy, since relaying can replace the last element; JoinFrame
    // sets it anew.
    a.raw[6] &= 0xFE;
    return a;
  };
  f.destination = take(0);
  f.source = take(1);
  for (std::size_t i = 2; i < count; ++i) f.digipeaters.push_back(take(i));
  f.rest.assign(frame.begin() + static_cast<long>(header), frame.end() - 2);
  return f;
}

Frame JoinFrame(const SplitFrame& f) {
  Frame out;
  const auto put = [&](const AddressBytes& a) { out.insert(out.end(), a.raw.begin(), a.raw.end()); };
  put(f.destination);
  put(f.source);
  for (const AddressBytes& a : f.digipeaters) put(a);
  // `out` ends with the last address at this point, so the mark has to be set before `rest` is
  // added.
  out.back() |= 0x01;
  out.insert(out.end(), f.rest.begin(), f.rest.end());
  const std::uint16_t fcs = ComputeFcs(out, out.size());
  out.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  out.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return out;
}

std::vector<DigiOutput> ApplyDigiRules(ByteView frame, int channel, const StationCall& myCall,
                                       const std::vector<DigiRule>& rules, bool preemptive) {
  std::vector<DigiOutput> out;
  const std::optional<SplitFrame> heard = SplitAtAddresses(frame);
  if (!heard || heard->source.Call() == myCall) return out;
  const std::optional<std::size_t> first = FirstUnused(*heard);
  if (!first) return out;
  for (const DigiRule& rule : rules) {
    if (rule.from != channel) continue;
    const bool taken = std::any_of(out.begin(), out.end(),
                                   [&](const DigiOutput& o) { return o.channel == rule.to; });
    // A rule that refuses the frame adds no output, so a later rule to the same channel still gets
    // its chance.
    if (taken) continue;
    if (auto relayed = RelayedBy(*heard, *first, myCall, rule, preemptive)) {
      out.push_back(DigiOutput{rule.to, JoinFrame(*relayed)});
    }
  }
  return out;
}

Bytes DuplicateKey(const SplitFrame& f) {
  Bytes key;
  for (const AddressBytes* a : {&f.destination, &f.source}) {
    key.insert(key.end(), a->raw.begin(), a->raw.begin() + 6);
    // 0x1E keeps the SSID bits alone: 0xE2 and 0x62 both give 0x02.
    key.push_back(static_cast<std::uint8_t>(a->raw[6] & 0x1E));
  }
  key.insert(key.end(), f.rest.begin(), f.rest.end());
  return key;
}

}  // namespace tw
