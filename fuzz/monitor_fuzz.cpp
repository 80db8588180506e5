// Arbitrary frames into the monitor formatter and the NET/ROM and IP decoders.
#include <cstddef>
#include <cstdint>
#include <string>

#include "ax25/ax25.h"
#include "ax25/monitor.h"

namespace {

// Formats one input as a monitor line and as two log entries, then runs the NET/ROM and IP
// decoders over it. The formatted texts must pass CheckClean; the decoders' results are ignored,
// so there only a crash or a sanitizer report counts. The input size also selects the formatter's
// flags.
void Check(bool ok) {
  if (!ok) __builtin_trap();
}

// Cleaned text holds no control byte but TAB and CR LF pairs.
void CheckClean(const std::string& s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\r') Check(i + 1 < s.size() && s[i + 1] == '\n');
    else if (c == '\n') Check(i > 0 && s[i - 1] == '\r');
    else Check(c >= 32 || c == '\t');
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  tw::Frame frame(data, data + size);
  tw::ByteView bytes(data, size);
  tw::DateTime t{2026, 1, 2, 3, 4, 5, 6};

  std::string text = tw::FormatMonitorFrame(frame, "tag", size % 2, t, size % 3 == 0);
  CheckClean(text);
  std::string entry = tw::MonitorEntryText(2, frame, 0, "", t, t, false);
  CheckClean(entry);
  CheckClean(tw::MonitorEntryText(1, frame, 0, "NON-AX25", t, t, true));

  tw::DecodeNetRom(bytes);
  tw::DecodeIp(bytes);
  if (size > 0) {
    // Starting one byte later shifts the fields the decoders see. The size test is needed because
    // subspan(1) of an empty view is undefined.
    tw::DecodeNetRom(bytes.subspan(1));
    tw::DecodeIp(bytes.subspan(1));
  }
  tw::NetRomCallsign(bytes);

  tw::MonitorBuffer buffer;
  tw::AppendMonitorEntry(buffer, entry, tw::MonitorColour::Black, 3);
  tw::AppendMonitorEntry(buffer, text, tw::MonitorColour::Green, 3);
  // Both appends pass a limit of 3, which must hold however many lines the texts contain.
  Check(buffer.lines.size() <= 3);
  return 0;
}
