// IGate rules and the APRS-IS text forms: what goes from the air to APRS-IS
// and how, what comes back to the air and how. Pure.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "aprs/digipeater_rules.h"
#include "ax25/ax25.h"

namespace tw {

// Longest line taken from an APRS-IS server (its packets are at most 512 bytes).
inline constexpr std::size_t kAprsIsMaxLine = 1024;

// "user N0DIG-5 pass 12345 vers Tonewright 1.0 filter r/49/-72/50".
std::string AprsIsLoginLine(const StationCall& call, std::string_view passcode,
                            std::string_view version, std::string_view filter);

// The APRS-IS line of a frame heard on the air, "SRC>DST,DIGI*,WIDE2-1,qAR,IGATE:info"
// (the last used digipeater marked), or nothing when it stays off the network:
// not a UI frame with PID F0, TCPIP, TCPXX, NOGATE or RFONLY in its path, a
// third-party frame, our own, or no information. The information ends at its
// first CR, LF or NUL, which a line cannot carry.
std::optional<std::string> AprsIsLineOfFrame(ByteView frame, const StationCall& igate);

// Whether the frame came straight from its source (no digipeater has repeated it).
bool HeardDirectly(ByteView frame);

// A packet line from an APRS-IS server.
struct AprsIsPacket {
  std::string source;             // as written, e.g. "N1ABC-9"
  std::string destination;
  std::vector<std::string> path;  // e.g. "TCPIP*", "qAC", "T2TEST"
  std::string info;
};
// Nothing for a comment line ("#...") or a line that is no packet.
std::optional<AprsIsPacket> ParseAprsIsLine(std::string_view line);
// The addressee of an APRS message (":N0CALL-7 :text{01"), trimmed; nothing
// when the information is no message.
std::optional<std::string> MessageAddressee(std::string_view info);
// Whether the packet's path asks to keep it off the air (TCPXX, NOGATE, RFONLY).
bool StaysOffTheAir(const AprsIsPacket& p);
// The information of the third-party frame that carries a packet to the air:
// "}SRC>DST,TCPIP,IGATE*:info".
std::string ThirdPartyInfo(const AprsIsPacket& p, const StationCall& igate);

}  // namespace tw
