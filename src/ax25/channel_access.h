// Channel access: carrier sense, persistence and the transmit grant.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "base/channels.h"
#include "ax25/ax25.h"

namespace tw {

struct LinkContext;

// Carrier-detect lamp colours, 0xRRGGBB.
inline constexpr std::uint32_t kDcdBusyColour = 0xFF0000;
inline constexpr std::uint32_t kDcdClearColour = 0x700000;

// Per channel 1 to 4, all zero at program start.
struct ChannelAccessState {
  // Set at the start of every call; cleared only when the persistence wait
  // completes in that call.
  PerChannel<bool> GrantBlocked{};
  // Carrier-detect verdict of the current block.
  PerChannel<bool> DcdBusy{};
  // Milliseconds of clear channel since the last carrier or completed wait.
  PerChannel<float> SlotTimer{};
  // Milliseconds since the last transmission start, counted up to RespTime.
  PerChannel<float> RespTimer{};
  // 0: waiting for one slot time of clear channel; 1: waiting out PersistWait.
  PerChannel<std::uint8_t> PersistState{};
  // Random extra wait in milliseconds, drawn on entering state 1.
  PerChannel<float> PersistWait{};
  // Link record (0 to 31) at which the next round-robin pass starts.
  PerChannel<std::uint16_t> NextLink{};
};

// Per-block entry: `samples` samples of time have passed on the channel.
void ChannelAccess(LinkContext& st, int channel, int samples);
// The random extra wait in milliseconds: 0 to n - 1 half slot times, where n
// follows from Persist (n = round((256 / Persist)^2)).
float RandomSlotWait(LinkContext& st, int channel);
// Number of half slot times RandomSlotWait draws from for a Persist value.
int PersistSlots(int persist);
// KISS optimisation: false when `frame` is to be dropped; may remove frames from `queue`.
bool KissOptimizeCheck(const Frame& frame, std::deque<Frame>& queue);

}  // namespace tw
