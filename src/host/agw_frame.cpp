/*
 * Converts between AGW frames and plain values, and writes the monitor text for AX.25 frames.
 * AgwBuildFrame and AgwParseHeader share one header layout, so an offset changed in one must
 * change in the other. AgwFormatMonitor decodes a frame, chooses its type text and message kind,
 * and joins them with addresses, time and cleaned information text. The functions keep no state
 * between calls.
 */
#include "host/agw_frame.h"

#include <string_view>

namespace tw {

namespace {

// Writes exactly 10 bytes: a shorter callsign is filled up with NULs, a longer one is cut, and one
// of 10 characters has no closing NUL.
void AppendCallsignField(std::vector<std::uint8_t>& out, const std::string& call) {
  const std::string shown = AgwStripSsidZero(call);
  for (std::size_t i = 0; i < 10; ++i) {
    out.push_back(i < shown.size() ? static_cast<std::uint8_t>(shown[i]) : 0);
  }
}

void AppendLe32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::string AgwStripSsidZero(const std::string& call) {
  // Only a whole SSID of 0 goes: "N0CALL-0" shows as "N0CALL", while
  // "N0CALL-01" keeps its text rather than turning into another callsign.
  if (call.size() >= 2 && call.compare(call.size() - 2, 2, "-0") == 0) {
    return call.substr(0, call.size() - 2);
  }
  return call;
}

// The order of the pushes is the layout: port at 0, kind at 4, pid at 6, callsigns at 8 and 18,
// data length at 28, four zero bytes at 32, data from 36.
std::vector<std::uint8_t> AgwBuildFrame(std::uint8_t port, char kind, std::uint8_t pid,
                                        const std::string& from, const std::string& to,
                                        const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out;
  out.reserve(kAgwHeaderSize + data.size());
  out.push_back(port);
  out.insert(out.end(), 3, 0);
  out.push_back(static_cast<std::uint8_t>(kind));
  out.push_back(0);
  out.push_back(pid);
  out.push_back(0);
  AppendCallsignField(out, from);
  AppendCallsignField(out, to);
  AppendLe32(out, static_cast<std::uint32_t>(data.size()));
  AppendLe32(out, 0);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// Uses the two low bytes of the length field, so the result is at most 65535: bytes 0x2C 0x01 give
// 44 + 256 = 300.
std::size_t AgwRequestDataLength(const std::uint8_t* header) {
  return static_cast<std::size_t>(header[28]) + 256u * header[29];
}

// Cuts the field at the first NUL after its first byte, then drops control characters. "AB", NUL,
// "CD" gives "AB"; with a leading NUL the whole field is used, so NUL, "AB", NUL, "C" gives "ABC".
std::string AgwCleanCallsign(const std::uint8_t* field, std::size_t size) {
  std::size_t end = size;
  for (std::size_t i = 1; i < size; ++i) {
    if (field[i] == 0) {
      end = i;
      break;
    }
  }
  if (size > 0 && field[0] == 0) end = size;  // a leading NUL does not cut the field
  std::string text;
  for (std::size_t i = 0; i < end; ++i) {
    if (field[i] >= 0x20) text.push_back(static_cast<char>(field[i]));
  }
  return text;
}

// Needs the header bytes up to index 29 in place; it has no size to check them against.
AgwHeader AgwParseHeader(const std::uint8_t* header) {
  AgwHeader h;
  h.port = header[0];
  h.kind = static_cast<char>(header[4]);
  h.pid = header[6];
  h.from = NormalizeCallsign(AgwCleanCallsign(header + 8));
  h.to = NormalizeCallsign(AgwCleanCallsign(header + 18));
  h.dataLength = static_cast<std::uint32_t>(AgwRequestDataLength(header));
  return h;
}

// Runs of carriage returns shrink to one and line feeds vanish, so "A\r\n\r\nB\r" becomes "A\rB".
// As runs are already single, removing one at the end is enough.
std::string AgwCleanMonitorInfo(const std::string& info) {
  std::string out;
  out.reserve(info.size());
  for (char c : info) {
    // As a signed char, a byte from 0x80 up would be negative and fail the test for printable
    // text.
    const auto b = static_cast<unsigned char>(c);
    if (b == 0x0D) {
      if (out.empty() || out.back() != '\r') out.push_back('\r');
    } else if (b >= 0x20 || b == 0x09) {
      out.push_back(c);
    }
  }
  if (!out.empty() && out.back() == '\r') out.pop_back();
  return out;
}

namespace {

// A null text means that the type has no name here, which differs from the empty text of an
// unknown type.
struct TypeText {
  const char* text;
  const char* suffix;
};

// Types of version 2.2, named only in the frames of our own modulo-128 links.
TypeText ExtendedTypeText(const DecodedFrame& d) {
  const bool pf = d.PF != 0;
  const bool cmd = d.Command != 0;
  if (d.FrameClass == kClassS && d.FrameType == kTypeSREJ) return {"SREJ", pf ? " P/F" : ""};
  if (d.FrameClass != kClassU) return {nullptr, nullptr};
  if (d.FrameType == kTypeSABME) return {"SABME", cmd && pf ? " P" : ""};
  if (d.FrameType == kTypeXID) return {"XID", !pf ? "" : cmd ? " P" : " F "};
  return {nullptr, nullptr};
}

// Type text and the P/F suffix as the monitor shows them.
TypeText MonitorTypeText(const DecodedFrame& d, bool extended) {
  const bool pf = d.PF != 0;
  const bool cmd = d.Command != 0;
  // Types without an extended name fall through to the table below, so RR or UI read the same on
  // both kinds of link.
  if (extended) {
    const TypeText t = ExtendedTypeText(d);
    if (t.text) return t;
  }
  // Information frames are told by their class, before FrameType is looked at.
  if (d.FrameClass == kClassI) return {"I", cmd && pf ? " P" : ""};
  switch (d.FrameType) {
    case kTypeRR: return {"RR", pf ? " P/F" : ""};
    case kTypeRNR: return {"RNR", pf ? " P/F" : ""};
    case kTypeREJ: return {"REJ", pf ? " P/F" : ""};
    case kTypeDM: return {"DM", !cmd && pf ? " F " : ""};
    case kTypeSABM: return {"SABM", cmd && pf ? " P" : ""};
    case kTypeDISC: return {"DISC", cmd && pf ? " P" : ""};
    case kTypeUA: return {"UA", !cmd && pf ? " F " : ""};
    case kTypeFRMR: return {"FRMR", ""};
    case kTypeUI: return {"UI", ""};
    default: return {"", ""};
  }
}

// Message kind of a received frame for the hosts; 0 for types not monitored.
// SREJ and SABME of our own modulo-128 links go as supervisory frames.
char ReceivedKind(const DecodedFrame& d, bool extended) {
  // An XID frame gets 0 here even on an extended link, although MonitorTypeText has a name for it.
  if (d.FrameClass == kClassI) return 'I';
  if (extended && (d.FrameType == kTypeSREJ || d.FrameType == kTypeSABME)) return 'S';
  switch (d.FrameType) {
    case kTypeUI: return 'U';
    case kTypeRR:
    case kTypeRNR:
    case kTypeREJ:
    case kTypeDM:
    case kTypeSABM:
    case kTypeDISC:
    case kTypeUA:
    case kTypeFRMR: return 'S';
    default: return 0;
  }
}

// Other protocols are shown byte for byte; AgwCleanMonitorInfo later removes the control
// characters.
std::string MonitorInfoText(const DecodedFrame& d) {
  if (d.Pid == kPidNetRom) return DecodeNetRom(d.Info);
  if (d.Pid == kPidIp) return DecodeIp(d.Info);
  return std::string(d.Info.begin(), d.Info.end());
}

}  // namespace

AgwMonitorText AgwFormatMonitor(int channel, int direction, const Frame& frame,
                                const std::string& timeText, bool extended) {
  DecodedFrame d = extended ? DecodeExtendedFrame(frame) : DecodeFrame(frame);
  if (d.AddressText.empty()) d = DecodeFrame(frame);  // one control byte where two belong
  const MonitorAddresses a = FormatAddresses(d.AddressText);
  const TypeText type = MonitorTypeText(d, extended);

  AgwMonitorText m;
  // Direction 0 is a received frame; any other direction is reported as 'T' whatever the frame
  // type.
  m.kind = direction == 0 ? ReceivedKind(d, extended) : 'T';
  m.from = a.Source;
  m.to = a.Destination;

  std::string head = " " + std::to_string(channel) + ":Fm " + a.Source + " To " + a.Destination;
  if (!a.Digipeaters.empty()) head += " Via " + a.Digipeaters;
  head += " <";
  head += type.text;
  const std::string stamp = "[" + timeText + "]";
  // Counts the bytes of the frame's information field, not the decoded and cleaned text that is
  // shown.
  const std::string len = std::to_string(d.Info.size());

  std::string& t = m.text;
  if (d.FrameClass == kClassI) {
    t = head + type.suffix + " R" + std::to_string(d.NR) + " S" + std::to_string(d.NS) +
        " pid=" + HexByte(d.Pid) + " Len=" + len + " >" + stamp + "\r" +
        AgwCleanMonitorInfo(MonitorInfoText(d)) + "\r\r";
  } else if (d.FrameClass == kClassS) {
    // An RR with P/F set and NR 3 on channel 1 reads " 1:Fm A To B <RR P/F R3 >", then the time
    // stamp.
    t = head + type.suffix + " R" + std::to_string(d.NR) + " >" + stamp + "\r";
  } else if (d.FrameType == kTypeUI || d.FrameType == kTypeFRMR) {
    t = head + " pid=" + HexByte(d.Pid) + " Len=" + len + " >" + stamp + "\r" +
        AgwCleanMonitorInfo(MonitorInfoText(d)) + "\r\r";
  } else {
    // No space is added before ">", as the suffix brings its own where wanted: "<SABM P>" but "<UA
    // F >".
    t = head + type.suffix + ">" + stamp + "\r";
  }
  // This NUL belongs to the text, so size() counts it.
  t.push_back('\0');
  return m;
}

}  // namespace tw
