// Notices about host requests the station drops: a host whose frames go
// nowhere is told once per client and cause, not once per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

struct HostContext;

// Bounds on what hosts may queue on a channel. Counted over the frames that
// wait for the transmitter (TxQueue and the KISS server's list); the link
// layer's own frames always join, but count. Three minutes of air at the
// channel's own bit rate is far more than any host needs queued (an APRS
// client queues a few frames, a bulk transfer runs over links), and short
// enough that what a host sends still goes out while it matters; a queue
// longer than TXTimeLimit goes out in several transmissions. The byte bound
// holds memory to what that air time needs, counting a fixed cost per frame
// so that floods of tiny frames are bounded too.
inline constexpr double kHostQueueAirMs = 180000.0;
inline constexpr std::size_t kHostQueueBytes = 256 * 1024;
inline constexpr std::size_t kQueuedFrameCost = 64;  // bytes a queued frame costs beyond its own

enum class HostFrameFit { Fits, TooLong, LongerThanTimeLimit, QueueFull };

// Whether a host frame (with its FCS) may join the channel's queued frames: not
// when it is longer than the deframer keeps (no receiver would take it), nor
// when it alone, with TxDelay and TxTail, would outlast TXTimeLimit (every
// transmission of it would be cut), nor when the queued frames already hold
// the bounds above.
HostFrameFit HostFrameFits(const HostContext& st, int channel, const Frame& frame);
// Worst-case air time of `frames` frames of `frameBytes` bytes in all at the
// channel's line rate: a stuffed bit after every five, and a flag per frame;
// with FX.25 on, its check bytes and tag (a code block holds at least 191 data
// bytes in 255, behind an 8-byte tag) and a whole code block at the least.
double FrameAirMs(const HostContext& st, int channel, std::size_t frameBytes, std::size_t frames = 1);
// The air time of a transmission's TxDelay preamble and TxTail on the channel.
double PreambleAndTailMs(const HostContext& st, int channel);

// Why a host's request was dropped.
enum class HostDrop : std::uint8_t {
  NoSuchPort,    // the port names no channel (AGWPE 255, channel B with DualChan off, ...)
  TooLong,       // longer than any receiver keeps
  LongerThanTimeLimit,  // more air than TXTimeLimit allows a transmission
  QueueFull,     // the channel's queued frames already hold minutes of air
  SsidOutOfRange,
  CallsignTooLong,  // a base of more than six characters
};

// The causes a client has already been told of, one bit each.
using HostDropsNoticed = std::uint8_t;

// Shows `text` as a station notice the first time `cause` happens for the
// client whose record `noticed` is; later drops of the same cause stay quiet.
void NoticeHostDrop(HostContext& st, HostDropsNoticed& noticed, HostDrop cause,
                    const std::string& text);

// Whether a host frame (with its FCS) may join the channel's queued frames
// (HostFrameFits); when it may not, `client` ("AGWPE client 3") is told once.
bool AdmitHostFrame(HostContext& st, HostDropsNoticed& noticed, const std::string& client,
                    int channel, const std::vector<std::uint8_t>& frame);

}  // namespace tw
