// Monitor entries: the text of received and sent frames, and the line-limited buffer.
//
// An entry is one header line that decodes addresses and control field, then,
// for frames with an information field, that field as text. Line breaks inside
// an entry are CR LF; the buffer holds the entries split into lines.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

#include "ax25/ax25.h"
#include "base/shared_types.h"

namespace tw {

struct LinkContext;

inline constexpr int kMonitorReceived = 0;
inline constexpr int kMonitorSent = 1;
// Annotation that turns an entry into the one-line notice of a frame that is not AX.25.
inline constexpr std::string_view kNonAx25Annotation = "NON-AX25";

struct MonitorLine {
  std::string text;
  MonitorColour colour = MonitorColour::Black;
};

// The monitor's lines, oldest first, kept to a maximum count.
struct MonitorBuffer {
  std::deque<MonitorLine> lines;
};

struct MonitorState {
  MonitorBuffer buffer;
};

// Kind name of a decoded frame type ("I", "RR", ..., "UNKN").
std::string MonitorKindName(std::uint8_t frameClass, std::uint8_t frameType);

// Keeps bytes from 32 up and TAB, turns CR into CR LF, drops LF and every other
// control byte.
std::string CleanMonitorText(std::string_view text);

// " [hh:mm:ssR]" or, with utc, " [UTC:hh:mm:ssR]"; the letter is R (received) or
// T (sent) by direction. Pass the local or the UTC time to match.
std::string MonitorTimePart(const DateTime& time, bool utc, int direction);

// The cleaned text of an AX.25 entry, without channel prefix. `time` is the
// local time, or the UTC time when `utc` is set. `extended`: the frame belongs
// to a modulo-128 link (two-byte control fields in I and S frames).
std::string FormatMonitorFrame(const Frame& frame, const std::string& annotation, int direction,
                               const DateTime& time, bool utc, bool extended = false);

// "<ch>: <NON-AX25 frame Len=N> [hh:mm:ssR]", always in local time.
std::string NonAx25Notice(int channel, std::size_t frameLength, const DateTime& local);

// The whole entry text: channel prefix and frame text, or the NON-AX25 notice.
std::string MonitorEntryText(int channel, const Frame& frame, int direction,
                             const std::string& annotation, const DateTime& local,
                             const DateTime& utc, bool utcOn, bool extended = false);

// Green for excluded frames, else black for received and maroon for sent.
MonitorColour MonitorEntryColour(bool excluded, int direction);

// Appends an entry's lines in one colour, then drops lines from the top until
// at most `maxLines` remain.
void AppendMonitorEntry(MonitorBuffer& buffer, std::string_view entry, MonitorColour colour,
                        std::size_t maxLines);
void ClearMonitor(MonitorBuffer& buffer);
// The buffer as one text, lines joined by "\n".
std::string MonitorText(const MonitorBuffer& buffer);

// Whether the frame goes between the two stations of one of our modulo-128
// links, in either direction (its I and S frames carry two control bytes).
bool OnExtendedLink(const LinkContext& st, int channel, const Frame& frame);

// Appends one monitor entry; direction 0 received, 1 sent; annotation is the
// deframer's tag text or "NON-AX25". Keeps the buffer to NRMonitorLines lines
// and shows the entry text (CR LF line breaks, no final line feed) on the UI.
void AddMonitorLine(LinkContext& st, int channel, const Frame& frame, bool excluded, int direction,
                    const std::string& annotation);

}  // namespace tw
