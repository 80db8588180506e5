// NET/ROM and IP decoders for the monitors, and two small formatters.
#include <string>

#include "ax25/ax25.h"

namespace tw {

namespace {

// Indexed by the low three bits of the transport opcode byte, so the eight entries cover every
// possible index and NetRomTransport needs no range check.
constexpr const char* kNetRomOpcodes[8] = {"PE",       "CON REQ", "CON ACK",  "DISC REQ",
                                           "DISQ ACK", "INFO",    "INFO ACK", "RST"};

// The size is passed explicitly, so zero and control bytes stay in the text instead of ending it.
std::string AsText(ByteView bytes) {
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::string Num(unsigned value) { return std::to_string(value); }

// High byte first: 0x01 0x2C gives 300. Nothing is checked here, so the caller must know that b[at
// + 1] exists.
unsigned Be16(ByteView b, std::size_t at) { return (unsigned{b[at]} << 8) | b[at + 1]; }

std::string Dotted(ByteView b, std::size_t at) {
  return Num(b[at]) + "." + Num(b[at + 1]) + "." + Num(b[at + 2]) + "." + Num(b[at + 3]);
}

// Needs at least 7 bytes, which DecodeNetRom ensures: the 0xFF mark and six name characters. After
// them come 21-byte entries; with 50 bytes in all, 43 are left, giving two entries and one ignored
// byte.
std::string NodesBroadcast(ByteView info) {
  std::string text = "NODES broadcast from " + AsText(info.subspan(1, 6)) + "\r\n";
  ByteView rest = info.subspan(7);
  // More than 20 bytes means a whole entry, so rest[20] exists and the cut by 21 below stays in
  // range.
  while (rest.size() > 20) {
    std::string destination = NetRomCallsign(rest.subspan(0, 7));
    std::string alias = AsText(rest.subspan(7, 6));
    std::string neighbour = NetRomCallsign(rest.subspan(13, 7));
    text += "  " + alias + ":" + destination + " via " + neighbour + " Q=" + Num(rest[20]) + "\r\n";
    rest = rest.subspan(21);
  }
  return text;
}

// Window byte, then two 7-byte addresses, so 15 bytes are the least that can be shown. With fewer,
// the line ends after the opcode name. Byte 15 is optional and printed only when present.
std::string ConnectRequestText(ByteView payload) {
  if (payload.size() <= 14) return {};
  std::string text = " w=" + Num(payload[0]) + " " + NetRomCallsign(payload.subspan(1, 7)) +
                     " at " + NetRomCallsign(payload.subspan(8, 7));
  if (payload.size() > 15) text += " t/o " + Num(payload[15]);
  return text;
}

std::string ConnectAckText(ByteView payload) {
  return payload.empty() ? std::string() : " w=" + Num(payload[0]);
}

// Requires 20 bytes, checked by DecodeNetRom: origin 0-6, destination 7-13, ttl 14 and five
// transport bytes 15-19. The payload is empty at exactly 20.
std::string NetRomTransport(ByteView info) {
  std::string origin = NetRomCallsign(info.subspan(0, 7));
  std::string destination = NetRomCallsign(info.subspan(7, 7));
  unsigned ttl = info[14];
  std::uint8_t t0 = info[15], t1 = info[16], t2 = info[17], t3 = info[18], t4 = info[19];
  ByteView payload = info.subspan(20);

  std::string text = "  [NETROM] " + origin + " to " + destination + " ttl=" + Num(ttl) +
                     " cct=" + HexByte(t0) + HexByte(t1);
  // The upper bits are masked off and not shown: 0x85 & 7 = 5, INFO.
  int opcode = t4 & 7;
  std::string name = kNetRomOpcodes[opcode];
  std::string seq = " S" + Num(t2) + " R" + Num(t3);
  switch (opcode) {
    case 0:
    case 7: text += " <" + name + seq + ">" + "\r\n" + AsText(payload); break;
    case 1: text += " <" + name + ">" + ConnectRequestText(payload); break;
    // Here t2 and t3 are printed as a second circuit number in hex, not as the S and R counts
    // other opcodes show.
    case 2:
      text += " <" + name + ">" + ConnectAckText(payload) + " my cct=" + HexByte(t2) + HexByte(t3);
      break;
    case 3:
    case 4: text += " <" + name + ">"; break;
    case 5: text += " <" + name + seq + ">:" + "\r\n" + AsText(payload); break;
    case 6: text += " <" + name + " R" + Num(t3) + ">"; break;
  }
  return text;
}

std::string IpProtocolName(unsigned protocol) {
  switch (protocol) {
    case 1: return "ICMP";
    case 6: return "TCP";
    case 17: return "UDP";
    default: return "Type" + Num(protocol);
  }
}

// Each protocol text removes its own header from `data` when it is long enough.
std::string IcmpText(ByteView& data) {
  // Data too short for the header stays uncut, so DecodeIp prints it as plain text.
  if (data.size() <= 3) return {};
  std::string text = "  [ICMP] Type=" + Num(data[0]) + " Code=" + Num(data[1]) + "\r\n";
  // The cut takes type, code and the two checksum bytes; the remainder is left for DecodeIp to
  // print.
  data = data.subspan(4);
  return text;
}

// Words follow the table order, each with a trailing space: 0x12 gives "ACK SYN ". The two highest
// bits have no word and are ignored.
std::string TcpFlagWords(std::uint8_t flags) {
  static constexpr struct {
    std::uint8_t bit;
    const char* word;
  } kWords[] = {{0x20, "URG "}, {0x10, "ACK "}, {0x08, "PSH "},
                {0x04, "RST "}, {0x02, "SYN "}, {0x01, "FIN "}};
  std::string words;
  for (const auto& w : kWords)
    if (flags & w.bit) words += w.word;
  return words;
}

std::string TcpText(ByteView& data) {
  if (data.size() < 20) return {};
  std::string seq, ack;
  for (std::size_t i = 4; i < 8; ++i) seq += HexByte(data[i]);
  for (std::size_t i = 8; i < 12; ++i) ack += HexByte(data[i]);
  // The upper four bits count 32-bit words: 0x50 gives 5 * 4 = 20 bytes, and the largest possible
  // value is 60.
  std::size_t headerLength = static_cast<std::size_t>(data[12] >> 4) * 4;
  std::uint8_t flags = data[13];
  // A header length beyond the segment would leave a negative data length;
  // the whole segment is then taken as header.
  std::size_t removed = std::min(headerLength, data.size());
  // Signed, so that a header length above the segment size does not wrap to a huge number. A
  // 45-byte segment with a 20-byte header gives 25.
  long long dataLength = static_cast<long long>(data.size()) - static_cast<long long>(headerLength);
  std::string text = "  [TCP] src_port:" + Num(Be16(data, 0)) + " dest_port:" + Num(Be16(data, 2)) +
                     " seq=" + seq;
  // The acknowledgement number has meaning only with the ACK bit set, so it is left out otherwise.
  if (flags & 0x10) text += " ack=" + ack;
  text += " wnd=" + Num(Be16(data, 14));
  if (dataLength != 0) text += " data=" + std::to_string(dataLength);
  text += " " + TcpFlagWords(flags) + "\r\n";
  data = data.subspan(removed);
  return text;
}

std::string UdpText(ByteView& data) {
  if (data.size() <= 7) return {};
  // Taken from the header, not from the bytes received, so the printed lengths can differ from the
  // text that follows. A field of 20 shows data=12; 8 is a bare header and shows no data.
  unsigned length = Be16(data, 4);
  std::string text =
      "  [UDP] src_port:" + Num(Be16(data, 0)) + " dest_port:" + Num(Be16(data, 2)) + " len=" + Num(length);
  if (length != 8) text += " data=" + std::to_string(static_cast<long long>(length) - 8);
  text += "\r\n";
  data = data.subspan(8);
  return text;
}

}  // namespace

std::string HexByte(std::uint8_t b) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[b >> 4], kDigits[b & 0x0F]};
}

std::string UtcTimeText(const DateTime& time) {
  auto two = [](int v) {
    std::string s = std::to_string(v);
    return v >= 0 && v < 10 ? "0" + s : s;
  };
  return two(time.hour) + ":" + two(time.minute) + ":" + two(time.second);
}

// Address characters are stored shifted left by one bit: 0x9C >> 1 is 0x4E, "N". Padding blanks
// are trimmed at both ends, and an all-blank callsign becomes empty.
std::string NetRomCallsign(ByteView bytes) {
  if (bytes.size() < 7) return {};
  std::string call;
  for (std::size_t i = 0; i < 6; ++i) call += static_cast<char>(bytes[i] >> 1);
  while (!call.empty() && call.back() == ' ') call.pop_back();
  std::size_t lead = call.find_first_not_of(' ');
  call.erase(0, lead == std::string::npos ? call.size() : lead);
  // The SSID sits in bits 1 to 4: 0x66 >> 1 = 0x33, masked to 3, is written "-3".
  int ssid = (bytes[6] >> 1) & 0x0F;
  if (ssid != 0) call += "-" + std::to_string(ssid);
  return call;
}

std::string DecodeNetRom(ByteView info) {
  if (info.empty()) return {};
  // A first byte of 0xFF marks a routing broadcast; a shifted address character has its lowest bit
  // clear and cannot equal it.
  if (info[0] == 0xFF) {
    if (info.size() <= 6) return AsText(info);
    return NodesBroadcast(info);
  }
  if (info.size() < 20) return AsText(info);
  return NetRomTransport(info);
}

std::string DecodeIp(ByteView info) {
  if (info.size() < 20) return AsText(info);
  unsigned totalLength = Be16(info, 2);
  unsigned ttl = info[8];
  unsigned protocol = info[9];
  std::string text = "  [IP] Fm " + Dotted(info, 12) + " To " + Dotted(info, 16) +
                     " prot=" + IpProtocolName(protocol) + " ttl=" + Num(ttl) +
                     " len=" + Num(totalLength) + "\r\n";
  // The low four bits count 32-bit words: 0x45 gives 20 bytes. A length beyond the datagram is
  // clipped below, leaving no data.
  std::size_t headerLength = static_cast<std::size_t>(info[0] & 0x0F) * 4;
  ByteView data = info.subspan(std::min(headerLength, info.size()));
  // The protocol functions take data by reference and advance it past their header, so the final
  // AsText prints only what they left. For other protocols that is everything after the IP header.
  switch (protocol) {
    case 1: text += IcmpText(data); break;
    case 6: text += TcpText(data); break;
    case 17: text += UdpText(data); break;
    default: break;
  }
  text += AsText(data);
  return text;
}

}  // namespace tw
