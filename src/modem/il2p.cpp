// IL2P codes, header translation, trailing CRC, packet builder, decoder and
// bit receiver.
#include "modem/il2p.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#if TW_HAVE_FEC
extern "C" {
#include <fec.h>
}
#endif

namespace tw {

namespace {

constexpr int kFullBlock = 255;
#if TW_HAVE_FEC
constexpr std::array<int, 2> kCheckChoices = {kIl2pHeaderCheck, kIl2pBlockCheck};

int CodeIndex(int checkBytes) {
  for (std::size_t i = 0; i < kCheckChoices.size(); ++i)
    if (kCheckChoices[i] == checkBytes) return static_cast<int>(i);
  return -1;
}
#endif

// Hamming (7,4) codewords, indexed by the nibble they carry.
constexpr std::array<std::uint8_t, 16> kCrcCode = {0x00, 0x71, 0x62, 0x13, 0x54, 0x25, 0x36, 0x47,
                                                   0x38, 0x49, 0x5a, 0x2b, 0x6c, 0x1d, 0x0e, 0x7f};

// Header bit 6 fields: the UI flag, then PID (bytes 1-4) and control (5-11).
constexpr std::uint8_t kBit6 = 0x40;
constexpr std::uint8_t kBit7 = 0x80;

// A translated header's callsigns are capitals, digits and spaces.
bool CallsignsSound(const std::array<std::uint8_t, kIl2pHeaderData>& h) {
  if ((h[1] & kBit7) == 0) return true;
  for (int i = 0; i < 12; ++i) {
    const int ch = (h[static_cast<std::size_t>(i)] & 0x3F) + 0x20;
    if (!((ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == ' ')) return false;
  }
  return true;
}

// The PID a header's 4-bit code stands for, or -1 (none, or unknown).
constexpr std::array<int, 16> kPidOfCode = {-1, -1, -1, 0x01, 0x06, 0x07, 0x08, -1,
                                            -1, -1, -1, 0xCC, 0xCD, 0xCE, 0xCF, 0xF0};

int PidCode(std::uint8_t pid) {
  for (int c = 3; c < 16; ++c)
    if (kPidOfCode[static_cast<std::size_t>(c)] == pid) return c;
  return -1;
}

// U frames as the header codes them: AX.25 control without P/F and the code
// in bits 5-0 (the C/R bit 0 left clear).
struct UCode {
  std::uint8_t control;
  std::uint8_t code;
  bool hasPid;    // UI
  int command;    // 1 always a command, 0 always a response, -1 either (bit 0)
};
constexpr std::array<UCode, 8> kUCodes = {{
    {0x2F, 0x04, false, 1},   // SABM  0001x
    {0x43, 0x0C, false, 1},   // DISC  0011x
    {0x0F, 0x10, false, 0},   // DM    0100x
    {0x63, 0x18, false, 0},   // UA    0110x
    {0x87, 0x20, false, 0},   // FRMR  1000x
    {0x03, 0x28, true, -1},   // UI    101
    {0xAF, 0x30, false, -1},  // XID   110
    {0xE3, 0x38, false, -1},  // TEST  111
}};

void PutBits(std::array<std::uint8_t, kIl2pHeaderData>& h, int first, int count, unsigned value,
             std::uint8_t bit) {
  for (int i = 0; i < count; ++i)
    if ((value >> (count - 1 - i)) & 1u)
      h[static_cast<std::size_t>(first + i)] = static_cast<std::uint8_t>(h[static_cast<std::size_t>(first + i)] | bit);
}

unsigned GetBits(const std::array<std::uint8_t, kIl2pHeaderData>& h, int first, int count,
                 std::uint8_t bit) {
  unsigned v = 0;
  for (int i = 0; i < count; ++i)
    v = (v << 1) | ((h[static_cast<std::size_t>(first + i)] & bit) ? 1u : 0u);
  return v;
}

// The translated header of a frame with exactly two addresses, or false.
// The caller checks that it expands back to the frame.
bool TranslateHeader(ByteView frame, std::array<std::uint8_t, kIl2pHeaderData>& h,
                     std::size_t& infoAt) {
  if (frame.size() < 15 || (frame[13] & 1) == 0 || (frame[6] & 1) != 0) return false;
  h.fill(0);
  for (int i = 0; i < 6; ++i) {
    const int d = frame[static_cast<std::size_t>(i)] >> 1;
    const int s = frame[static_cast<std::size_t>(7 + i)] >> 1;
    if (d < 0x20 || d > 0x5F || s < 0x20 || s > 0x5F) return false;
    h[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(d - 0x20);
    h[static_cast<std::size_t>(6 + i)] = static_cast<std::uint8_t>(s - 0x20);
  }
  h[12] = static_cast<std::uint8_t>((((frame[6] >> 1) & 0x0F) << 4) | ((frame[13] >> 1) & 0x0F));
  const bool command = (frame[6] & 0x80) != 0;
  const std::uint8_t c = frame[14];
  const unsigned pf = (c >> 4) & 1u;
  unsigned control = 0;
  int pid = 0;
  bool ui = false;
  infoAt = 15;
  if ((c & 1) == 0) {  // I
    if (frame.size() < 16) return false;
    pid = PidCode(frame[15]);
    if (pid < 0) return false;
    infoAt = 16;
    control = (pf << 6) | (((c >> 5) & 7u) << 3) | ((c >> 1) & 7u);
  } else if ((c & 3) == 1) {  // S
    control = (pf << 6) | (((c >> 5) & 7u) << 3) | ((command ? 1u : 0u) << 2) | ((c >> 2) & 3u);
  } else {
    const auto* u = std::find_if(kUCodes.begin(), kUCodes.end(),
                                 [&](const UCode& k) { return k.control == (c & 0xEF); });
    if (u == kUCodes.end()) return false;
    control = (pf << 6) | u->code | (u->command < 0 && command ? 1u : 0u);
    pid = 1;
    if (u->hasPid) {
      if (frame.size() < 16) return false;
      pid = PidCode(frame[15]);
      if (pid < 0) return false;
      infoAt = 16;
      ui = true;
    }
  }
  if (ui) h[0] = static_cast<std::uint8_t>(h[0] | kBit6);
  PutBits(h, 1, 4, static_cast<unsigned>(pid), kBit6);
  PutBits(h, 5, 7, control, kBit6);
  h[1] = static_cast<std::uint8_t>(h[1] | kBit7);  // translated
  return true;
}

void PutCount(std::array<std::uint8_t, kIl2pHeaderData>& h, int count) {
  PutBits(h, 2, 10, static_cast<unsigned>(count), kBit7);
}

void AppendAddress(Frame& out, const std::array<std::uint8_t, kIl2pHeaderData>& h, int first,
                   int ssid, bool c, bool last) {
  for (int i = 0; i < 6; ++i)
    out.push_back(static_cast<std::uint8_t>(((h[static_cast<std::size_t>(first + i)] & 0x3F) + 0x20) << 1));
  out.push_back(static_cast<std::uint8_t>((c ? 0x80 : 0) | 0x60 | (ssid << 1) | (last ? 1 : 0)));
}

bool ExpandTranslated(const std::array<std::uint8_t, kIl2pHeaderData>& h, ByteView payload,
                      Frame& out) {
  if (!CallsignsSound(h)) return false;
  const bool ui = (h[0] & kBit6) != 0;
  const unsigned pidCode = GetBits(h, 1, 4, kBit6);
  const unsigned control = GetBits(h, 5, 7, kBit6);
  const unsigned pf = (control >> 6) & 1u;
  std::uint8_t c = 0;
  int pid = -1;
  bool command = true;
  if (pidCode == 0) {  // S
    if (ui) return false;
    command = ((control >> 2) & 1u) != 0;
    c = static_cast<std::uint8_t>((((control >> 3) & 7u) << 5) | (pf << 4) | ((control & 3u) << 2) | 1u);
  } else if (pidCode == 1 || ui) {  // U
    const auto* u = std::find_if(kUCodes.begin(), kUCodes.end(), [&](const UCode& k) {
      return (control & (k.code < 0x28 ? 0x3Cu : 0x38u)) == k.code;
    });
    if (u == kUCodes.end() || u->hasPid != ui || (ui == (pidCode == 1))) return false;
    command = u->command < 0 ? (control & 1u) != 0 : u->command == 1;
    c = static_cast<std::uint8_t>(u->control | (pf << 4));
    if (ui) pid = kPidOfCode[pidCode];
    if (ui && pid < 0) return false;
    if (!ui && !payload.empty() && u->control != 0xAF && u->control != 0xE3 && u->control != 0x87)
      return false;
  } else {  // I
    pid = kPidOfCode[pidCode];
    if (pid < 0) return false;
    c = static_cast<std::uint8_t>((((control >> 3) & 7u) << 5) | (pf << 4) | ((control & 7u) << 1));
  }
  out.clear();
  AppendAddress(out, h, 0, h[12] >> 4, command, false);
  AppendAddress(out, h, 6, h[12] & 0x0F, !command, true);
  out.push_back(c);
  if (pid >= 0) out.push_back(static_cast<std::uint8_t>(pid));
  if (pidCode == 0 && !payload.empty()) return false;
  out.insert(out.end(), payload.begin(), payload.end());
  return true;
}

}  // namespace

#if TW_HAVE_FEC
Il2pCodecs::Il2pCodecs() {
  for (std::size_t i = 0; i < kCheckChoices.size(); ++i)
    rs_[i] = init_rs_char(8, 0x11D, 0, 1, kCheckChoices[i], 0);
}
Il2pCodecs::~Il2pCodecs() {
  for (void* rs : rs_)
    if (rs) free_rs_char(rs);
}
bool Il2pCodecs::Available() const {
  return std::all_of(rs_.begin(), rs_.end(), [](void* rs) { return rs != nullptr; });
}
void Il2pCodecs::Encode(int checkBytes, const std::uint8_t* data, int count,
                        std::uint8_t* check) const {
  const int i = CodeIndex(checkBytes);
  if (i < 0 || !rs_[static_cast<std::size_t>(i)] || count < 0 || count > kFullBlock - checkBytes)
    return;
  std::array<std::uint8_t, kFullBlock> word{};
  const int lead = kFullBlock - checkBytes - count;
  std::memcpy(word.data() + lead, data, static_cast<std::size_t>(count));
  encode_rs_char(rs_[static_cast<std::size_t>(i)], word.data(), check);
}
int Il2pCodecs::Decode(int checkBytes, std::uint8_t* block, int count, int* positions,
                       int erasures) const {
  const int i = CodeIndex(checkBytes);
  if (i < 0 || !rs_[static_cast<std::size_t>(i)] || count <= checkBytes || count > kFullBlock ||
      erasures < 0 || erasures > checkBytes)
    return -1;
  std::array<std::uint8_t, kFullBlock> word{};
  const int lead = kFullBlock - count;
  std::memcpy(word.data() + lead, block, static_cast<std::size_t>(count));
  for (int e = 0; e < erasures; ++e) positions[e] += lead;
  const int r = decode_rs_char(rs_[static_cast<std::size_t>(i)], word.data(), positions, erasures);
  for (int e = 0; e < erasures; ++e) positions[e] -= lead;
  if (r < 0) return -1;
  // A correction in the unsent part means another codeword was found.
  for (int k = 0; k < lead; ++k)
    if (word[static_cast<std::size_t>(k)] != 0) return -1;
  int changed = 0;
  for (int k = 0; k < count; ++k)
    if (block[k] != word[static_cast<std::size_t>(lead + k)]) ++changed;
  std::memcpy(block, word.data() + lead, static_cast<std::size_t>(count));
  return changed;
}
#else
Il2pCodecs::Il2pCodecs() = default;
Il2pCodecs::~Il2pCodecs() = default;
bool Il2pCodecs::Available() const { return false; }
void Il2pCodecs::Encode(int, const std::uint8_t*, int, std::uint8_t*) const {}
int Il2pCodecs::Decode(int, std::uint8_t*, int, int*, int) const { return -1; }
#endif

Il2pLayout Il2pPayloadLayout(int count) {
  Il2pLayout l;
  if (count <= 0) return l;
  l.Blocks = (count + kIl2pBlockData - 1) / kIl2pBlockData;
  l.Small = count / l.Blocks;
  l.LargeCount = count - l.Blocks * l.Small;
  return l;
}

int Il2pPayloadAirBytes(int count) {
  return count <= 0 ? 0 : count + Il2pPayloadLayout(count).Blocks * kIl2pBlockCheck;
}

// s[n] = d[n] ^ s[n-4] ^ s[n-9], the register starting all ones.
void Il2pScramble(const std::uint8_t* in, int count, std::uint8_t* out) {
  std::uint32_t reg = 0x1FF;  // the last 9 output bits, newest at bit 0
  for (int i = 0; i < count; ++i) {
    std::uint8_t o = 0;
    for (int k = 7; k >= 0; --k) {
      const std::uint32_t s = ((in[i] >> k) & 1u) ^ ((reg >> 3) & 1u) ^ ((reg >> 8) & 1u);
      reg = ((reg << 1) | s) & 0x1FF;
      o = static_cast<std::uint8_t>(o | (s << k));
    }
    out[i] = o;
  }
}

void Il2pDescramble(const std::uint8_t* in, int count, std::uint8_t* out) {
  std::uint32_t reg = 0x1FF;  // the last 9 input bits
  for (int i = 0; i < count; ++i) {
    std::uint8_t o = 0;
    for (int k = 7; k >= 0; --k) {
      const std::uint32_t s = (in[i] >> k) & 1u;
      const std::uint32_t d = s ^ ((reg >> 3) & 1u) ^ ((reg >> 8) & 1u);
      reg = ((reg << 1) | s) & 0x1FF;
      o = static_cast<std::uint8_t>(o | (d << k));
    }
    out[i] = o;
  }
}

int Il2pHeaderCount(const std::array<std::uint8_t, kIl2pHeaderData>& header) {
  return static_cast<int>(GetBits(header, 2, 10, kBit7));
}

bool Il2pMakeHeader(ByteView frame, std::array<std::uint8_t, kIl2pHeaderData>& header,
                    ByteView& payload) {
  if (frame.size() < 15) return false;
  std::size_t infoAt = 0;
  if (TranslateHeader(frame, header, infoAt) &&
      frame.size() - infoAt <= static_cast<std::size_t>(kIl2pMaxPayload)) {
    payload = frame.subspan(infoAt);
    PutCount(header, static_cast<int>(payload.size()));
    Frame back;
    if (Il2pExpandHeader(header, payload, back) && std::equal(back.begin(), back.end(), frame.begin(), frame.end()))
      return true;
  }
  if (frame.size() > static_cast<std::size_t>(kIl2pMaxPayload)) return false;
  header.fill(0);
  payload = frame;
  PutCount(header, static_cast<int>(frame.size()));
  return true;
}

bool Il2pExpandHeader(const std::array<std::uint8_t, kIl2pHeaderData>& header, ByteView payload,
                      Frame& out) {
  if (static_cast<std::size_t>(Il2pHeaderCount(header)) != payload.size()) return false;
  if (header[1] & kBit7) return ExpandTranslated(header, payload, out);
  // Transparent: the payload is the frame; its address field must end
  // within it before a control byte.
  std::size_t end = 0;
  while (end < payload.size() && (payload[end] & 1) == 0) ++end;
  if (payload.size() < 15 || end + 1 >= payload.size() || (end + 1) % 7 != 0) return false;
  out.assign(payload.begin(), payload.end());
  return true;
}

std::array<std::uint8_t, kIl2pCrcBytes> Il2pCrcBytes(std::uint16_t crc) {
  std::array<std::uint8_t, kIl2pCrcBytes> out{};
  for (int i = 0; i < kIl2pCrcBytes; ++i)
    out[static_cast<std::size_t>(i)] = kCrcCode[(crc >> (12 - 4 * i)) & 0x0F];
  return out;
}

bool Il2pReadCrc(const std::uint8_t* bytes, std::uint16_t& crc, int& corrected) {
  unsigned value = 0;
  corrected = 0;
  for (int i = 0; i < kIl2pCrcBytes; ++i) {
    int nibble = -1;
    for (int n = 0; n < 16; ++n) {
      const int d = std::popcount(static_cast<unsigned>(bytes[i] ^ kCrcCode[static_cast<std::size_t>(n)]));
      if (d <= 1) {
        nibble = n;
        if (d == 1) ++corrected;
        break;
      }
    }
    if (nibble < 0) return false;
    value = (value << 4) | static_cast<unsigned>(nibble);
  }
  crc = static_cast<std::uint16_t>(value);
  return true;
}

bool BuildIl2pPacket(const Il2pCodecs& codecs, ByteView frame, bool crc, Bytes& out,
                     bool strongCodeBit) {
  out.clear();
  if (!codecs.Available() || frame.size() < 3) return false;
  const ByteView body = frame.first(frame.size() - 2);
  std::array<std::uint8_t, kIl2pHeaderData> header{};
  ByteView payload;
  if (!Il2pMakeHeader(body, header, payload)) return false;
  if (strongCodeBit) header[0] = static_cast<std::uint8_t>(header[0] | kBit7);
  const int count = static_cast<int>(payload.size());
  out.resize(static_cast<std::size_t>(kIl2pHeaderBytes + Il2pPayloadAirBytes(count) +
                                      (crc ? kIl2pCrcBytes : 0)));
  std::uint8_t* at = out.data();
  Il2pScramble(header.data(), kIl2pHeaderData, at);
  codecs.Encode(kIl2pHeaderCheck, at, kIl2pHeaderData, at + kIl2pHeaderData);
  at += kIl2pHeaderBytes;
  const Il2pLayout l = Il2pPayloadLayout(count);
  const std::uint8_t* from = payload.data();
  for (int b = 0; b < l.Blocks; ++b) {
    const int n = l.DataBytes(b);
    Il2pScramble(from, n, at);
    codecs.Encode(kIl2pBlockCheck, at, n, at + n);
    from += n;
    at += n + kIl2pBlockCheck;
  }
  if (crc) {
    const auto c = Il2pCrcBytes(ComputeFcs(body, body.size()));
    std::copy(c.begin(), c.end(), at);
  }
  return true;
}

float Il2pByteErrorChance(const Il2pMargins& margins, int i) {
  const float m = margins.Byte[i];
  const float bit = 1.0f / (1.0f + std::exp(std::min(margins.Scale * m, 80.0f)));
  return std::min(0.5f, 2.0f * bit);
}

double Il2pBlockWrongOdds(const Il2pMargins& margins, int first, const std::uint8_t* received,
                          const std::uint8_t* decoded, int count, int checkBytes, const int* erased,
                          int erasures) {
  if (!margins.Known()) return 0.0;
  std::array<bool, kFullBlock> isErased{};
  for (int e = 0; e < erasures; ++e) isErased[static_cast<std::size_t>(erased[e])] = true;
  // x: a byte's odds of being wrong, over the 255 wrong values it may take
  // and the one a given other codeword has there: p / (1 - p) * 256 / 255.
  constexpr int kTerms = 24;
  std::array<double, kTerms + 1> e{};  // elementary symmetric sums of the x
  e[0] = 1.0;
  double corrections = 1.0;
  int corrected = 0;
  int top = 0;
  for (int i = 0; i < count; ++i) {
    if (isErased[static_cast<std::size_t>(i)]) continue;
    const double p = Il2pByteErrorChance(margins, first + i);
    const double x = std::max(1e-300, p / (1.0 - p) * 256.0 / 255.0);
    if (received[i] != decoded[i]) {
      // Or the other codeword keeps the received byte here.
      corrections *= 1.0 + 1.0 / x;
      ++corrected;
      continue;
    }
    top = std::min(top + 1, kTerms);
    for (int m = top; m >= 1; --m) e[static_cast<std::size_t>(m)] += e[static_cast<std::size_t>(m - 1)] * x;
  }
  const int least = std::max(1, checkBytes + 1 - erasures - corrected);
  if (least > top) return 0.0;
  double sum = 0.0;
  for (int m = least; m <= top; ++m) sum += e[static_cast<std::size_t>(m)];
  return std::pow(256.0, 1 - least) * sum * corrections;
}

double Il2pStrayOdds(int count, int checkBytes, int erasures, int corrected) {
  const int n = count - erasures;
  double term = 1.0, sum = 1.0;  // C(n, i) 255^i
  for (int i = 1; i <= corrected; ++i) {
    term *= 255.0 * (n - i + 1) / i;
    sum += term;
  }
  return sum * std::pow(256.0, -(checkBytes - erasures));
}

namespace {

// Bytes where `decoded` differs from `received`, not counting the erased.
int CorrectedOutsideErasures(const std::uint8_t* received, const std::uint8_t* decoded, int count,
                             const int* erased, int erasures) {
  int n = 0;
  for (int i = 0; i < count; ++i)
    if (received[i] != decoded[i] && std::find(erased, erased + erasures, i) == erased + erasures) ++n;
  return n;
}

}  // namespace

int DecodeIl2pBlock(const Il2pCodecs& codecs, std::uint8_t* block, int count, int checkBytes,
                    const Il2pMargins& margins, int first, bool hard, double maxOdds,
                    Il2pOddsModel model, const Il2pDecodeOptions& options, double& odds,
                    int* erased, int& erasures) {
  odds = 0.0;
  erasures = 0;
  if (count <= checkBytes || count > kFullBlock) return -1;
  std::array<std::uint8_t, kFullBlock> received{};
  std::memcpy(received.data(), block, static_cast<std::size_t>(count));
  std::array<int, kIl2pBlockCheck> positions{};
  std::array<int, kIl2pBlockCheck> kept{};
  int tries = 0;
  const auto attempt = [&](int f) {
    std::memcpy(block, received.data(), static_cast<std::size_t>(count));
    kept = positions;
    ++tries;
    const int c = codecs.Decode(checkBytes, block, count, positions.data(), f);
    if (c < 0) return -1;
    const double o =
        model == Il2pOddsModel::kMargins
            ? Il2pBlockWrongOdds(margins, first, received.data(), block, count, checkBytes,
                                 kept.data(), f)
            : tries * Il2pStrayOdds(count, checkBytes, f,
                                    CorrectedOutsideErasures(received.data(), block, count,
                                                             kept.data(), f));
    if (o > maxOdds) {
      std::memcpy(block, received.data(), static_cast<std::size_t>(count));
      return -1;
    }
    odds = o;
    return c;
  };
  const int plain = attempt(0);
  if (plain >= 0 || !options.Erasures || !margins.Known()) return plain;
  // The least sure bytes first (ties in block order).
  std::array<int, kFullBlock> order{};
  for (int i = 0; i < count; ++i) order[static_cast<std::size_t>(i)] = i;
  const float* m = margins.Byte + first;
  const int ranked = std::min(count, checkBytes);
  std::partial_sort(order.begin(), order.begin() + ranked, order.begin() + count,
                    [m](int a, int b) { return m[a] < m[b] || (m[a] == m[b] && a < b); });
  // Two check bytes left for errors (one of the header's two), or none.
  const int step = checkBytes > kIl2pHeaderCheck ? 2 : 1;
  const int most = hard ? checkBytes : checkBytes - step;
  for (int f = step; f <= most; f += step) {
    std::copy(order.begin(), order.begin() + f, positions.begin());
    const int c = attempt(f);
    if (c >= 0) {
      erasures = f;
      std::copy(order.begin(), order.begin() + f, erased);
      return c;
    }
  }
  std::memcpy(block, received.data(), static_cast<std::size_t>(count));
  return -1;
}

namespace {

// Bytes into the payload within which an undone slip may have begun in the header.
constexpr int kIl2pHeaderSlipReach = 4;

int BitAt(const std::uint8_t* b, int i) { return (b[i >> 3] >> (7 - (i & 7))) & 1; }

// `bits` bits (whole bytes) into `out` from the `avail` bits of `in`, with
// the bit at `at` dropped (the clock took it twice) or a 0 put in before it
// (the clock lost one); bits past `avail` come out 0.
void Realign(const std::uint8_t* in, int avail, int at, bool extra, std::uint8_t* out, int bits) {
  std::memset(out, 0, static_cast<std::size_t>(bits >> 3));
  for (int o = 0; o < bits; ++o) {
    const int i = o < at ? o : (extra ? o + 1 : o - 1);
    if (o == at && !extra) continue;
    if (i < avail && BitAt(in, i)) out[o >> 3] = static_cast<std::uint8_t>(out[o >> 3] | (0x80u >> (o & 7)));
  }
}

// A byte's odds of being wrong: x of Il2pBlockWrongOdds, no less than `least`.
double ByteWrongOdds(const Il2pMargins& margins, int i, double least) {
  const double p = margins.Known() ? Il2pByteErrorChance(margins, i) : 0.0;
  return std::max({1e-300, least, p / (1.0 - p) * 256.0 / 255.0});
}

// The share of a wrong byte's chance that falls on `value` where `got` came:
// spread evenly, or, where bits go wrong one at a time, half of it on the 8
// values one bit away and the rest on the 247 others. (Spread evenly, two
// sure bytes each a bit off weighed less than one unsure byte two bits off,
// and a header was mended into other callsigns.)
double ByteValueShare(std::uint8_t got, std::uint8_t value, bool singleBits) {
  if (!singleBits) return 1.0 / 256.0;
  return std::popcount(static_cast<unsigned>(got ^ value)) == 1 ? 0.5 / 8.0 : 0.5 / 247.0;
}

// The odds that the header taken (`decoded`, from `received`) is not the
// one sent: every other header codeword within two bytes of the header as
// it came (one for each pair of places, by erasing them) whose frame would
// stand, with the same payload length and this payload, by its likelihood
// against the one taken. A header wrong in its length does not count: the
// blocks it would cut fail (their odds count for them).
double HeaderWrongOdds(const Il2pCodecs& codecs, const std::uint8_t* received,
                       const std::uint8_t* decoded, const Il2pMargins& margins, double least,
                       int count, ByteView payload, bool singleBits) {
  std::array<double, kIl2pHeaderBytes> q{};
  double taken = 1.0;  // the likelihood of the corrections found, as odds
  for (int i = 0; i < kIl2pHeaderBytes; ++i) {
    q[static_cast<std::size_t>(i)] = ByteWrongOdds(margins, i, least);
    if (received[i] != decoded[i])
      taken *= q[static_cast<std::size_t>(i)] * ByteValueShare(received[i], decoded[i], singleBits);
  }
  double odds = 0.0;
  std::array<std::uint8_t, kIl2pHeaderBytes> word{};
  std::array<std::uint8_t, kIl2pHeaderData> header{};
  for (int i = 0; i < kIl2pHeaderBytes; ++i)
    for (int j = i + 1; j < kIl2pHeaderBytes; ++j) {
      std::memcpy(word.data(), received, kIl2pHeaderBytes);
      std::array<int, kIl2pHeaderCheck> at = {i, j};
      if (codecs.Decode(kIl2pHeaderCheck, word.data(), kIl2pHeaderBytes, at.data(), 2) < 0) continue;
      if (std::memcmp(word.data(), decoded, kIl2pHeaderBytes) == 0) continue;
      // Each word once: from the pair of places it differs in, or for one
      // place, that and the first other.
      const bool di = word[static_cast<std::size_t>(i)] != received[i];
      const bool dj = word[static_cast<std::size_t>(j)] != received[j];
      if (!dj && !(di && j == (i == 0 ? 1 : 0))) continue;
      if (!di && !(dj && i == (j == 0 ? 1 : 0))) continue;
      Il2pDescramble(word.data(), kIl2pHeaderData, header.data());
      if (Il2pHeaderCount(header) != count) continue;
      double likelihood = 1.0;
      for (int k = 0; k < kIl2pHeaderBytes; ++k)
        if (word[static_cast<std::size_t>(k)] != received[k])
          likelihood *= q[static_cast<std::size_t>(k)] *
                        ByteValueShare(received[k], word[static_cast<std::size_t>(k)], singleBits);
      const double ratio = likelihood / taken;
      if (ratio < 1e-12) continue;
      Frame other;
      if (!Il2pExpandHeader(header, payload, other)) continue;
      odds += ratio;
    }
  return odds;
}

// A block errors alone cannot correct, realigned for one slip of the bit
// clock at every other byte of it, either way, errors alone: the bytes
// between a try and the slip are few enough to correct. On success the
// rest of the packet (`avail` bits from the block on) is realigned with
// it, the block corrected, and `at` is the byte the slip was undone at.
// Returns the bytes corrected, or -1.
int DecodeSlippedBlock(const Il2pCodecs& codecs, std::uint8_t* block, int count, int avail,
                       double maxOdds, double& odds, int& at) {
  std::array<std::uint8_t, kFullBlock> trial{};
  std::array<int, kIl2pBlockCheck> none{};
  int tries = 0;
  for (int site = 0; site < count; site += 2)
    for (bool extra : {true, false}) {
      Realign(block, avail, 8 * site, extra, trial.data(), 8 * count);
      ++tries;
      const int c = codecs.Decode(kIl2pBlockCheck, trial.data(), count, none.data(), 0);
      if (c < 0) continue;
      const double o = tries * Il2pStrayOdds(count, kIl2pBlockCheck, 0, c);
      if (o > maxOdds) continue;
      std::array<std::uint8_t, kIl2pMaxPacket> rest{};
      Realign(block, avail, 8 * site, extra, rest.data(), avail & ~7);
      std::memcpy(block, rest.data(), static_cast<std::size_t>(avail >> 3));
      std::memcpy(block, trial.data(), static_cast<std::size_t>(count));
      odds = o;
      at = site;
      return c + 1;
    }
  return -1;
}

}  // namespace

bool DecodeIl2pPacket(const Il2pCodecs& codecs, std::uint8_t* bytes, int count, Il2pDecoded& out,
                      const Il2pMargins& margins, const Il2pDecodeOptions& options,
                      const Il2pRawHeader* raw) {
  out.Corrected = 0;
  out.Crc = false;
  out.Erased = false;
  out.WrongOdds = 0.0;
  if (!codecs.Available() || count < kIl2pHeaderBytes) return false;
  double odds = 0.0;
  std::array<int, kIl2pBlockCheck> erased{};
  int erasures = 0;
  Il2pRawHeader own;
  std::memcpy(own.Bytes.data(), bytes, kIl2pHeaderBytes);
  // The header's tries, judged by their margins (the other headers it
  // might have been are weighed below, with the payload).
  const int h = DecodeIl2pBlock(codecs, bytes, kIl2pHeaderBytes, kIl2pHeaderCheck, margins, 0, true,
                                kIl2pHeaderTryOdds, Il2pOddsModel::kMargins, options, odds,
                                erased.data(), erasures);
  if (h < 0) return false;
  if (raw == nullptr) {
    own.Erasures = erasures;
    std::copy(erased.begin(), erased.begin() + erasures, own.Erased.begin());
    raw = &own;
  }
  out.Corrected = h;
  out.Erased = raw->Erasures > 0;
  double total = 0.0;
  // Bytes corrected and looked at, for the rate of byte errors.
  int fixes = 0;
  int looked = 0;
  for (int i = 0; i < kIl2pHeaderBytes; ++i)
    if (raw->Bytes[static_cast<std::size_t>(i)] != bytes[i]) ++fixes;
  looked += kIl2pHeaderBytes;
  std::array<std::uint8_t, kIl2pHeaderData> header{};
  Il2pDescramble(bytes, kIl2pHeaderData, header.data());
  const int payloadCount = Il2pHeaderCount(header);
  const int air = Il2pPayloadAirBytes(payloadCount);
  if (count < kIl2pHeaderBytes + air) return false;
  // Four bytes after the payload that are all Hamming codewords may be the
  // CRC: then the blocks may be tried harder, and the CRC must match.
  std::uint8_t* crcAt = bytes + kIl2pHeaderBytes + air;
  const bool crcCame = count - kIl2pHeaderBytes - air >= kIl2pCrcBytes;
  std::uint16_t crc = 0;
  int crcFixed = 0;
  const bool hard = crcCame && Il2pReadCrc(crcAt, crc, crcFixed);
  std::array<std::uint8_t, kIl2pMaxPayload> payload{};
  const Il2pLayout l = Il2pPayloadLayout(payloadCount);
  std::uint8_t* at = bytes + kIl2pHeaderBytes;
  int got = 0;
  int slips = 0;
  for (int b = 0; b < l.Blocks; ++b) {
    const int n = l.DataBytes(b);
    const double maxOdds = hard ? Il2pCrcTryOdds(options) : options.MaxWrongOdds;
    int r = DecodeIl2pBlock(codecs, at, n + kIl2pBlockCheck, kIl2pBlockCheck, margins,
                            static_cast<int>(at - bytes), hard, maxOdds, Il2pOddsModel::kStray,
                            options, odds, erased.data(), erasures);
    bool slipped = false;
    if (r < 0 && options.Slips && slips < kIl2pMaxSlips) {
      int site = 0;
      r = DecodeSlippedBlock(codecs, at, n + kIl2pBlockCheck,
                             8 * static_cast<int>(bytes + count - at), maxOdds, odds, site);
      slipped = r >= 0;
      if (slipped) ++slips;
      // A slip undone at the payload's first bytes may have come in the
      // header's last ones: a header that needed correcting then proves
      // nothing but its length.
      if (slipped && b == 0 && site < kIl2pHeaderSlipReach && (fixes > 0 || raw->Erasures > 0))
        total += 1.0;
    }
    if (r < 0) return false;
    out.Corrected += r;
    out.Erased = out.Erased || erasures > 0 || slipped;
    total += odds;
    // A slip spoils a stretch whose margins looked sure.
    fixes += r - erasures + (slipped ? kIl2pBlockCheck / 2 : 0);
    looked += n + kIl2pBlockCheck - erasures;
    Il2pDescramble(at, n, payload.data() + got);
    got += n;
    at += n + kIl2pBlockCheck;
  }
  if (!Il2pExpandHeader(header, ByteView(payload.data(), static_cast<std::size_t>(got)), out.frame))
    return false;
  // The header's odds, its bytes taken as no surer than the packet's byte
  // error rate shows.
  const double rate = (fixes + 1.0) / (looked + 1.0);
  // A header that came exact is wrong only where two of its bytes were
  // (under 10^-7 at any rate a decoded packet shows): not worked out.
  const bool headerFixed = raw->Erasures > 0 ||
                           std::memcmp(raw->Bytes.data(), bytes, kIl2pHeaderBytes) != 0;
  if (headerFixed)
    total += HeaderWrongOdds(codecs, raw->Bytes.data(), bytes, margins, rate / (1.0 - rate),
                             payloadCount,
                             ByteView(payload.data(), static_cast<std::size_t>(got)),
                             options.SingleBitErrors);
  const std::uint16_t fcs = ComputeFcs(out.frame, out.frame.size());
  // A slip moved the CRC's bytes too.
  const bool crcFound = slips > 0 ? crcCame && Il2pReadCrc(crcAt, crc, crcFixed) : hard;
  if (crcFound && crc == fcs) {
    out.Crc = true;
    out.Corrected += crcFixed;
    total *= kIl2pCrcPass;
  }
  out.WrongOdds = total;
  if (total > options.MaxWrongOdds) return false;
  out.frame.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  out.frame.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return true;
}

Il2pMargins Il2pReceivedMargins(const Il2pReceiver& rx) {
  const int bits = rx.MarginBits;
  Il2pMargins m;
  m.Byte = rx.Margin.data();
  if (bits < 2) return m;
  const double mean = rx.MarginSum / bits;
  const double var = rx.MarginSquares / bits - mean * mean;
  if (var > 1e-12 * mean * mean && mean > 0.0) m.Scale = static_cast<float>(2.0 * mean / var);
  return m;
}

namespace {

bool SyncMatches(std::uint32_t window, std::uint32_t sync) {
  return std::popcount((window ^ sync) & 0xFFFFFFu) <= kIl2pSyncTolerance;
}

void StartHeader(Il2pReceiver& rx) {
  rx.At = Il2pReceiver::kHeader;
  rx.Acc = 0;
  rx.Bits = 0;
  rx.Have = 0;
  rx.Trailer = 0;
  rx.MarginBits = 0;
  rx.MarginSum = 0.0;
  rx.MarginSquares = 0.0;
}

// Gives a bit its margin: the byte keeps its least sure bit's.
void KeepBitMargin(Il2pReceiver& rx, int bit, float margin) {
  float& m = rx.Margin[static_cast<std::size_t>(bit >> 3)];
  m = std::min(m, margin);
  ++rx.MarginBits;
  rx.MarginSum += margin;
  rx.MarginSquares += static_cast<double>(margin) * margin;
}

// The decision just taken, with `margin`, completes the previous bit's
// margin (unless the bits are the decisions themselves) and starts its own.
void TakeMargin(Il2pReceiver& rx, float margin) {
  const int bit = 8 * rx.Have + rx.Bits;
  if ((bit & 7) == 0) rx.Margin[static_cast<std::size_t>(bit >> 3)] = HUGE_VALF;
  if (rx.Differential) {
    KeepBitMargin(rx, bit, margin);
    return;
  }
  if (bit > 0) KeepBitMargin(rx, bit - 1, std::max(rx.PrevMargin, margin));
  rx.PrevMargin = margin;
}

// The last bit's margin from its first decision alone (the second is not
// in yet): the bytes as far as they came, their margins complete.
void CloseMargins(Il2pReceiver& rx) {
  const int bit = 8 * rx.Have + rx.Bits;
  if (rx.Differential || bit == 0) return;
  float& m = rx.Margin[static_cast<std::size_t>((bit - 1) >> 3)];
  m = std::min(m, rx.PrevMargin);
}

}  // namespace

Il2pEvent Il2pSyncFound(Il2pReceiver& rx) {
  ++rx.Syncs;
  rx.Invert = SyncMatches(rx.Window, kIl2pSync) ? 0 : 1;
  StartHeader(rx);
  return Il2pEvent::kNone;
}

Il2pEvent Il2pCollectBit(const Il2pCodecs& codecs, Il2pReceiver& rx, std::uint32_t b,
                         float margin) {
  if (rx.StartNext) {
    rx.StartNext = false;
    StartHeader(rx);
  }
  if (rx.At == Il2pReceiver::kTrailer) {
    // A packet sent without the CRC may be followed at once by the next
    // one's sync word: the packet ends there, the next one's header follows.
    if (Il2pSyncInWindow(rx.Window)) {
      const bool straight = SyncMatches(rx.Window, kIl2pSync);
      rx.Invert = straight ? 0 : 1;
      rx.StartNext = true;
      CloseMargins(rx);
      return Il2pEvent::kPacket;
    }
  }
  TakeMargin(rx, margin);
  rx.Acc = static_cast<std::uint8_t>((rx.Acc << 1) | (b ^ rx.Invert));
  if (++rx.Bits < 8) return Il2pEvent::kNone;
  rx.Bits = 0;
  rx.Buf[static_cast<std::size_t>(rx.Have++)] = rx.Acc;
  rx.Acc = 0;
  if (rx.At == Il2pReceiver::kHeader) {
    if (rx.Have < kIl2pHeaderBytes) return Il2pEvent::kNone;
    CloseMargins(rx);
    double odds = 0.0;
    std::memcpy(rx.Header.Bytes.data(), rx.Buf.data(), kIl2pHeaderBytes);
    const int h = DecodeIl2pBlock(codecs, rx.Buf.data(), kIl2pHeaderBytes, kIl2pHeaderCheck,
                                  Il2pReceivedMargins(rx), 0, true, kIl2pHeaderTryOdds,
                                  Il2pOddsModel::kMargins, Il2pDecodeOptions{}, odds,
                                  rx.Header.Erased.data(), rx.Header.Erasures);
    std::array<std::uint8_t, kIl2pHeaderData> header{};
    if (h >= 0) Il2pDescramble(rx.Buf.data(), kIl2pHeaderData, header.data());
    if (h < 0 || !CallsignsSound(header)) {
      rx.At = Il2pReceiver::kSearch;
      return Il2pEvent::kNone;
    }
    rx.HeaderCorrected = h;
    rx.Need = kIl2pHeaderBytes + Il2pPayloadAirBytes(Il2pHeaderCount(header));
    rx.At = rx.Need == rx.Have ? Il2pReceiver::kTrailer : Il2pReceiver::kPayload;
    return Il2pEvent::kNone;
  }
  if (rx.At == Il2pReceiver::kPayload) {
    if (rx.Have == rx.Need) rx.At = Il2pReceiver::kTrailer;
    return Il2pEvent::kNone;
  }
  if (++rx.Trailer < kIl2pCrcBytes) return Il2pEvent::kNone;
  rx.At = Il2pReceiver::kSearch;
  CloseMargins(rx);
  return Il2pEvent::kPacket;
}

bool Il2pFlush(Il2pReceiver& rx) {
  const bool complete = rx.At == Il2pReceiver::kTrailer && !rx.StartNext;
  if (complete) CloseMargins(rx);
  rx.StartNext = false;
  rx.At = Il2pReceiver::kSearch;
  return complete;
}

}  // namespace tw
