// IL2P: an AX.25 frame on the air without HDLC. A 24-bit sync word, a
// 13-byte header (the two addresses, control and PID compressed where they
// fit, else only the payload's length) with 2 Reed-Solomon check bytes, the
// payload in blocks of at most 239 bytes with 16 check bytes each, and
// optionally 4 Hamming-coded bytes holding the frame's CRC. Header and blocks
// are scrambled before their check bytes are computed. Bytes go out most
// significant bit first; no bit stuffing, no NRZI. Pure code: the codec, the
// packet builder and decoder, and the receiver fed bit by bit.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"

namespace tw {

inline constexpr std::uint32_t kIl2pSync = 0xF15E48;
inline constexpr int kIl2pSyncBits = 24;
// Sync bits that may differ from the sync word: one. A false match costs
// only a header decode, which refuses it.
inline constexpr int kIl2pSyncTolerance = 1;
inline constexpr int kIl2pHeaderData = 13;
inline constexpr int kIl2pHeaderCheck = 2;
inline constexpr int kIl2pHeaderBytes = kIl2pHeaderData + kIl2pHeaderCheck;
inline constexpr int kIl2pBlockData = 239;
inline constexpr int kIl2pBlockCheck = 16;
inline constexpr int kIl2pCrcBytes = 4;
inline constexpr int kIl2pMaxPayload = 1023;
// Payload bytes on the air at most: 1023 data bytes in 5 blocks.
inline constexpr int kIl2pMaxPayloadAir = kIl2pMaxPayload + 5 * kIl2pBlockCheck;
inline constexpr int kIl2pMaxPacket = kIl2pHeaderBytes + kIl2pMaxPayloadAir + kIl2pCrcBytes;

// Transmit choices of a channel: off, IL2P, IL2P with the trailing CRC.
inline constexpr int kIl2pOff = 0;
inline constexpr int kIl2pPlain = 1;
inline constexpr int kIl2pWithCrc = 2;

// The Reed-Solomon codes over GF(2^8) (field polynomial x^8+x^4+x^3+x^2+1,
// generator roots alpha^0 .. alpha^(n-1)) for 2 and 16 check bytes, made once
// and only read afterwards. Every block is the full code shortened: leading
// zero bytes unsent.
class Il2pCodecs {
 public:
  Il2pCodecs();
  ~Il2pCodecs();
  Il2pCodecs(const Il2pCodecs&) = delete;
  Il2pCodecs& operator=(const Il2pCodecs&) = delete;

  // False in a build without the Reed-Solomon library: nothing is then sent
  // or received as IL2P.
  bool Available() const;
  // The checkBytes (2 or 16) check bytes of `count` data bytes.
  void Encode(int checkBytes, const std::uint8_t* data, int count, std::uint8_t* check) const;
  // Corrects a received block of `count` bytes (data then check bytes) in
  // place, with `erasures` positions in it (each below count) given in
  // `positions`, which has room for checkBytes entries. Returns the bytes
  // corrected, or -1 when the block cannot be corrected (left as it was).
  int Decode(int checkBytes, std::uint8_t* block, int count, int* positions, int erasures) const;

 private:
  std::array<void*, 2> rs_{};
};

// How a payload of `count` bytes is cut into blocks: the large blocks
// (one byte more) come first.
struct Il2pLayout {
  int Blocks = 0;
  int Small = 0;
  int LargeCount = 0;
  int DataBytes(int block) const { return block < LargeCount ? Small + 1 : Small; }
};
Il2pLayout Il2pPayloadLayout(int count);
// Bytes the payload of `count` bytes takes on the air, check bytes included.
int Il2pPayloadAirBytes(int count);

// The scrambler (x^9 + x^4 + 1, self-synchronising, restarted for every
// block) and its inverse, over `count` bytes, most significant bit first.
void Il2pScramble(const std::uint8_t* in, int count, std::uint8_t* out);
void Il2pDescramble(const std::uint8_t* in, int count, std::uint8_t* out);

// The header of a frame (address field through information, no FCS) and
// the part of it the payload carries: the information field alone when the
// header holds addresses, control and PID (they fit and come back exactly),
// else the whole frame. False when the payload would exceed 1023 bytes or
// the frame is shorter than two addresses and a control byte.
bool Il2pMakeHeader(ByteView frame, std::array<std::uint8_t, kIl2pHeaderData>& header,
                    ByteView& payload);
// The frame (address field through information, no FCS) a header and its
// payload stand for; false for a header this station cannot expand (a PID
// or control it does not know, or a callsign that is no callsign).
bool Il2pExpandHeader(const std::array<std::uint8_t, kIl2pHeaderData>& header,
                      ByteView payload, Frame& out);
// The payload count a header announces.
int Il2pHeaderCount(const std::array<std::uint8_t, kIl2pHeaderData>& header);

// The four bytes carrying a CRC, high nibble first, each Hamming coded.
std::array<std::uint8_t, kIl2pCrcBytes> Il2pCrcBytes(std::uint16_t crc);
// The CRC in four received bytes, each corrected to the codeword within one
// bit of it; false when a byte lies farther from every codeword. `corrected`
// counts the bytes changed.
bool Il2pReadCrc(const std::uint8_t* bytes, std::uint16_t& crc, int& corrected);

// The IL2P packet of a frame (address field through FCS): header, payload
// blocks and, with `crc`, the trailing CRC; no sync word. False (out empty)
// when the frame does not fit or the codes are missing. `strongCodeBit`
// sets bit 7 of header byte 0: the current format leaves it reserved (the
// published examples have it clear), but the peers in the field read it
// clear as an older, weaker block code and drop the packet, so it goes out
// set. Receiving ignores it.
bool BuildIl2pPacket(const Il2pCodecs& codecs, ByteView frame, bool crc, Bytes& out,
                     bool strongCodeBit = true);

// How sure each received byte is: the least margin among the decisions
// that made its bits, and the scale that turns a margin into the chance the
// decision was wrong (2 mean / variance of the packet's margins, as for a
// Gaussian decision: chance 1 / (1 + e^(scale margin))). Without them
// (Byte null, or no spread in the margins) no bytes are erased, and a
// header's bytes are taken as wrong at the rate the packet showed.
struct Il2pMargins {
  const float* Byte = nullptr;
  float Scale = 0.0f;
  bool Known() const { return Byte != nullptr && Scale > 0.0f; }
};

// The chance that byte i is wrong (its least sure bit, taken twice for the
// others), at most one half.
float Il2pByteErrorChance(const Il2pMargins& margins, int i);

// The odds that a Reed-Solomon block of `count` bytes with `checkBytes`
// check bytes, decoded from `received` to `decoded` with the `erasures`
// positions in `erased` (indexes into the block) erased, is not the block
// sent. Any other codeword differs from the decoded one in more than
// checkBytes places, so the channel would have had to spoil at least
// checkBytes + 1 - erasures - corrected more bytes, in a pattern that lands
// on it: summed over such patterns, each byte's error odds from its margin,
// against the corrections found being the only errors. `first` is the
// block's first byte in `margins`.
double Il2pBlockWrongOdds(const Il2pMargins& margins, int first, const std::uint8_t* received,
                          const std::uint8_t* decoded, int count, int checkBytes, const int* erased,
                          int erasures);

// The odds that a word out of the code's reach (a block spoilt beyond
// correction, a slipped bit clock, noise) decodes as well as this one did:
// that it lies within `corrected` bytes of a codeword, over the
// count - erasures bytes not erased and the checkBytes - erasures check
// bytes they keep.
double Il2pStrayOdds(int count, int checkBytes, int erasures, int corrected);

// How a block's tries are judged: by the margins (the header's, to tell a
// header from noise before its payload is collected; the frame's odds then
// weigh the other headers it might have been), or as a word out of reach,
// each try counted (a payload block: a slipped bit clock leaves margins that
// look sure on wrong bits).
enum class Il2pOddsModel { kMargins, kStray };

// How hard a packet is decoded, and what a frame without its trailing CRC
// must meet.
struct Il2pDecodeOptions {
  // When errors alone fail: the least sure bytes erased, more on each try.
  bool Erasures = true;
  // Then, errors alone, the rest of the packet realigned for a bit clock
  // that took a bit twice or lost one, at every other byte of the block.
  bool Slips = true;
  // The odds of being wrong above which a frame is refused. With the CRC a
  // wrong frame also has to pass it (one in 2^16), which lets the decoder
  // take tries 2^16 times less sure.
  double MaxWrongOdds = 1e-4;
  // The bytes' bits were decided one by one, not descrambled from the line
  // (AFSK): a spoilt byte is then most often one bit off, which weighs the
  // other headers a received header might have been.
  bool SingleBitErrors = false;
};
// Slips of the bit clock undone in one packet at most.
inline constexpr int kIl2pMaxSlips = 2;
// One wrong frame in 2^16 passes the 16-bit CRC.
inline constexpr double kIl2pCrcPass = 1.0 / 65536.0;
// The odds a try may have before the trailing CRC checks the frame: as
// much as the CRC brings back to the bound.
inline double Il2pCrcTryOdds(const Il2pDecodeOptions& options) {
  return options.MaxWrongOdds / kIl2pCrcPass;
}
// The odds by its margins a header's try may have: past them it is most
// likely noise, and no payload is collected for it.
inline constexpr double kIl2pHeaderTryOdds = 0.05;

struct Il2pDecoded {
  Frame frame;          // address field through FCS (the FCS computed)
  int Corrected = 0;    // bytes the decoder changed, CRC bytes included
  bool Crc = false;     // the trailing CRC came and matched
  bool Erased = false;  // errors alone failed on a block; the margins were needed
  double WrongOdds = 0.0;  // the frame's odds of being wrong (CRC counted)
};

// Decodes one block in place: errors alone, then (with margins and
// options.Erasures) the least sure bytes erased, 2, 4, .. of them while two
// check bytes are left for errors (one, of the header's two), or all of
// them with `hard` (a CRC follows). A try counts only when the block's odds
// of being wrong are at most `maxOdds`. Returns the bytes corrected, or -1;
// `erased` (room for checkBytes) receives the positions erased, `erasures`
// their count.
int DecodeIl2pBlock(const Il2pCodecs& codecs, std::uint8_t* block, int count, int checkBytes,
                    const Il2pMargins& margins, int first, bool hard, double maxOdds,
                    Il2pOddsModel model, const Il2pDecodeOptions& options, double& odds,
                    int* erased, int& erasures);

// A header as it came, before the receiver corrected it, with the bytes it
// erased to do so.
struct Il2pRawHeader {
  std::array<std::uint8_t, kIl2pHeaderBytes> Bytes{};
  std::array<int, kIl2pHeaderCheck> Erased{};
  int Erasures = 0;
};

// Decodes a packet from its header on. `count` bytes are at hand; the
// trailing CRC is looked for when 4 bytes follow the payload, and taken
// when it matches the frame. False when the header or a block cannot be
// corrected, the header cannot be expanded, too few bytes came, or the
// frame's odds of being wrong exceed options.MaxWrongOdds. `bytes` is
// corrected in place. `raw` is the header as it came when it was corrected
// before (by the receiver, which learns the payload's length from it).
bool DecodeIl2pPacket(const Il2pCodecs& codecs, std::uint8_t* bytes, int count,
                      Il2pDecoded& out, const Il2pMargins& margins = {},
                      const Il2pDecodeOptions& options = {}, const Il2pRawHeader* raw = nullptr);

// One detector's IL2P receiver, fed the line bits (1 where the level or
// tone is that of a 1 as sent, up to the polarity, which it finds from the
// sync word).
struct Il2pReceiver {
  enum Stage : std::uint8_t { kSearch, kHeader, kPayload, kTrailer };
  std::uint32_t Window = 0;  // the last 24 bits, newest at bit 0
  Stage At = kSearch;
  std::uint8_t Invert = 0;   // the sync came inverted: every bit is turned over
  bool StartNext = false;    // the next bit opens a header (a sync ended the trailer)
  std::uint8_t Acc = 0;
  int Bits = 0;              // bits of the current byte
  int Have = 0;              // bytes collected from the header on
  int Need = 0;              // bytes header and payload take
  int Trailer = 0;           // trailer bytes collected
  int HeaderCorrected = 0;
  std::uint64_t Syncs = 0;   // sync words matched, since start
  Il2pRawHeader Header;
  // The line bits stand alone (else each came from two decisions, and its
  // margin is the larger of theirs: a wrong level spoils both).
  bool Differential = false;
  float PrevMargin = 0.0f;   // the last decision's, not yet given to its bit
  // Count, sum and sum of squares of the bits' margins from the header on.
  int MarginBits = 0;
  double MarginSum = 0.0;
  double MarginSquares = 0.0;
  std::array<std::uint8_t, kIl2pMaxPacket> Buf{};
  std::array<float, kIl2pMaxPacket> Margin{};  // per byte of Buf, its least sure bit's
};

// The margins of the bytes the receiver holds, calibrated over them.
Il2pMargins Il2pReceivedMargins(const Il2pReceiver& rx);

// What a bit completed.
enum class Il2pEvent { kNone, kPacket };

// Il2pReceiveBit past the search: a sync word found, or a packet's bit.
Il2pEvent Il2pSyncFound(Il2pReceiver& rx);
Il2pEvent Il2pCollectBit(const Il2pCodecs& codecs, Il2pReceiver& rx, std::uint32_t bit,
                         float margin);

// Whether the window holds the sync word, either way up, with at most one
// bit wrong (x & (x - 1) clears the lowest set bit: zero for one bit or none).
inline bool Il2pSyncInWindow(std::uint32_t window) {
  const std::uint32_t x = (window ^ kIl2pSync) & 0xFFFFFFu;
  const std::uint32_t y = x ^ 0xFFFFFFu;
  return (x & (x - 1)) == 0 || (y & (y - 1)) == 0;
}

// Feeds one line bit with the margin of the decision that made it.
// kPacket: Buf holds a packet of `Have` bytes from the header on (its
// header already corrected), to be decoded before the next call; the
// receiver searches again after it. The search, where nearly all bits go,
// is inline.
inline Il2pEvent Il2pReceiveBit(const Il2pCodecs& codecs, Il2pReceiver& rx, int bit,
                                float margin = 1.0f) {
  const auto b = static_cast<std::uint32_t>(bit & 1);
  rx.Window = (rx.Window << 1) | b;
  if (rx.At == Il2pReceiver::kSearch) [[likely]] {
    if (!Il2pSyncInWindow(rx.Window)) [[likely]]
      return Il2pEvent::kNone;
    return Il2pSyncFound(rx);
  }
  return Il2pCollectBit(codecs, rx, b, margin);
}
// The packet collected so far when the input ends: true when header and
// payload are complete (the trailer may be short), as for kPacket.
bool Il2pFlush(Il2pReceiver& rx);

}  // namespace tw
