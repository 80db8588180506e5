#include "ax25/monitor.h"

#include <algorithm>

namespace tw {

namespace {

std::string InfoText(const DecodedFrame& d) {
  if (d.Pid == kPidNetRom) return DecodeNetRom(d.Info);
  if (d.Pid == kPidIp) return DecodeIp(d.Info);
  return std::string(d.Info.begin(), d.Info.end());
}

std::string CommandLetters(const DecodedFrame& d) {
  if (d.Command) return d.PF ? "C P" : "C";
  return d.PF ? "R F" : "R";
}

// An FRMR's information field is the rejected control field and the state
// bytes, not a PID and text: shown whole, as hex bytes.
// The field runs from after the control byte to the FCS.
std::string FrmrFields(const Frame& frame, const DecodedFrame& d) {
  std::string text;
  for (std::size_t i = d.AddressText.size() + 1; i + 2 < frame.size(); ++i)
    text += (text.empty() ? "" : " ") + HexByte(frame[i]);
  return text;
}

std::string FrameBody(const Frame& frame, const DecodedFrame& d, const std::string& head,
                      const std::string& tail) {
  const std::string len = std::to_string(d.Info.size());
  switch (d.FrameClass) {
    case kClassI:
      return head + " R" + std::to_string(d.NR) + " S" + std::to_string(d.NS) +
             " Pid=" + HexByte(d.Pid) + " Len=" + len + ">" + tail + "\r" + InfoText(d);
    case kClassS: return head + " R" + std::to_string(d.NR) + ">" + tail;
    default:
      if (d.FrameType == kTypeFRMR) {
        const std::string fields = FrmrFields(frame, d);
        const std::size_t count = fields.empty() ? 0 : (fields.size() + 1) / 3;
        return head + " Len=" + std::to_string(count) + ">" + tail + "\r" + fields;
      }
      if (d.FrameType == kTypeUI)
        return head + " Pid=" + HexByte(d.Pid) + " Len=" + len + ">" + tail + "\r" + InfoText(d);
      return head + ">" + tail;
  }
}

}  // namespace

std::string MonitorKindName(std::uint8_t frameClass, std::uint8_t frameType) {
  if (frameClass == kClassI) return "I";
  switch (frameType) {
    case kTypeRR: return "RR";
    case kTypeRNR: return "RNR";
    case kTypeREJ: return "REJ";
    case kTypeSREJ: return "SREJ";
    case kTypeUI: return "UI";
    case kTypeDM: return "DM";
    case kTypeSABM: return "SABM";
    case kTypeSABME: return "SABME";
    case kTypeDISC: return "DISC";
    case kTypeUA: return "UA";
    case kTypeFRMR: return "FRMR";
    default: return "UNKN";
  }
}

std::string CleanMonitorText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (char ch : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed, and the test
    // below would drop them.
    unsigned char c = static_cast<unsigned char>(ch);
    if (c >= 32 || c == '\t') {
      out += ch;
    } else if (c == '\r') {
      // As LF is dropped, a CR LF pair in a frame yields one line break, not two.
      out += "\r\n";
    }
  }
  return out;
}

std::string MonitorTimePart(const DateTime& time, bool utc, int direction) {
  const char* letter = direction == kMonitorSent ? "T" : "R";
  return std::string(utc ? " [UTC:" : " [") + UtcTimeText(time) + letter + "]";
}

std::string FormatMonitorFrame(const Frame& frame, const std::string& annotation, int direction,
                               const DateTime& time, bool utc, bool extended) {
  DecodedFrame d = extended ? DecodeExtendedFrame(frame) : DecodeFrame(frame);
  MonitorAddresses a = FormatAddresses(d.AddressText);
  std::string head = "Fm " + a.Source + " To " + a.Destination;
  if (!a.Digipeaters.empty()) head += " Via " + a.Digipeaters;
  // XID is named only in the frames of our own version-2.2 links.
  const bool xid = extended && d.FrameClass == kClassU && d.FrameType == kTypeXID;
  head += " <" + (xid ? std::string("XID") : MonitorKindName(d.FrameClass, d.FrameType)) + " " +
          CommandLetters(d);
  std::string tail = MonitorTimePart(time, utc, direction);
  if (!annotation.empty()) tail += " [" + annotation + "]";
  return CleanMonitorText(FrameBody(frame, d, head, tail));
}

std::string NonAx25Notice(int channel, std::size_t frameLength, const DateTime& local) {
  // The two FCS bytes are not counted; a shorter frame reports 0 instead of wrapping the unsigned
  // length.
  std::size_t len = frameLength >= 2 ? frameLength - 2 : 0;
  return std::to_string(channel) + ": <NON-AX25 frame Len=" + std::to_string(len) + "> [" +
         UtcTimeText(local) + "R]";
}

std::string MonitorEntryText(int channel, const Frame& frame, int direction,
                             const std::string& annotation, const DateTime& local,
                             const DateTime& utc, bool utcOn, bool extended) {
  if (annotation == kNonAx25Annotation) return NonAx25Notice(channel, frame.size(), local);
  return std::to_string(channel) + ":" +
         FormatMonitorFrame(frame, annotation, direction, utcOn ? utc : local, utcOn, extended);
}

MonitorColour MonitorEntryColour(bool excluded, int direction) {
  if (excluded) return MonitorColour::Green;
  return direction == kMonitorSent ? MonitorColour::Maroon : MonitorColour::Black;
}

void AppendMonitorEntry(MonitorBuffer& buffer, std::string_view entry, MonitorColour colour,
                        std::size_t maxLines) {
  std::size_t pos = 0;
  while (true) {
    std::size_t brk = entry.find("\r\n", pos);
    std::string_view line = entry.substr(pos, brk == std::string_view::npos ? brk : brk - pos);
    buffer.lines.push_back({std::string(line), colour});
    if (brk == std::string_view::npos) break;
    // After a final CR LF, pos equals the entry's size, where substr still gives an empty view, so
    // "a" plus CR LF adds two lines, the second one empty.
    pos = brk + 2;
  }
  while (buffer.lines.size() > maxLines) buffer.lines.pop_front();
}

void ClearMonitor(MonitorBuffer& buffer) { buffer.lines.clear(); }

std::string MonitorText(const MonitorBuffer& buffer) {
  std::string text;
  for (std::size_t i = 0; i < buffer.lines.size(); ++i) {
    if (i) text += '\n';
    text += buffer.lines[i].text;
  }
  return text;
}

}  // namespace tw
