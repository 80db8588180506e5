// KISS wire form: escapes, command byte, frame encoding. Pure code.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <vector>

#include "ax25/ax25.h"

namespace tw {

inline constexpr std::uint8_t kFend = 0xC0;
inline constexpr std::uint8_t kFesc = 0xDB;
inline constexpr std::uint8_t kTfend = 0xDC;
inline constexpr std::uint8_t kTfesc = 0xDD;

inline constexpr std::uint8_t kKissCodeData = 0x00;
inline constexpr std::uint8_t kKissCodeAckData = 0x0C;

// The host's identifier of a command-12 frame.
using KissAckId = std::array<std::uint8_t, 2>;

// FESC TFEND -> FEND first, then FESC TFESC -> FESC; any other FESC pair stays.
std::vector<std::uint8_t> KissUnescape(const std::vector<std::uint8_t>& bytes);
// FEND, (channel - 1) << 4, the frame without its FCS escaped, FEND; empty for
// a frame of 2 bytes or fewer.
std::vector<std::uint8_t> KissEncodeFrame(int channel, const Frame& frame);
// FEND, then per identifier: command ((channel - 1) << 4) | 0x0C, the
// identifier escaped, FEND.
std::vector<std::uint8_t> KissEncodeAcks(int channel, const std::deque<KissAckId>& ids);

}  // namespace tw
