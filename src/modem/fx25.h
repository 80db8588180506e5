// FX.25: a Reed-Solomon block around an unchanged AX.25 transmission. The
// sender puts a 64-bit correlation tag naming the code before the block; the
// block's data part is the frame as a plain sender puts it on the air (flags
// and bit stuffing included), so stations without FX.25 still find the frame,
// and stations with it can correct byte errors. Pure code: the transmission
// builder, the tag correlator, the block collector fed bit by bit and the
// decoder (errors alone, then errors and erasures of the least sure bytes).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ax25/ax25.h"

namespace tw {

// One code: the tag that names it on the air, its block and data lengths.
// Every code is the full 255-byte code of its check-byte count, shortened:
// the sent data bytes come first in the full codeword, then the unsent zero
// bytes, then the check bytes.
struct Fx25Code {
  std::uint64_t Tag;
  int BlockBytes;  // n, as sent
  int DataBytes;   // k, as sent
  constexpr int CheckBytes() const { return BlockBytes - DataBytes; }
};

inline constexpr int kFx25CodeCount = 11;
inline constexpr std::array<Fx25Code, kFx25CodeCount> kFx25Codes = {{
    {0xB74DB7DF8A532F3EULL, 255, 239},
    {0x26FF60A600CC8FDEULL, 144, 128},
    {0xC7DC0508F3D9B09EULL, 80, 64},
    {0x8F056EB4369660EEULL, 48, 32},
    {0x6E260B1AC5835FAEULL, 255, 223},
    {0xFF94DC634F1CFF4EULL, 160, 128},
    {0x1EB7B9CDBC09C00EULL, 96, 64},
    {0xDBF869BD2DBB1776ULL, 64, 32},
    {0x3ADB0C13DEAE2836ULL, 255, 191},
    {0xAB69DB6A543188D6ULL, 192, 128},
    {0x4A4ABEC4A724B796ULL, 128, 64},
}};
// The full codeword every code is shortened from.
inline constexpr int kFx25FullBlock = 255;
inline constexpr int kFx25TagBits = 64;
// Bits of a received tag that may differ from the code's tag: the tags lie
// at least 32 bits apart, so a tag within 7 is never taken for another, and
// 64 random bits come this near one of the 11 tags about once in 2·10⁹.
// With at most 7 of its 8 bytes wrong, a tag keeps one byte exact, which
// lets the search look at few candidates per bit.
inline constexpr int kFx25TagTolerance = 7;
// The check-byte counts a transmitter may choose (0 is plain AX.25).
inline constexpr std::array<int, 3> kFx25CheckChoices = {16, 32, 64};

// The code whose tag differs from `window` (the last 64 bits received, the
// newest at bit 63) in at most kFx25TagTolerance bits, or -1.
int MatchFx25Tag(std::uint64_t window);

// Per byte position of a tag and byte value, the codes whose tag holds that
// byte there (bit i for code i).
struct Fx25TagBytes {
  std::array<std::array<std::uint16_t, 256>, 8> codes{};
};
inline constexpr Fx25TagBytes kFx25TagBytes = [] {
  Fx25TagBytes t;
  for (int i = 0; i < kFx25CodeCount; ++i)
    for (int j = 0; j < 8; ++j) {
      const auto b = static_cast<std::uint8_t>(kFx25Codes[static_cast<std::size_t>(i)].Tag >> (8 * j));
      t.codes[static_cast<std::size_t>(j)][b] =
          static_cast<std::uint16_t>(t.codes[static_cast<std::size_t>(j)][b] | (1u << i));
    }
  return t;
}();

// The codes with a byte of their tag where `window` holds the same byte: the
// only ones MatchFx25Tag can find.
inline std::uint32_t Fx25TagCandidates(std::uint64_t window) {
  std::uint32_t c = 0;
  for (std::size_t j = 0; j < 8; ++j) c |= kFx25TagBytes.codes[j][(window >> (8 * j)) & 0xFF];
  return c;
}

// The code with `checkBytes` check bytes and the fewest data bytes that hold
// `dataBytes`, or -1 when none does (or checkBytes is not 16, 32 or 64).
int ChooseFx25Code(int checkBytes, std::size_t dataBytes);

// The Reed-Solomon codes over GF(2^8) (field polynomial x^8+x^4+x^3+x^2+1,
// generator roots alpha^1 .. alpha^checkBytes) for 16, 32 and 64 check
// bytes, made once and only read afterwards.
class Fx25Codecs {
 public:
  Fx25Codecs();
  ~Fx25Codecs();
  Fx25Codecs(const Fx25Codecs&) = delete;
  Fx25Codecs& operator=(const Fx25Codecs&) = delete;

  // False in a build without the Reed-Solomon library: nothing is then sent
  // or received as FX.25.
  bool Available() const;
  // The check bytes of a full codeword whose first 255 - checkBytes bytes
  // `word` holds.
  void Encode(int checkBytes, const std::uint8_t* word, std::uint8_t* check) const;
  // Corrects the full codeword `word` (255 bytes) in place, given `count`
  // erased positions (each below 255, no two equal) in `positions`, which
  // must have room for checkBytes entries. Returns the number of positions
  // corrected, or -1 when the word cannot be corrected (then it is left as
  // it was).
  int Decode(int checkBytes, std::uint8_t* word, int* positions, int count) const;

 private:
  std::array<void*, kFx25CheckChoices.size()> rs_{};
};

// Where byte i of a code's sent block sits in its full codeword.
constexpr int Fx25FullPosition(const Fx25Code& code, int i) {
  return i < code.DataBytes ? i : i + (kFx25FullBlock - code.BlockBytes);
}

// The FX.25 transmission of a frame (address field through FCS): the tag's
// 8 bytes, low byte first, then the block's n bytes, every byte to be sent
// least significant bit first without bit stuffing. The data part is the
// opening flag, the stuffed frame and the closing flag, with flags going on
// bit by bit to its end. Returns false, leaving `out` empty, when checkBytes
// is 0 (plain AX.25), no code holds the frame, or the codes are missing.
bool BuildFx25Transmission(const Fx25Codecs& codecs, ByteView frame, int checkBytes, Bytes& out);

// The AX.25 frame in a block's data part: the first frame with bytes that
// the plain deframer closes there (its FCS unchecked). Returns false when
// none closes.
bool ExtractFx25Frame(const std::uint8_t* data, int dataBytes, Frame& out);

// Raw decisions before a block's first bit that its bits still depend on
// when a scrambler sits in front (its longest tap).
inline constexpr int kFx25Lead = 17;

// One detector's FX.25 receiver, fed the deframer's bits (after descrambling
// and NRZI decoding) with the margin of the raw decision each completes.
struct Fx25Receiver {
  std::uint64_t Window = 0;  // the last 64 bits, newest at bit 63
  int Code = -1;             // the code of the block being collected, or -1
  int Bits = 0;              // bits of that block collected so far
  std::uint8_t Acc = 0;
  // Each bit is the sum of the raw decisions 0, 12 and 17 bits back (a
  // descrambler), not of its own decision alone.
  bool Scrambled = false;
  std::array<std::uint8_t, kFx25FullBlock> Block{};
  // Margins of the raw decisions: kFx25Lead before the block's first bit
  // (when scrambled), then one per bit of the block.
  std::array<float, kFx25Lead + 8 * kFx25FullBlock> Raw{};
};

// Feeds one bit with the margin of its raw decision. Returns true when it
// completes a block: Code, Block and Raw then hold it until the next call,
// which starts searching for a tag again.
inline bool Fx25ReceiveBit(Fx25Receiver& rx, int bit, float margin) {
  const auto b = static_cast<std::uint64_t>(bit & 1);
  if (rx.Code < 0 || rx.Bits >= 8 * kFx25Codes[rx.Code].BlockBytes) {
    rx.Window = (rx.Window >> 1) | (b << 63);
    rx.Code = Fx25TagCandidates(rx.Window) != 0 ? MatchFx25Tag(rx.Window) : -1;
    rx.Bits = 0;
    if (rx.Code >= 0) rx.Window = 0;  // a block's bits never start a tag
    return false;
  }
  const int k = rx.Bits & 7;
  rx.Acc = static_cast<std::uint8_t>(rx.Acc | (b << k));
  rx.Raw[static_cast<std::size_t>(kFx25Lead + rx.Bits)] = margin;
  ++rx.Bits;
  if (k == 7) {
    const int byte = (rx.Bits >> 3) - 1;
    rx.Block[static_cast<std::size_t>(byte)] = rx.Acc;
    rx.Acc = 0;
    return rx.Bits == 8 * kFx25Codes[rx.Code].BlockBytes;
  }
  return false;
}

// How a block is decoded.
// How the bytes to erase are ranked: by the least margin among the raw
// decisions a byte depends on, or by the chance that one of them is wrong
// (each margin taken as a Gaussian decision's, scaled by the block's own
// margin mean and spread).
enum class Fx25Ranking { LeastMargin, ErrorChance };

struct Fx25DecodeOptions {
  // When errors alone fail: errors and erasures, then turned-over decisions.
  bool Erasures = true;
  // Errors-and-erasures tries per ranking (the bytes ranked both ways, one
  // after the other): try t of T erases the least sure checkBytes * t / T
  // bytes, but always leaves kFx25SpareCheckBytes check bytes for errors
  // besides the erasures.
  int Tries = 8;
  // Then the least sure raw decisions turned over in each of the
  // 2^FlippedDecisions - 1 combinations, errors alone. A block that fails
  // everything costs 1 + 2 * 8 + 127 decodes, about 3 ms.
  //
  // Wrong frames: a try takes a wrong word only when its frame's 16-bit FCS
  // passes too (and, in a shortened code, the unsent part stays zero). An
  // erasure try leaves two check bytes, so a wrong word is close enough to
  // pass it now and then: at most 2^-16 a try, 16 tries, about 2.5 in 10^4
  // for a block that fails everything. Errors alone with at least 8 errors
  // correctable take a word beyond them for another codeword far more
  // rarely (below 1 in 8!), which with the FCS makes the 127 turned-over
  // tries add under 10^-7. No sweep of the sensitivity benchmark nor 3000
  // random blocks gave a wrong frame.
  int FlippedDecisions = 7;
  // Then, where the bits are the decisions themselves (no scrambler), the
  // block realigned for a bit clock that took a bit twice or lost one,
  // errors alone: a slip shifts every later bit of the block, which no
  // count of check bytes corrects. Up to 2 * 16 + 45 + 144 decodes for a
  // block that fails everything (about 2.5 ms more); each errors-alone try
  // with at least 7 errors correctable takes a wrong word below 1 in 7!,
  // and then only when the frame's FCS passes and the unsent part stays
  // zero: under 10^-6 wrong frames a block that fails everything.
  bool SlippedClock = true;
};
inline constexpr int kFx25SlipSites = 16;
inline constexpr int kFx25SlipPairSites = 10;
inline constexpr int kFx25MaxTries = 16;
inline constexpr int kFx25MaxFlipped = 10;
inline constexpr int kFx25SpareCheckBytes = 2;

struct Fx25Decoded {
  Frame frame;        // address field through FCS, the FCS checked
  int Corrected = 0;  // bytes of the block that the decoder changed
  bool Erased = false;  // errors alone failed; the margins were needed
  int Code = -1;
};

// Work space of the decoder, kept so that decoding allocates nothing once
// `frame` has grown.
struct Fx25DecodeWork {
  std::array<std::uint8_t, kFx25FullBlock> Word{};
  std::array<int, kFx25FullBlock> Order{};
  std::array<float, kFx25FullBlock> Doubt{};  // per byte, higher is less sure
  std::array<float, kFx25Lead + 8 * kFx25FullBlock> Chance{};
  std::array<int, 64> Positions{};
  std::array<int, kFx25MaxFlipped> Weak{};
  std::array<std::uint8_t, kFx25FullBlock> Realigned{};
  std::array<int, kFx25SlipSites> Sites{};
};

// Decodes the block the receiver completed: errors alone, then (with
// options.Erasures) errors and erasures of the least sure bytes, then errors
// alone with the least sure raw decisions turned over, then (unscrambled,
// with options.SlippedClock) errors alone on the block realigned for a
// slipped bit, until a try gives a
// block whose shortened part stayed zero and whose AX.25 frame passes its
// FCS. Returns whether one did.
bool DecodeFx25Block(const Fx25Codecs& codecs, const Fx25Receiver& rx,
                     const Fx25DecodeOptions& options, Fx25DecodeWork& work, Fx25Decoded& out);

}  // namespace tw
