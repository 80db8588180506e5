// AGWPE wire form: the 36-byte header, callsign fields and monitor text.
// Pure code, no station state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

inline constexpr std::size_t kAgwHeaderSize = 36;

// The fields of a received header; callsigns cleaned and normalised.
struct AgwHeader {
  std::uint8_t port = 0;
  char kind = 0;
  std::uint8_t pid = 0;
  std::string from;
  std::string to;
  std::uint32_t dataLength = 0;  // bytes 28 and 29 only
};

// Header (36 bytes) followed by `data`. Callsigns lose their first "-0" and
// are padded with NUL or cut to 10 bytes.
std::vector<std::uint8_t> AgwBuildFrame(std::uint8_t port, char kind, std::uint8_t pid,
                                        const std::string& from, const std::string& to,
                                        const std::vector<std::uint8_t>& data);
// Data length of a request from its first 36 bytes (bytes 30 and 31 ignored).
std::size_t AgwRequestDataLength(const std::uint8_t* header);
// Decodes the first 36 bytes of a request.
AgwHeader AgwParseHeader(const std::uint8_t* header);
// A 10-byte callsign field as received: cut at the first NUL (unless it is
// the first byte), control bytes dropped, then NormalizeCallsign.
std::string AgwCleanCallsign(const std::uint8_t* field, std::size_t size = 10);
// A callsign as sent: its first "-0" removed.
std::string AgwStripSsidZero(const std::string& call);

// Monitor message of one frame for the hosts. `kind` receives 'I', 'U', 'S'
// for a received frame (0 when the frame type is not monitored to hosts) or
// 'T' for a transmitted one; `from`/`to` the source and destination texts.
// `timeText` is "hh:mm:ss".
struct AgwMonitorText {
  char kind = 0;
  std::string from;
  std::string to;
  std::string text;  // ends with a NUL byte
};
// `extended`: the frame belongs to a modulo-128 link (I and S frames carry two
// control bytes).
AgwMonitorText AgwFormatMonitor(int channel, int direction, const Frame& frame,
                                const std::string& timeText, bool extended = false);
// Keeps bytes >= 0x20, CR and TAB; runs of CR become one; a final CR is removed.
std::string AgwCleanMonitorInfo(const std::string& info);

}  // namespace tw
