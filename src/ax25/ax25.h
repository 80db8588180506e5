// AX.25 frame codec, address text forms, exclusion lists, NET/ROM and IP decoders.
//
// Text forms used between modules:
//   callsign text  "N0CALL-7" (trimmed callsign, "-", SSID in decimal, always written)
//   path text      callsign texts joined by ",": destination, source, digipeaters
//   digipeater list text  the digipeater callsign texts joined by ","
//   address text   the received address field, every byte shifted right one bit,
//                  7 characters per address (6 padded callsign characters and
//                  one SSID character: bit 6 C/H, bits 5-4 reserved, bits 3-0 SSID)
// All routines here are pure.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/shared_types.h"

namespace tw {

// One AX.25 frame from the first address byte through the two FCS bytes.
using Frame = std::vector<std::uint8_t>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

// Longest frame a receiver keeps (longer ones keep their first bytes), and
// so the longest a host may send.
inline constexpr std::size_t kMaxFrameBytes = 4097;

// Frame classes.
inline constexpr std::uint8_t kClassI = 0;
inline constexpr std::uint8_t kClassS = 1;
inline constexpr std::uint8_t kClassU = 2;

// Frame types: the control byte without P/F for S and U frames, 0 for I frames.
inline constexpr std::uint8_t kTypeI = 0x00;
inline constexpr std::uint8_t kTypeRR = 0x01;
inline constexpr std::uint8_t kTypeRNR = 0x05;
inline constexpr std::uint8_t kTypeREJ = 0x09;
inline constexpr std::uint8_t kTypeSREJ = 0x0D;
inline constexpr std::uint8_t kTypeUI = 0x03;
inline constexpr std::uint8_t kTypeDM = 0x0F;
inline constexpr std::uint8_t kTypeSABM = 0x2F;
inline constexpr std::uint8_t kTypeDISC = 0x43;
inline constexpr std::uint8_t kTypeUA = 0x63;
inline constexpr std::uint8_t kTypeFRMR = 0x87;
// The version 2.2 (modulo-128) connect request.
inline constexpr std::uint8_t kTypeSABME = 0x6F;
inline constexpr std::uint8_t kTypeXID = 0xAF;

// PID of every frame the link layer builds itself (no layer 3).
inline constexpr std::uint8_t LinkPid = 0xF0;
inline constexpr std::uint8_t kPidNetRom = 0xCF;
inline constexpr std::uint8_t kPidIp = 0xCC;

// Protocol identifiers with which a frame counts as AX.25.
inline constexpr std::array<std::uint8_t, 10> AcceptedPids = {0x00, 0x06, 0x07, 0x08, 0xC4,
                                                               0xCC, 0xCD, 0xCE, 0xCF, 0xF0};

// A frame taken apart. Numbers are 0 where the frame kind has no such field.
struct DecodedFrame {
  std::string AddressText;  // empty for frames shorter than 17 bytes or without control byte
  Bytes Info;               // I, UI and FRMR only, and XID parameters
  std::uint8_t Pid = 0;     // I, UI and FRMR only, and only when it precedes the FCS
  std::uint8_t NR = 0;      // I and S
  std::uint8_t NS = 0;      // I
  std::uint8_t FrameClass = 0;
  std::uint8_t FrameType = 0;
  std::uint8_t PF = 0;       // 1 when the P/F bit is set
  std::uint8_t Command = 0;  // 1 command, 0 response
};

// Destination, source and digipeater texts as the monitors show them
// ("N0CALL-7", "APRS", "WIDE1-1*,RELAY": SSID 0 not written, "*" = repeated).
struct MonitorAddresses {
  std::string Destination;
  std::string Source;
  std::string Digipeaters;
};

// Exclusion list: callsign texts, or one-byte texts for frame types.
// Membership ignores letter case.
using ExclusionList = std::vector<std::string>;

// CRC-16/X.25 of the first `length` bytes; 0xFFFF (uncomplemented) when
// `length` is 0 or larger than the data.
std::uint16_t ComputeFcs(ByteView bytes, std::size_t length);

// Splits at `separator` (one separator is appended first); empty elements are
// kept, elements beyond `maxCount` dropped.
std::vector<std::string> SplitFields(std::string_view text, char separator, std::size_t maxCount);

// Address field of a path text, built as a command (1) or response (0); empty
// when the path has fewer than two callsigns. An SSID is encoded in its four
// bits only: a number beyond 15 never changes the C/H or reserved bits.
Bytes EncodeAddress(std::string_view path, int command);
// False when the callsign text's SSID is a number outside 0 to 15, which no
// address can carry; a text that is no number (N0CALL-x) encodes SSID 0 and passes.
bool SsidInRange(std::string_view callsign);
// Whether the base of a callsign text (before the first "-", without its
// blanks) fits the six characters of an address.
bool CallsignBaseFits(std::string_view callsign);

// A complete frame with FCS. `pf` and `command` are 0 or 1.
Frame BuildFrame(ByteView info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                 std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                 int command);
// Same, with the information field given as text bytes.
Frame BuildFrame(std::string_view info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                 std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                 int command);

// Takes a received frame (FCS included) apart. A frame whose address field
// leaves no control byte before the FCS decodes as empty as a short one.
DecodedFrame DecodeFrame(ByteView frame);

// The same two for a modulo-128 link: I and S frames have a two-byte control
// field (N(S) and N(R) of 7 bits, P/F in bit 0 of the second byte); U frames
// are as in modulo 8.
Frame BuildExtendedFrame(ByteView info, std::string_view path, std::uint8_t pid, std::uint8_t nr,
                         std::uint8_t ns, std::uint8_t frameClass, std::uint8_t frameType, int pf,
                         int command);
DecodedFrame DecodeExtendedFrame(ByteView frame);

// The parameters of an XID frame's information field (the general-purpose
// parameter-negotiation group). A field the frame leaves out is not `has`.
struct XidParameters {
  bool hasFunctions = false;
  bool srej = false;    // selective reject (else implicit reject)
  bool mod128 = false;  // modulo 128 (else 8)
  bool hasN1 = false;
  std::uint32_t n1Bits = 0;  // longest information field received, in bits
  bool hasWindow = false;
  std::uint8_t window = 0;  // frames received outstanding
  bool hasT1 = false;
  std::uint32_t t1Ms = 0;
  bool hasN2 = false;
  std::uint8_t n2 = 0;
};

// The information field of an XID frame with every field set (half duplex).
Bytes EncodeXid(const XidParameters& p);
// False when the field is not a parameter-negotiation group or is cut short.
bool ParseXid(ByteView info, XidParameters& out);

// True when the PID is accepted and the address text is not empty, with every
// callsign character 0x20..0x7F in complete 7-character groups.
bool IsAx25Frame(std::string_view addressText, std::uint8_t pid);

// Path text to answer a received frame: source, destination, digipeaters reversed.
std::string ReplyPath(std::string_view addressText);
// Path text of a received frame in frame order.
std::string AddressPath(std::string_view addressText);
// Callsign text of address 0 (destination) or 1 (source).
std::string AddressCallsign(std::string_view addressText, int index);
// Digipeater list text of a received frame (empty without digipeaters).
std::string DigipeaterList(std::string_view addressText);
// The monitor texts of the addresses.
MonitorAddresses FormatAddresses(std::string_view addressText);

// "N0CALL" -> "N0CALL-0", " N0CALL - 5 " -> "N0CALL-5"; text after a second "-" dropped.
std::string NormalizeCallsign(std::string_view text);
// First and second elements of a path text, as they stand.
std::pair<std::string, std::string> PathEnds(std::string_view path);
// A comma list in reverse order, empty elements dropped (at most 8 elements).
std::string ReversePath(std::string_view list);
// Number of non-empty elements of a digipeater list text (at most 8).
int CountDigipeaters(std::string_view list);

// Rebuild exclusion lists from their setting texts.
void ParseExcludedCalls(std::string_view text, ExclusionList& list);
void ParseExcludedTypes(std::string_view text, ExclusionList& list);
// True when any address of the frame is in the list.
bool IsExcludedCall(const ExclusionList& list, std::string_view addressText);
// True for a UI frame whose first information byte is in the list.
bool IsExcludedAprsType(const ExclusionList& list, std::uint8_t frameType, ByteView info);

// Monitor text of a NET/ROM information field (PID 0xCF).
std::string DecodeNetRom(ByteView info);
// Monitor text of an IP datagram (PID 0xCC).
std::string DecodeIp(ByteView info);
// "N0CALL-3" from a 7-byte address (SSID 0 not written); empty below 7 bytes.
std::string NetRomCallsign(ByteView bytes);
// "hh:mm:ss" of the given time, two digits each (callers pass the UTC time).
std::string UtcTimeText(const DateTime& time);
// Two upper-case hex digits.
std::string HexByte(std::uint8_t b);

// Byte view of text (information fields often come as text).
inline ByteView AsBytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace tw
