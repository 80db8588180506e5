// Digipeater path rules: which received frame a digipeater repeats, on which
// channel, and with what path. Pure: frames and rule texts in, frames out.
//
// A rule is written as operators write it: "<from> <to> <pattern> [<hops>]",
// for example "A A WIDE1-1" (a fill-in digipeater) or
// "A B (WIDE|TRACE)[1-7]-[1-7] 2". The pattern is a regular expression over the
// whole path element as it is written ("WIDE2-2", "RELAY"; SSID 0 not
// written), letter case ignored. A matching element of the form NAMEn-N is
// relayed the new-paradigm way while n is within the hop limit; any other
// matching element is an alias, replaced by our call. Our own call as the next
// element is relayed by every rule.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

// Most digipeaters an address field carries.
inline constexpr std::size_t kMaxDigipeaters = 8;
// Highest n of WIDEn-N and TRACEn-N.
inline constexpr int kMaxHops = 7;

// A callsign with its SSID, as a path element names it.
struct StationCall {
  std::string call;  // without padding, as received (upper case on the air)
  int ssid = 0;
  bool operator==(const StationCall&) const = default;
};

// "N0CALL-10" -> N0CALL with SSID 10; nothing for an empty base, a base longer
// than six characters or an SSID that is no number from 0 to 15.
std::optional<StationCall> ParseStationCall(std::string_view text);
// "N0CALL-10", or "N0CALL" for SSID 0, as operators write path elements.
std::string ElementText(const StationCall& c);

struct DigiRule {
  int from = 1;  // channel the frame is heard on
  int to = 1;    // channel it is sent on
  std::string patternText;
  std::regex pattern;
  int hopLimit = kMaxHops;
};

// The rule of a rule text, or why the text is not one.
struct ParsedDigiRule {
  std::optional<DigiRule> rule;
  std::string error;
};
ParsedDigiRule ParseDigiRule(std::string_view text);

// One address of a frame: its seven bytes as they stand.
struct AddressBytes {
  std::array<std::uint8_t, 7> raw{};
  StationCall Call() const;
  bool Used() const { return (raw[6] & 0x80) != 0; }
};

// A frame split at its address field.
struct SplitFrame {
  AddressBytes destination;
  AddressBytes source;
  std::vector<AddressBytes> digipeaters;
  Bytes rest;  // control byte onwards, without the FCS
};
// Nothing when the frame has no well-formed address field (2 to 10 addresses,
// the extension bit ending it) followed by a control byte and the FCS.
std::optional<SplitFrame> SplitAtAddresses(ByteView frame);
// The frame again with its FCS.
Frame JoinFrame(const SplitFrame& f);
// An address for a path element, H bit as given, reserved bits set.
AddressBytes MakeDigipeaterAddress(const StationCall& c, bool used);

// What a digipeater does with the frame, given our call and the rules that
// lead from `channel`: one frame per channel it goes out on (the first rule
// that relays it for that channel wins). `preemptive` lets our call or an
// alias further down the path be taken before the unused elements ahead of
// it, which are then dropped.
struct DigiOutput {
  int channel = 0;
  Frame frame;
};
std::vector<DigiOutput> ApplyDigiRules(ByteView frame, int channel, const StationCall& myCall,
                                       const std::vector<DigiRule>& rules, bool preemptive);

// The part of a frame that makes it the same frame whatever path it came by:
// destination and source (without C bits), control, PID and information.
Bytes DuplicateKey(const SplitFrame& f);

}  // namespace tw
