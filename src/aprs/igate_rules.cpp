/*
 * Decides what an IGate passes between the air and APRS-IS, and builds the text for either
 * direction. Towards the network, AprsIsLineOfFrame takes a frame apart, refuses it at the first
 * rule it fails, and otherwise writes the finished line. Towards the air, ParseAprsIsLine yields
 * the AprsIsPacket that StaysOffTheAir judges and ThirdPartyInfo wraps. No state is kept between
 * calls, but ThirdPartyInfo tests nothing itself, so the caller has to ask StaysOffTheAir first.
 */
#include "aprs/igate_rules.h"

#include <algorithm>
#include <array>

namespace tw {

namespace {

constexpr std::uint8_t kControlUi = 0x03;
constexpr std::uint8_t kPidNoLayer3 = 0xF0;
constexpr std::size_t kAddresseeLength = 9;

// Path words that keep a packet off APRS-IS.
constexpr std::array<std::string_view, 4> kNotToIs = {"TCPIP", "TCPXX", "NOGATE", "RFONLY"};
// Path words that keep a packet off the air.
constexpr std::array<std::string_view, 3> kNotToRf = {"TCPXX", "NOGATE", "RFONLY"};

// Path elements may carry the "used" star, so "TCPIP*" must compare equal to "TCPIP"; at most one
// star is removed.
std::string_view WithoutMark(std::string_view element) {
  if (!element.empty() && element.back() == '*') element.remove_suffix(1);
  return element;
}

template <std::size_t N>
bool Listed(const std::array<std::string_view, N>& words, std::string_view element) {
  return std::find(words.begin(), words.end(), WithoutMark(element)) != words.end();
}

bool PrintableCall(std::string_view t) {
  if (t.empty() || t.size() > 9) return false;
  return std::all_of(t.begin(), t.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// An address as APRS-IS takes it: one to six capital letters and digits
// (anything else could even end the line early).
bool GateableCall(const StationCall& c) {
  return !c.call.empty() && c.call.size() <= 6 &&
         std::all_of(c.call.begin(), c.call.end(),
                     [](char ch) { return (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9'); });
}

}  // namespace

std::string AprsIsLoginLine(const StationCall& call, std::string_view passcode,
                            std::string_view version, std::string_view filter) {
  // No line end is added here; the sender has to supply it.
  std::string line = "user " + ElementText(call) + " pass " + std::string(passcode) + " vers " +
                     std::string(version);
  if (!filter.empty()) line += " filter " + std::string(filter);
  return line;
}

std::optional<std::string> AprsIsLineOfFrame(ByteView frame, const StationCall& igate) {
  const std::optional<SplitFrame> f = SplitAtAddresses(frame);
  // The mask 0xEF drops the P/F bit, so control 0x13 passes like 0x03. Three bytes are the least
  // that hold control, PID and one byte of information.
  if (!f || f->rest.size() < 3 || (f->rest[0] & 0xEF) != kControlUi || f->rest[1] != kPidNoLayer3) {
    return std::nullopt;
  }
  if (f->source.Call() == igate) return std::nullopt;
  if (!GateableCall(f->source.Call()) || !GateableCall(f->destination.Call())) return std::nullopt;
  for (const AddressBytes& a : f->digipeaters) {
    if (!GateableCall(a.Call())) return std::nullopt;
  }
  std::string info(f->rest.begin() + 2, f->rest.end());
  // The length 3 is given because a view made from the plain literal would end before its NUL.
  // When none of the three occurs, find_first_of returns npos and the whole text stays.
  info = info.substr(0, info.find_first_of(std::string_view("\r\n\0", 3)));
  if (info.empty() || info.front() == '}') return std::nullopt;
  std::string line = ElementText(f->source.Call()) + ">" + ElementText(f->destination.Call());
  // The start value is an index no digipeater has, so no star is written when none was used. With
  // A and B used and C not, lastUsed ends at 1 and the path reads ",A,B*,C".
  std::size_t lastUsed = f->digipeaters.size();
  for (std::size_t i = 0; i < f->digipeaters.size(); ++i) {
    if (f->digipeaters[i].Used()) lastUsed = i;
  }
  for (std::size_t i = 0; i < f->digipeaters.size(); ++i) {
    const std::string element = ElementText(f->digipeaters[i].Call());
    if (Listed(kNotToIs, element)) return std::nullopt;
    line += "," + element + (i == lastUsed ? "*" : "");
  }
  return line + ",qAR," + ElementText(igate) + ":" + info;
}

bool HeardDirectly(ByteView frame) {
  const std::optional<SplitFrame> f = SplitAtAddresses(frame);
  return f && std::none_of(f->digipeaters.begin(), f->digipeaters.end(),
                           [](const AddressBytes& a) { return a.Used(); });
}

std::optional<AprsIsPacket> ParseAprsIsLine(std::string_view line) {
  if (line.empty() || line.front() == '#' || line.size() > kAprsIsMaxLine) return std::nullopt;
  const std::size_t colon = line.find(':');
  const std::size_t gt = line.find('>');
  // The first colon ends the header, so a '>' found only after it belongs to the information and
  // the line is no packet.
  if (colon == std::string_view::npos || gt == std::string_view::npos || gt > colon) return std::nullopt;
  AprsIsPacket p;
  p.source = std::string(line.substr(0, gt));
  const std::vector<std::string> fields = SplitFields(line.substr(gt + 1, colon - gt - 1), ',', 20);
  if (fields.empty()) return std::nullopt;
  p.destination = fields[0];
  p.path.assign(fields.begin() + 1, fields.end());
  p.info = std::string(line.substr(colon + 1));
  if (!PrintableCall(p.source) || !PrintableCall(p.destination) || p.info.empty()) return std::nullopt;
  for (const std::string& element : p.path) {
    // The star is taken off first because PrintableCall refuses it. An empty element, as in
    // "A,,B", refuses the whole line.
    if (!PrintableCall(WithoutMark(element))) return std::nullopt;
  }
  // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
  // controls. A CR left at the line's end also refuses it, so line ends must be removed
  // beforehand.
  const bool controls = std::any_of(p.info.begin(), p.info.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20;
  });
  if (controls) return std::nullopt;
  return p;
}

std::optional<std::string> MessageAddressee(std::string_view info) {
  // In ":N0CALL-7 :text" the addressee is padded to nine characters at indexes 1 to 9, which puts
  // the second colon at index 10.
  if (info.size() < kAddresseeLength + 2 || info[0] != ':' || info[kAddresseeLength + 1] != ':') {
    return std::nullopt;
  }
  std::string_view a = info.substr(1, kAddresseeLength);
  while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
  if (a.empty()) return std::nullopt;
  return std::string(a);
}

bool StaysOffTheAir(const AprsIsPacket& p) {
  return std::any_of(p.path.begin(), p.path.end(),
                     [](const std::string& e) { return Listed(kNotToRf, e); });
}

std::string ThirdPartyInfo(const AprsIsPacket& p, const StationCall& igate) {
  // The path from the network is replaced, not carried along. The leading '}' is what makes
  // AprsIsLineOfFrame refuse the packet if it is heard again.
  return "}" + p.source + ">" + p.destination + ",TCPIP," + ElementText(igate) + "*:" + p.info;
}

}  // namespace tw
