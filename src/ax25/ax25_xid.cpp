// XID information fields: parameter negotiation of version 2.2 links.
#include "ax25/ax25.h"

namespace tw {

namespace {

constexpr std::uint8_t kFormatGeneral = 0x82;
constexpr std::uint8_t kGroupNegotiation = 0x80;
constexpr std::uint8_t kPiClasses = 2;
constexpr std::uint8_t kPiFunctions = 3;
constexpr std::uint8_t kPiN1Rx = 6;
constexpr std::uint8_t kPiWindowRx = 8;
constexpr std::uint8_t kPiT1 = 9;
constexpr std::uint8_t kPiN2 = 10;

// Optional-function bits, numbered as in the standard; octet k of the field
// carries bits 8k to 8k + 7.
constexpr std::uint32_t kFnRej = 1u << 1;
constexpr std::uint32_t kFnSrej = 1u << 2;
constexpr std::uint32_t kFnExtendedAddress = 1u << 7;
constexpr std::uint32_t kFnMod8 = 1u << 10;
constexpr std::uint32_t kFnMod128 = 1u << 11;
constexpr std::uint32_t kFnTest = 1u << 13;
constexpr std::uint32_t kFnFcs16 = 1u << 15;
constexpr std::uint32_t kFnSync = 1u << 17;
constexpr std::uint32_t kFnSrejMulti = 1u << 21;

void PutNumber(Bytes& out, std::uint8_t pi, std::uint32_t value, int octets) {
  out.push_back(pi);
  out.push_back(static_cast<std::uint8_t>(octets));
  for (int i = octets - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

std::uint32_t Number(ByteView v) {
  std::uint32_t n = 0;
  for (std::uint8_t b : v) n = (n << 8) | b;
  return n;
}

// The three function octets. Some stations send them in the other order: the
// extended-address bit, always set, tells which octet is the lowest.
std::uint32_t Functions(ByteView v) {
  if (v.size() != 3) return 0;
  if (!(v[0] & 0x80) && (v[2] & 0x80)) return v[2] | (v[1] << 8) | (static_cast<std::uint32_t>(v[0]) << 16);
  return v[0] | (v[1] << 8) | (static_cast<std::uint32_t>(v[2]) << 16);
}

}  // namespace

Bytes EncodeXid(const XidParameters& p) {
  Bytes fields;
  fields.insert(fields.end(), {kPiClasses, 2, 0x21, 0x00});  // balanced, half duplex
  const std::uint32_t fn = (p.srej ? kFnSrej | kFnSrejMulti : kFnRej) | kFnExtendedAddress |
                           (p.mod128 ? kFnMod128 : kFnMod8) | kFnTest | kFnFcs16 | kFnSync;
  fields.insert(fields.end(), {kPiFunctions, 3, static_cast<std::uint8_t>(fn),
                               static_cast<std::uint8_t>(fn >> 8),
                               static_cast<std::uint8_t>(fn >> 16)});
  PutNumber(fields, kPiN1Rx, p.n1Bits, 2);
  PutNumber(fields, kPiWindowRx, p.window, 1);
  PutNumber(fields, kPiT1, p.t1Ms, 2);
  PutNumber(fields, kPiN2, p.n2, 1);
  Bytes out;
  out.reserve(4 + fields.size());
  out.push_back(kFormatGeneral);
  out.push_back(kGroupNegotiation);
  out.push_back(static_cast<std::uint8_t>(fields.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(fields.size()));
  for (std::uint8_t b : fields) out.push_back(b);
  return out;
}

bool ParseXid(ByteView info, XidParameters& out) {
  out = XidParameters{};
  if (info.size() < 4 || info[0] != kFormatGeneral || info[1] != kGroupNegotiation) return false;
  const std::size_t length = (static_cast<std::size_t>(info[2]) << 8) | info[3];
  if (length > info.size() - 4) return false;
  ByteView rest = info.subspan(4, length);
  while (!rest.empty()) {
    if (rest.size() < 2 || rest[1] > rest.size() - 2) return false;
    const std::uint8_t pi = rest[0];
    const ByteView v = rest.subspan(2, rest[1]);
    rest = rest.subspan(2 + v.size());
    if (v.empty()) continue;  // no value: the default stands
    switch (pi) {
      case kPiFunctions: {
        const std::uint32_t fn = Functions(v);
        if (!fn) break;
        out.hasFunctions = true;
        out.srej = (fn & kFnSrej) != 0;
        out.mod128 = (fn & kFnMod128) != 0;
        break;
      }
      case kPiN1Rx:
        out.hasN1 = v.size() <= 4;
        out.n1Bits = out.hasN1 ? Number(v) : 0;
        break;
      case kPiWindowRx:
        out.hasWindow = true;
        out.window = v.back();
        break;
      case kPiT1:
        out.hasT1 = v.size() <= 4;
        out.t1Ms = out.hasT1 ? Number(v) : 0;
        break;
      case kPiN2:
        out.hasN2 = true;
        out.n2 = v.back();
        break;
      default: break;  // classes (half duplex only here) and unknown fields
    }
  }
  return true;
}

}  // namespace tw
