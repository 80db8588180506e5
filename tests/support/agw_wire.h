// AGWPE messages as a host writes them and as the server's replies look on the
// wire, built byte by byte, independently of the server's own encoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tw::test {

using Bytes = std::vector<std::uint8_t>;

// The 36-byte header followed by `data`. `high` fills bytes 30 and 31 of the
// length field; `user` byte 32 (the user field the server ignores).
inline Bytes AgwRequest(std::uint8_t port, char kind, std::uint8_t pid, const std::string& from,
                        const std::string& to, const Bytes& data, std::uint8_t high = 0,
                        std::uint8_t user = 0) {
  Bytes r(36, 0);
  r[0] = port;
  r[4] = static_cast<std::uint8_t>(kind);
  r[6] = pid;
  for (std::size_t i = 0; i < from.size() && i < 10; ++i) r[8 + i] = from[i];
  for (std::size_t i = 0; i < to.size() && i < 10; ++i) r[18 + i] = to[i];
  r[28] = static_cast<std::uint8_t>(data.size() & 0xFF);
  r[29] = static_cast<std::uint8_t>(data.size() >> 8);
  r[30] = high;
  r[31] = high;
  r[32] = user;
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

// The exact reply the server sends: the fields given, every reserved byte 0.
inline Bytes AgwReply(std::uint8_t port, char kind, std::uint8_t pid, const std::string& from,
                      const std::string& to, const Bytes& data) {
  return AgwRequest(port, kind, pid, from, to, data);
}

}  // namespace tw::test
