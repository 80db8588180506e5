/*
 * Turns frames and acknowledgement identifiers into KISS bytes for a host, and undoes the escaping
 * in bytes a host sent. FEND marks where a frame ends, so a payload byte equal to FEND or FESC
 * travels as a FESC pair. Both encoders return an empty vector when there is nothing to send.
 */
#include "host/kiss_frame.h"

namespace tw {

namespace {

// Replaces every `lead` `code` pair by `value`, scanning from the start; a
// replaced pair is not scanned again.
std::vector<std::uint8_t> ReplacePairs(const std::vector<std::uint8_t>& in, std::uint8_t lead,
                                       std::uint8_t code, std::uint8_t value) {
  std::vector<std::uint8_t> out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // A lead in the last position has no partner and is copied unchanged.
    if (in[i] == lead && i + 1 < in.size() && in[i + 1] == code) {
      out.push_back(value);
      ++i;
    } else {
      out.push_back(in[i]);
    }
  }
  return out;
}

void AppendEscaped(std::vector<std::uint8_t>& out, const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] == kFesc) {
      out.push_back(kFesc);
      out.push_back(kTfesc);
    } else if (bytes[i] == kFend) {
      out.push_back(kFesc);
      out.push_back(kTfend);
    } else {
      out.push_back(bytes[i]);
    }
  }
}

// Channels count from 1, ports from 0: channel 2 with code 0x0C gives 0x1C.
std::uint8_t CommandByte(int channel, std::uint8_t code) {
  return static_cast<std::uint8_t>(((channel - 1) << 4) | code);
}

}  // namespace

std::vector<std::uint8_t> KissUnescape(const std::vector<std::uint8_t>& bytes) {
  // The order matters: DB DD DC stands for DB DC, but with TFESC pairs replaced first it would end
  // as a single C0.
  return ReplacePairs(ReplacePairs(bytes, kFesc, kTfend, kFend), kFesc, kTfesc, kFesc);
}

std::vector<std::uint8_t> KissEncodeFrame(int channel, const Frame& frame) {
  std::vector<std::uint8_t> out;
  if (frame.size() <= 2) return out;
  out.reserve(frame.size() + frame.size() / 8 + 4);
  out.push_back(kFend);
  out.push_back(CommandByte(channel, kKissCodeData));
  AppendEscaped(out, frame.data(), frame.size() - 2);
  out.push_back(kFend);
  return out;
}

std::vector<std::uint8_t> KissEncodeAcks(int channel, const std::deque<KissAckId>& ids) {
  std::vector<std::uint8_t> out;
  if (ids.empty()) return out;
  out.push_back(kFend);
  // The FEND that closes one acknowledgement also opens the next.
  for (const KissAckId& id : ids) {
    out.push_back(CommandByte(channel, kKissCodeAckData));
    AppendEscaped(out, id.data(), id.size());
    out.push_back(kFend);
  }
  return out;
}

}  // namespace tw
