// Notices about host requests the station drops: a host whose frames go
// nowhere is told once per client and cause, not once per frame.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tw {

struct Station;

// Why a host's request was dropped.
enum class HostDrop : std::uint8_t {
  NoSuchPort,    // the port names no channel (AGWPE 255, channel B with DualChan off, ...)
  TooLong,       // longer than any receiver keeps
  QueueFull,     // the channel's queued frames already hold minutes of air
  SsidOutOfRange,
};

// The causes a client has already been told of, one bit each.
using HostDropsNoticed = std::uint8_t;

// Shows `text` as a station notice the first time `cause` happens for the
// client whose record `noticed` is; later drops of the same cause stay quiet.
void NoticeHostDrop(Station& st, HostDropsNoticed& noticed, HostDrop cause,
                    const std::string& text);

// Whether a host frame (with its FCS) may join the channel's queued frames
// (HostFrameFits); when it may not, `client` ("AGWPE client 3") is told once.
bool AdmitHostFrame(Station& st, HostDropsNoticed& noticed, const std::string& client,
                    int channel, const std::vector<std::uint8_t>& frame);

}  // namespace tw
