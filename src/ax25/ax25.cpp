// Frame codec and address text forms.
#include "ax25/ax25.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tw {

namespace {

// Works from the low bit up with the reflected polynomial 0x8408, which is why ComputeFcs shifts
// right and indexes with the low byte. The two must stay in the same bit order.
constexpr std::array<std::uint16_t, 256> MakeFcsTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    unsigned v = i;
    for (int bit = 0; bit < 8; ++bit) v = (v & 1) ? (v >> 1) ^ 0x8408 : v >> 1;
    table[i] = static_cast<std::uint16_t>(v);
  }
  return table;
}

constexpr std::array<std::uint16_t, 256> kFcsTable = MakeFcsTable();

constexpr std::size_t kAddressLength = 7;
// Ten addresses of seven bytes, the same limit EncodeAddress sets when it splits a path.
constexpr std::size_t kMaxAddressBytes = 70;
// Two addresses (14), one control byte and two FCS bytes. DecodeFrame relies on this when it reads
// bytes 6 and 13 without a further check.
constexpr std::size_t kMinFrameLength = 17;

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

// Decimal number of a whole text; false when the text is not one.
bool ParseDecimal(std::string_view s, long long& value) {
  if (s.empty()) return false;
  const char* first = s.data();
  const char* last = s.data() + s.size();
  // std::from_chars takes a minus sign but no plus, so a plus is stepped over here.
  if (*first == '+') ++first;
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Text left over, as in "7x", and a number too large for the type both count as failure.
  return ec == std::errc() && ptr == last && first != last;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The casts are needed because std::tolower is undefined for negative values other than EOF.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool ListHolds(const ExclusionList& list, std::string_view item) {
  return std::any_of(list.begin(), list.end(),
                     [&](const std::string& e) { return EqualsIgnoringCase(e, item); });
}

// Rounds up, so a cut-off last address still counts: 15 characters make (15 + 6) / 7 = 3 groups,
// and Group returns the last one short.
std::size_t GroupCount(std::string_view addressText) {
  return (addressText.size() + kAddressLength - 1) / kAddressLength;
}

std::string_view Group(std::string_view addressText, std::size_t index) {
  std::size_t start = index * kAddressLength;
  // substr throws when the start lies beyond the end, so an index past the last group gives an
  // empty view instead.
  if (start >= addressText.size()) return {};
  return addressText.substr(start, kAddressLength);
}

int GroupSsid(std::string_view group) {
  return group.size() > 6 ? static_cast<unsigned char>(group[6]) & 0x0F : 0;
}

// Callsign text of one 7-character group: trimmed callsign, "-", SSID.
std::string GroupCallsign(std::string_view group) {
  std::string text(TrimSpaces(group.substr(0, std::min<std::size_t>(6, group.size()))));
  text += '-';
  text += std::to_string(GroupSsid(group));
  return text;
}

std::string JoinComma(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    out += items[i];
  }
  return out;
}

std::uint8_t ControlByte(std::uint8_t nr, std::uint8_t ns, std::uint8_t frameClass,
                         std::uint8_t frameType, int pf) {
  unsigned p = pf == 1 ? 16 : 0;
  unsigned control;
  switch (frameClass) {
    case kClassI: control = nr * 32u + p + ns * 2u; break;
    case kClassS: control = nr * 32u + p + frameType; break;
    default: control = frameType + p; break;
  }
  return static_cast<std::uint8_t>(control & 0xFF);
}

// Tells which frames have a PID followed by information. XID is not among them because its
// parameters follow the control byte directly; BuildFrame handles that case itself.
bool CarriesInfo(std::uint8_t frameClass, std::uint8_t frameType) {
  if (frameClass == kClassI) return true;
  if (frameClass == kClassS) return false;
  return frameType == kTypeUI || frameType == kTypeFRMR;
}

}  // namespace

std::uint16_t ComputeFcs(ByteView bytes, std::size_t length) {
  if (length == 0 || length > bytes.size()) return 0xFFFF;
  std::uint16_t value = 0xFFFF;
  for (std::size_t i = 0; i < length; ++i)
    value = static_cast<std::uint16_t>((value >> 8) ^ kFcsTable[(value ^ bytes[i]) & 0xFF]);
  return static_cast<std::uint16_t>(~value);
}

// The appended separator means find always succeeds inside the loop and the last element needs no
// special case. Empty text yields one empty element, so with a maxCount of at least 1 callers may
// read element 0 without a check.
std::vector<std::string> SplitFields(std::string_view text, char separator, std::size_t maxCount) {
  std::vector<std::string> fields;
  std::string rest(text);
  rest += separator;
  std::size_t pos = 0;
  while (pos < rest.size() && fields.size() < maxCount) {
    std::size_t next = rest.find(separator, pos);
    fields.emplace_back(rest, pos, next - pos);
    pos = next + 1;
  }
  return fields;
}

Bytes EncodeAddress(std::string_view path, int command) {
  std::string chars;
  std::size_t taken = 0;
  for (const std::string& element : SplitFields(path, ',', 10)) {
    std::vector<std::string> parts = SplitFields(element, '-', 2);
    // An empty callsign ends the path instead of being skipped: "A,B,,C" encodes only A and B.
    if (parts[0].empty()) break;
    std::string call = parts[0];
    // Pads short callsigns with blanks but also cuts long ones to six characters without notice;
    // CallsignBaseFits lets a caller find those first.
    call.resize(6, ' ');
    long long ssid = 0;
    if (parts.size() < 2 || !ParseDecimal(TrimSpaces(parts[1]), ssid)) ssid = 0;
    // Only the four SSID bits: a number out of range must not reach the C/H
    // or reserved bits (callers refuse such callsigns; this keeps the byte sound).
    unsigned ssidChar = (static_cast<unsigned long long>(ssid) & 0x0F) + 0x30;
    // A command sets the C bit of the destination, a response that of the source. The 0x40 becomes
    // 0x80 after the shift below: SSID 0 with the bit is 0x70 here and 0xE0 in the frame, while
    // SSID 7 without it goes from 0x37 to 0x6E.
    if ((taken == 0 && command == 1) || (taken == 1 && command == 0)) ssidChar += 0x40;
    chars += call;
    chars += static_cast<char>(ssidChar & 0xFF);
    ++taken;
  }
  if (taken < 2) return {};
  Bytes field(chars.size());
  for (std::size_t i = 0; i < chars.size(); ++i)
    field[i] = static_cast<std::uint8_t>(static_cast<unsigned char>(chars[i]) << 1);
  // The shift leaves bit 0 of every byte clear, so setting it in the last byte alone marks the end
  // of the field. DecodeFrame stops reading addresses at that bit.
  field.back() |= 1;
  return field;
}

// Follows the way EncodeAddress reads an SSID: text up to a second dash, trimmed, with an optional
// plus. Change both together, or callsigns that pass here could be encoded with another SSID.
bool SsidInRange(std::string_view callsign) {
  const std::size_t dash = callsign.find('-');
  if (dash == std::string_view::npos) return true;
  std::string_view ssid = callsign.substr(dash + 1);
  ssid = TrimSpaces(ssid.substr(0, ssid.find('-')));
  if (!ssid.empty() && ssid.front() == '+') ssid.remove_prefix(1);
  if (ssid.empty() || !std::all_of(ssid.begin(), ssid.end(),
                                   [](char c) { return c >= '0' && c <= '9'; }))
    return true;  // no number: encodes as SSID 0
  while (ssid.size() > 1 && ssid.front() == '0') ssid.remove_prefix(1);
  // Leading zeros are gone by now, so "007" counts as 7. The length test comes first and keeps
  // std::stoi from ever seeing a number too large for an int.
  return ssid.size() <= 2 && std::stoi(std::string(ssid)) <= 15;
}

bool CallsignBaseFits(std::string_view callsign) {
  return TrimSpaces(callsign.substr(0, callsign.find('-'))).size() <= 6;
}

Frame BuildFrame(ByteView info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                 std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                 int command) {
  // A path with fewer than two callsigns gives an empty address field, yet control byte and FCS
  // are still appended, so the path has to be checked before the call.
  Frame frame = EncodeAddress(path, command);
  frame.push_back(ControlByte(nr, ns, frameClass, frameType, pf));
  if (CarriesInfo(frameClass, frameType)) {
    frame.push_back(pid);
    frame.insert(frame.end(), info.begin(), info.end());
  } else if (frameClass == kClassU && frameType == kTypeXID) {
    frame.insert(frame.end(), info.begin(), info.end());  // parameters, no PID
  }
  // Taken over everything so far, so it must come after the information. The low byte goes out
  // first.
  std::uint16_t fcs = ComputeFcs(frame, frame.size());
  frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return frame;
}

Frame BuildFrame(std::string_view info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                 std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                 int command) {
  return BuildFrame(AsBytes(info), path, pid, nr, ns, frameClass, frameType, pf, command);
}

// Reads the frame front to back: addresses up to the extension bit, control, then PID and
// information where the type has them. The FCS bytes only bound the reading; they are neither
// compared nor returned.
DecodedFrame DecodeFrame(ByteView frame) {
  DecodedFrame d;
  if (frame.size() < kMinFrameLength) return d;
  std::size_t pos = 0;
  while (pos < frame.size() && pos < kMaxAddressBytes) {
    std::uint8_t b = frame[pos++];
    d.AddressText += static_cast<char>(b >> 1);
    if (b & 1) break;
  }
  // Control and PID are read only from before the two FCS bytes. An address
  // run that reaches into the FCS (no extension bit where one belongs) leaves
  // no control byte: such a frame decodes empty, and IsAx25Frame turns it away
  // instead of taking FCS bytes for the frame kind.
  const std::size_t fcsStart = frame.size() - 2;
  if (pos >= fcsStart) return DecodedFrame{};
  // Bytes 6 and 13 are the SSID bytes of destination and source. Only destination set with source
  // clear is a command; two equal C bits count as a response.
  d.Command = ((frame[6] & 0x80) && !(frame[13] & 0x80)) ? 1 : 0;
  std::uint8_t control = frame[pos++];
  d.PF = (control >> 4) & 1;
  if ((control & 1) == 0) {
    d.FrameClass = kClassI;
    d.FrameType = kTypeI;
    d.NR = control >> 5;
    d.NS = (control >> 1) & 7;
  } else {
    d.FrameClass = kClassU;
    d.FrameType = control & 0xEF;
    std::uint8_t low = control & 0x0F;
    // S frames keep N(R) in the top three bits, so only the low four bits name the type: 0x71 is
    // RR with NR 3 and PF 1. The U types have other low nibbles and stay in the class set above.
    if (low == 1 || low == 5 || low == 9 || low == kTypeSREJ) {
      d.FrameClass = kClassS;
      d.FrameType = low;
      d.NR = control >> 5;
    }
  }
  if (d.FrameType == kTypeI || d.FrameType == kTypeUI || d.FrameType == kTypeFRMR) {
    // Without a PID byte before the FCS the PID stays 0.
    if (pos < fcsStart) d.Pid = frame[pos++];
    if (pos < fcsStart) d.Info.assign(frame.begin() + static_cast<std::ptrdiff_t>(pos),
                                      frame.begin() + static_cast<std::ptrdiff_t>(fcsStart));
  } else if (d.FrameClass == kClassU && d.FrameType == kTypeXID && pos < fcsStart) {
    d.Info.assign(frame.begin() + static_cast<std::ptrdiff_t>(pos),
                  frame.begin() + static_cast<std::ptrdiff_t>(fcsStart));
  }
  return d;
}

namespace {

void AppendFcs(Frame& frame) {
  const std::uint16_t fcs = ComputeFcs(frame, frame.size());
  frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
}

}  // namespace

Frame BuildExtendedFrame(ByteView info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                         std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                         int command) {
  // U frames have a one-byte control field in both numberings, so the ordinary builder serves
  // them.
  if (frameClass == kClassU)
    return BuildFrame(info, path, pid, nr, ns, frameClass, frameType, pf, command);
  Frame frame = EncodeAddress(path, command);
  const std::uint8_t p = pf == 1 ? 1 : 0;
  if (frameClass == kClassI) {
    frame.push_back(static_cast<std::uint8_t>((ns & 0x7F) << 1));
  } else {
    frame.push_back(static_cast<std::uint8_t>(frameType & 0x0F));
  }
  frame.push_back(static_cast<std::uint8_t>(((nr & 0x7F) << 1) | p));
  if (frameClass == kClassI) {
    frame.push_back(pid);
    frame.insert(frame.end(), info.begin(), info.end());
  }
  AppendFcs(frame);
  return frame;
}

DecodedFrame DecodeExtendedFrame(ByteView frame) {
  // The modulo-8 decoder can be used first because addresses, C bits and the bits that tell the
  // class lie in the same places in both forms.
  DecodedFrame d = DecodeFrame(frame);
  if (d.AddressText.empty() || d.FrameClass == kClassU) return d;
  // The address text has one character for each address byte, so its length is also the offset of
  // the first control byte.
  const std::size_t pos = d.AddressText.size();
  const std::size_t fcsStart = frame.size() - 2;
  // A one-byte control field where two belong: no I or S frame of the link.
  if (pos + 2 > fcsStart) return DecodedFrame{};
  const std::uint8_t first = frame[pos];
  const std::uint8_t second = frame[pos + 1];
  // Starts from a fresh result because DecodeFrame read the second control byte as PID or
  // information, and its numbers by the modulo-8 layout. Only addresses, command flag and class
  // are carried over.
  DecodedFrame x;
  x.AddressText = std::move(d.AddressText);
  x.Command = d.Command;
  x.FrameClass = d.FrameClass;
  x.PF = second & 1;
  x.NR = second >> 1;
  if (d.FrameClass == kClassI) {
    x.FrameType = kTypeI;
    x.NS = first >> 1;
    std::size_t at = pos + 2;
    if (at < fcsStart) x.Pid = frame[at++];
    if (at < fcsStart)
      x.Info.assign(frame.begin() + static_cast<std::ptrdiff_t>(at),
                    frame.begin() + static_cast<std::ptrdiff_t>(fcsStart));
  } else {
    x.FrameType = first & 0x0F;
  }
  return x;
}

bool IsAx25Frame(std::string_view addressText, std::uint8_t pid) {
  // PID 0 is in the accepted list, so frames decoded without a PID, such as S frames, pass this
  // test.
  if (std::find(AcceptedPids.begin(), AcceptedPids.end(), pid) == AcceptedPids.end())
    return false;
  // Only a frame too short to decode, or one without control byte, has no
  // address text.
  if (addressText.empty()) return false;
  if (addressText.size() % kAddressLength != 0) return false;
  for (std::size_t g = 0; g < addressText.size(); g += kAddressLength) {
    // Only the six callsign characters are tested; the seventh holds the SSID and flag bits and
    // may have any value.
    for (std::size_t i = 0; i < 6; ++i) {
      unsigned char c = static_cast<unsigned char>(addressText[g + i]);
      if (c < 0x20 || c > 0x7F) return false;
    }
  }
  return true;
}

// An index that is negative or past the last address gives "-0", an empty callsign with SSID 0,
// not an empty text.
std::string AddressCallsign(std::string_view addressText, int index) {
  if (index < 0) return "-0";
  std::size_t start = static_cast<std::size_t>(index) * kAddressLength;
  std::string_view group = start < addressText.size() ? addressText.substr(start, 7)
                                                      : std::string_view{};
  return GroupCallsign(group);
}

std::string DigipeaterList(std::string_view addressText) {
  if (addressText.size() <= 2 * kAddressLength) return {};
  std::vector<std::string> calls;
  for (std::size_t g = 2; g < GroupCount(addressText); ++g)
    calls.push_back(GroupCallsign(Group(addressText, g)));
  return JoinComma(calls);
}

std::string ReplyPath(std::string_view addressText) {
  std::size_t n = GroupCount(addressText);
  std::vector<std::string> calls;
  if (n >= 2) calls.push_back(GroupCallsign(Group(addressText, 1)));
  if (n >= 1) calls.push_back(GroupCallsign(Group(addressText, 0)));
  // Counts down with g - 1 as the index, which keeps the unsigned counter from passing zero.
  // Addresses A, B, C, D in frame order come out as "B,A,D,C".
  for (std::size_t g = n; g > 2; --g) calls.push_back(GroupCallsign(Group(addressText, g - 1)));
  return JoinComma(calls);
}

std::string AddressPath(std::string_view addressText) {
  std::vector<std::string> calls;
  for (std::size_t g = 0; g < GroupCount(addressText); ++g)
    calls.push_back(GroupCallsign(Group(addressText, g)));
  return JoinComma(calls);
}

MonitorAddresses FormatAddresses(std::string_view addressText) {
  auto monitorCall = [](std::string_view group) {
    std::string text(TrimSpaces(group.substr(0, 6)));
    int ssid = GroupSsid(group);
    if (ssid != 0) text += "-" + std::to_string(ssid);
    return text;
  };
  MonitorAddresses out;
  std::string_view rest = addressText;
  if (rest.size() > 6) {
    out.Destination = monitorCall(rest.substr(0, 7));
    rest.remove_prefix(std::min<std::size_t>(7, rest.size()));
  }
  if (rest.size() > 6) {
    out.Source = monitorCall(rest.substr(0, 7));
    rest.remove_prefix(std::min<std::size_t>(7, rest.size()));
  }
  std::vector<std::string> digis;
  while (!rest.empty()) {
    std::string_view group = rest.substr(0, std::min<std::size_t>(7, rest.size()));
    std::string text = monitorCall(group);
    // Bit 6 of the shifted SSID character is the H bit, 0x80 in the frame itself. Each digipeater
    // that has it gets its own star.
    if (group.size() > 6 && (static_cast<unsigned char>(group[6]) & 0x40)) text += '*';
    digis.push_back(std::move(text));
    rest.remove_prefix(group.size());
  }
  out.Digipeaters = JoinComma(digis);
  return out;
}

std::string NormalizeCallsign(std::string_view text) {
  std::vector<std::string> parts = SplitFields(text, '-', 2);
  std::string out(TrimSpaces(parts[0]));
  out += '-';
  std::string_view ssid = parts.size() > 1 ? TrimSpaces(parts[1]) : std::string_view{};
  out += ssid.empty() ? std::string("0") : std::string(ssid);
  return out;
}

std::pair<std::string, std::string> PathEnds(std::string_view path) {
  std::vector<std::string> parts = SplitFields(path, ',', 10);
  std::pair<std::string, std::string> ends;
  if (!parts.empty()) ends.first = parts[0];
  if (parts.size() > 1) ends.second = parts[1];
  return ends;
}

std::string ReversePath(std::string_view list) {
  // The limit applies before the reversal, so of nine elements the ninth is lost, not the first.
  // Empty elements use up places too.
  std::vector<std::string> parts = SplitFields(list, ',', 8);
  std::vector<std::string> kept;
  for (auto it = parts.rbegin(); it != parts.rend(); ++it)
    if (!it->empty()) kept.push_back(*it);
  return JoinComma(kept);
}

int CountDigipeaters(std::string_view list) {
  std::vector<std::string> parts = SplitFields(list, ',', 8);
  return static_cast<int>(
      std::count_if(parts.begin(), parts.end(), [](const std::string& p) { return !p.empty(); }));
}

void ParseExcludedCalls(std::string_view text, ExclusionList& list) {
  list.clear();
  if (text.empty()) return;
  // A text of n characters holds at most n separators and so n + 1 elements; with this limit none
  // is dropped.
  for (const std::string& raw : SplitFields(text, ',', text.size() + 1)) {
    std::string piece(TrimSpaces(raw));
    if (piece.empty()) continue;
    // The list is compared with GroupCallsign texts, which always carry an SSID. An entry without
    // one therefore matches SSID 0 only, not every SSID of the callsign.
    if (piece.find('-') == std::string::npos) piece += "-0";
    list.push_back(std::move(piece));
  }
}

void ParseExcludedTypes(std::string_view text, ExclusionList& list) {
  list.clear();
  if (text.empty()) return;
  for (const std::string& raw : SplitFields(text, ',', text.size() + 1)) {
    std::string_view piece = TrimSpaces(raw);
    long long value = 0;
    if (piece.empty() || !ParseDecimal(piece, value)) continue;
    // Each entry is the decimal value of one byte, so "33" stores "!". Numbers outside a byte are
    // skipped rather than wrapped onto some other type.
    if (value < 0 || value > 255) continue;
    list.emplace_back(1, static_cast<char>(static_cast<unsigned char>(value)));
  }
}

bool IsExcludedCall(const ExclusionList& list, std::string_view addressText) {
  if (list.empty() || addressText.empty()) return false;
  // Destination, source and digipeaters are all compared, so a listed digipeater excludes the
  // frames that name it in their path.
  for (std::size_t g = 0; g < GroupCount(addressText); ++g)
    if (ListHolds(list, GroupCallsign(Group(addressText, g)))) return true;
  return false;
}

bool IsExcludedAprsType(const ExclusionList& list, std::uint8_t frameType, ByteView info) {
  if (list.empty() || frameType != kTypeUI || info.empty()) return false;
  // ListHolds ignores letter case, so an entry for 84 ('T') also excludes packets that begin with
  // 't'.
  return ListHolds(list, std::string(1, static_cast<char>(info[0])));
}

}  // namespace tw
