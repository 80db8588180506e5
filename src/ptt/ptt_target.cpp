/*
 * Turns the text of a PTT setting into a PttTarget. ParsePttSetting finds the kind from the start
 * of the text and passes what follows the keyword to that kind's parser, which overwrites the
 * defaults only for the parts that are given. When the rest is malformed the kind stays set and
 * `error` says why, so a caller can tell a faulty setting from one that names no PTT port.
 */
#include "ptt/ptt_target.h"

#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

namespace tw {

namespace {

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The keyword of the kind, case-insensitive, followed by the end or by ':'.
bool HasKeyword(std::string_view text, std::string_view keyword) {
  // This keeps the indexing below within the text. The keyword itself must be given in capitals,
  // since only the text is converted.
  if (text.size() < keyword.size()) return false;
  for (std::size_t i = 0; i < keyword.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != keyword[i]) return false;
  // "CM108" and "CM108:3" match, while "CM1080" does not.
  return text.size() == keyword.size() || text[keyword.size()] == ':';
}

// The result has at least one part, even for empty text, so callers may read parts[0] unchecked.
// Empty parts are kept: "3," gives "3" and "".
std::vector<std::string_view> Split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

// The whole text has to be digits: "", "3x", "+3" and " 3" all give no value, as does a number
// above `highest` or too large for the type.
std::optional<unsigned> ParseNumber(std::string_view text, unsigned highest) {
  unsigned v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || v > highest)
    return std::nullopt;
  return v;
}

void ParseCm108(std::string_view rest, PttTarget& t) {
  t.kind = PttPortKind::Cm108;
  if (rest.empty()) return;
  std::vector<std::string_view> parts = Split(rest, ':');
  std::size_t at = 0;
  if (!parts[0].empty() && parts[0].front() == '/') t.cm108.path = std::string(parts[at++]);
  else if (parts[0].empty() && parts.size() > 1) ++at;  // "CM108::3"
  // Nothing follows the path, so the default pin stays.
  if (at == parts.size()) return;
  // Exactly one part, the pins, may remain. For "CM108:/dev/hidraw1:3,4" the path moves `at` to 1
  // and "3,4" is left.
  if (at + 1 != parts.size()) {
    t.error = "expected CM108, CM108:/dev/hidrawN, then :G or :G,H";
    return;
  }
  const std::vector<std::string_view> pins = Split(parts[at], ',');
  // 0 stands for a number that is missing or out of range.
  const unsigned a = ParseNumber(pins[0], kCm108MaxGpio).value_or(0);
  // With a single pin, b is 1 merely to pass the check for 0 below; gpioB is then stored as 0.
  const unsigned b = pins.size() == 2 ? ParseNumber(pins[1], kCm108MaxGpio).value_or(0) : 1;
  if (pins.size() > 2 || a == 0 || b == 0) {
    t.error = "GPIO numbers are 1 to 8";
    return;
  }
  t.cm108.gpioA = static_cast<int>(a);
  t.cm108.gpioB = pins.size() == 2 ? static_cast<int>(b) : 0;
}

void ParseRig(std::string_view rest, PttTarget& t) {
  t.kind = PttPortKind::Rigctld;
  if (rest.empty()) return;
  std::string_view host = rest;
  std::string_view port;
  if (host.front() == '[') {  // [IPv6 address]:port
    const auto close = host.find(']');
    if (close == std::string_view::npos) {
      t.error = "expected RIGCTLD:[ADDRESS]:PORT";
      return;
    }
    // For "[::1]:4532" the bracket closes at index 4, so the port text is ":4532" and the host
    // "::1".
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') {
      t.error = "expected RIGCTLD:[ADDRESS]:PORT";
      return;
    }
    if (!port.empty()) port.remove_prefix(1);
  } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
    // The split is at the last colon, which is why an IPv6 address needs its brackets.
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // An empty host keeps the default, so "RIGCTLD::4533" changes only the port.
  if (!host.empty()) t.rig.host = std::string(host);
  if (port.empty()) return;
  const auto p = ParseNumber(port, 65535);
  // ParseNumber has no lower limit, so 0 is turned away here.
  if (!p || *p == 0) {
    t.error = "the port is a number from 1 to 65535";
    return;
  }
  t.rig.port = static_cast<std::uint16_t>(*p);
}

std::optional<GpioLineTarget> ParseGpioLine(std::string_view text) {
  GpioLineTarget line;
  if (!text.empty() && text.front() == '~') {
    line.activeLow = true;
    text.remove_prefix(1);
  }
  const auto n = ParseNumber(text, 1023);
  if (!n) return std::nullopt;
  line.line = *n;
  return line;
}

void ParseGpio(std::string_view rest, PttTarget& t) {
  t.kind = PttPortKind::Gpio;
  const std::vector<std::string_view> parts = Split(rest, ':');
  if (parts.size() != 2 || parts[0].empty()) {
    t.error = "expected GPIO:CHIP:LINE or GPIO:CHIP:LINE,LINE";
    return;
  }
  t.gpio.chip = std::string(parts[0]);
  const std::vector<std::string_view> lines = Split(parts[1], ',');
  const auto a = ParseGpioLine(lines[0]);
  const auto b = lines.size() == 2 ? ParseGpioLine(lines[1]) : std::optional<GpioLineTarget>{};
  // An empty b can mean either no second line or a malformed one; the number of parts decides
  // which.
  if (lines.size() > 2 || !a || (lines.size() == 2 && !b)) {
    t.error = "a line is a number, '~' before it for an active-low line";
    return;
  }
  t.gpio.a = *a;
  t.gpio.b = b;
}

// What follows the keyword and its ':'.
std::string_view After(std::string_view text, std::size_t keyword) {
  // HasKeyword has made sure that a character after the keyword is ':', so one more is skipped.
  return text.size() > keyword ? text.substr(keyword + 1) : std::string_view{};
}

}  // namespace

PttTarget ParsePttSetting(const std::string& setting) {
  PttTarget t;
  const std::string_view s = setting;
  // These prefixes are matched in capitals or lower case exactly as written: "com1" fits no branch
  // and keeps the kind None.
  if (StartsWith(s, "COM") || StartsWith(s, "/dev/")) {
    t.kind = PttPortKind::Serial;
  } else if (StartsWith(s, "LPT")) {
    t.kind = PttPortKind::Parallel;
  } else if (HasKeyword(s, "CM108")) {
    ParseCm108(After(s, 5), t);
  } else if (HasKeyword(s, "RIGCTLD")) {
    ParseRig(After(s, 7), t);
  } else if (HasKeyword(s, "GPIO")) {
    ParseGpio(After(s, 4), t);
  }
  return t;
}

}  // namespace tw
